#pragma once
// Edits one folder list of the configuration dialog in place: one row per folder, a row's context
// menu removes it, a folder chooser adds one. It writes no file; the list reaches the settings file
// when the configuration dialog is saved.
// thread: GTK main thread.

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

namespace ov {

// A folder list shared by the configuration dialog and every folder list dialog opened on it.
using SharedFolderList = std::shared_ptr<std::vector<std::string>>;

class FolderListDialog : public Gtk::Window {
 public:
  // `count_label` belongs to the configuration dialog; it is held by reference count, so this
  // dialog may outlive that one.
  FolderListDialog(Gtk::Window& parent, SharedFolderList list, Gtk::Label& count_label, const Glib::ustring& title);
  ~FolderListDialog() override;
  FolderListDialog(const FolderListDialog&) = delete;
  FolderListDialog& operator=(const FolderListDialog&) = delete;

  // Rebuilds every row (each with its context menu) from the list and rewrites the count label.
  void refresh_folder_rows();

  // The "🗑  Eliminar" item of the row built for position `index`.
  void on_folder_delete_clicked(size_t index);
  // The add button: opens the folder chooser.
  void on_folder_add_clicked();
  // The chooser's accepted folder (a local path): appended unless already listed, then the rows are
  // rebuilt. A path that cannot be stored in the settings file is refused with a message.
  void on_folder_chosen(const std::string& path);

  Gtk::ListBox& list_box() { return *list_box_; }
  Gtk::Button& add_button() { return *add_button_; }
  Gtk::Button& close_button() { return *close_button_; }
  // The context menu of each row, in row order (empty when the rows have none).
  const std::vector<Gtk::Popover*>& row_menus() const { return menus_; }

 private:
  void clear_rows();
  void set_count();

  SharedFolderList list_;
  std::shared_ptr<GtkLabel> count_label_;
  Gtk::ListBox* list_box_ = nullptr;
  Gtk::Button* add_button_ = nullptr;
  Gtk::Button* close_button_ = nullptr;
  std::vector<Gtk::Popover*> menus_;
  // Expires with the dialog: a deferred rebuild then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Builds the dialog transient for `parent`, fills its rows and presents it; returns at once. The
// dialog deletes itself once closed.
FolderListDialog* show_excluded_dirs_dialog(Gtk::Window& parent, SharedFolderList list, Gtk::Label& count_label,
                                            const Glib::ustring& title);

}  // namespace ov
