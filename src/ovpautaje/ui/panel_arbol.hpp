#pragma once
// The folder pane at the left of the schedule editor: a folder tree read only as far as the operator opens it,
// and below it the playable files of the selected folder, led by a row for the whole folder. Activating a file
// row adds it (or "<folder>/*") to the slot on show. Folders are read on a worker and the rows handed back to
// the main loop, so a slow disk never freezes the window.
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/off_loop.hpp"
#include "ovpautaje/arbol_carpetas.hpp"
#include "ovpautaje/models.hpp"

namespace ov::ui {

inline constexpr std::string_view kMarcadorArbol = "⟳";

struct ColumnasArbol : Gtk::TreeModel::ColumnRecord {
  ColumnasArbol();
  Gtk::TreeModelColumn<Glib::ustring> texto;  // shown: sign and name, or the placeholder
  Gtk::TreeModelColumn<Glib::ustring> ruta;   // the folder path as UTF-8 (lossy)
  Gtk::TreeModelColumn<Glib::ustring> bytes;  // the folder path as the file system has it (raw bytes)
};

struct ColumnasArchivos : Gtk::TreeModel::ColumnRecord {
  ColumnasArchivos();
  Gtk::TreeModelColumn<Glib::ustring> nombre;
  Gtk::TreeModelColumn<Glib::ustring> ruta;   // lossy, as shown
  Gtk::TreeModelColumn<Glib::ustring> bytes;  // the path to store (raw bytes)
  Gtk::TreeModelColumn<bool> valido;          // false: the name is not UTF-8 and cannot be stored
};

const ColumnasArbol& columnas_arbol();
const ColumnasArchivos& columnas_archivos();

struct OpcionesPanelArbol {
  std::shared_ptr<Estado> estado;
  // Called after a row was added, so the window refills its schedule list.
  std::function<void()> recargar;
  // Shows why a row was not added; an empty text clears the message.
  std::function<void(std::string_view)> informar;
  // When set, activated rows go here instead of into the slot: a file row of the list with its path, a folder
  // row of the tree with the folder (`es_carpeta`). The grid editor composes its own list this way.
  std::function<void(const std::string& ruta, bool es_carpeta)> agregar{};
  // The whole-folder row that leads the file list (the grid editor adds folders from the tree instead).
  bool fila_carpeta = true;
  // When set, asked before a row goes into the slot; false adds nothing (the window has said why).
  std::function<bool()> puede_agregar{};
};

class PanelArbol : public Gtk::Box {
 public:
  explicit PanelArbol(OpcionesPanelArbol opciones);
  ~PanelArbol() override;
  PanelArbol(const PanelArbol&) = delete;
  PanelArbol& operator=(const PanelArbol&) = delete;

  // Lists the row's subfolders when its only child is the placeholder and it was never asked for before.
  void expandir_nodo(const Gtk::TreeModel::iterator& fila);
  // Fills the file list for `carpeta` (the whole-folder row at once, the files when the worker is done).
  void poblar_archivos(const std::string& carpeta);
  // Adds the file list's row at `fila` to the slot on show.
  void activar_archivo(const Gtk::TreeModel::Path& fila);

  // Folder reads started and not yet handed back.
  std::size_t lecturas_pendientes() const { return pendientes_; }
  // Folders whose subfolders were asked for (each at most once).
  std::size_t carpetas_leidas() const { return pedidas_.size(); }

  Glib::RefPtr<Gtk::TreeStore> modelo_arbol() const { return arbol_; }
  Glib::RefPtr<Gtk::ListStore> modelo_archivos() const { return archivos_; }
  Gtk::TreeView& vista_arbol() { return vista_arbol_; }
  Gtk::TreeView& vista_archivos() { return vista_archivos_; }

 private:
  struct EntregaSubcarpetas;
  struct EntregaArchivos;

  Gtk::TreeModel::iterator agregar_carpeta(const Gtk::TreeModel::iterator& padre, const Glib::ustring& texto,
                                           const std::string& bytes, bool con_marcador);
  void pedir_subcarpetas(const Gtk::TreeModel::iterator& fila);
  void recibir_subcarpetas(EntregaSubcarpetas& entrega);
  void recibir_archivos(EntregaArchivos& entrega);
  template <class Entrega, class Trabajo>
  bool lanzar(Entrega entrega, Trabajo trabajo);

  OpcionesPanelArbol opciones_;
  Liveness vida_;
  std::set<std::string> pedidas_;
  std::size_t pendientes_ = 0;
  std::size_t pedido_archivos_ = 0;  // the latest selection; older file lists are dropped

  Glib::RefPtr<Gtk::TreeStore> arbol_;
  Glib::RefPtr<Gtk::ListStore> archivos_;
  Gtk::Paned division_{Gtk::Orientation::VERTICAL};
  Gtk::ScrolledWindow desplazable_arbol_;
  Gtk::ScrolledWindow desplazable_archivos_;
  Gtk::TreeView vista_arbol_;
  Gtk::TreeView vista_archivos_;
};

// The pane, owned by the widget it is placed in.
PanelArbol* construir_panel_arbol(OpcionesPanelArbol opciones);

}  // namespace ov::ui
