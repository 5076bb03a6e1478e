#pragma once
// The grid editor's item list as its view sees it: a list-only tree model that reads the editor's own vector of
// items in place. A store copied every item of a cell into a row of its own, and letting go of tens of thousands of
// them cost as much again; here a row is only its index, and a listing costs the view its own work alone.
// thread: GTK main thread.

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ov::ui {

class ModeloItems {
 public:
  using Items = std::shared_ptr<std::vector<std::string>>;

  // `items` is the owner's pointer, read at every call, so the owner may replace the vector (a copy before an edit)
  // without telling the model; it must outlive the model's use by a view. The model starts with no rows.
  explicit ModeloItems(const Items* items);
  ~ModeloItems();
  ModeloItems(const ModeloItems&) = delete;
  ModeloItems& operator=(const ModeloItems&) = delete;

  GtkTreeModel* gobj() const { return modelo_; }
  // The rows the view has been told of.
  std::size_t filas() const;

  // Tells the view what changed in the vector, after the change: row `i` inserted, deleted or with a new text.
  void insertada(std::size_t i);
  void borrada(std::size_t i);
  void cambiada(std::size_t i);
  // Tells the view of rows at the end, up to `hasta` rows in all, or of rows gone from the end, down to `hasta`:
  // a list replaced whole reaches the view a slice per turn. Meanwhile the rows read whatever the vector holds
  // there (nothing past its end).
  void crecer(std::size_t hasta);
  void menguar(std::size_t hasta);

 private:
  GtkTreeModel* modelo_;
};

}  // namespace ov::ui
