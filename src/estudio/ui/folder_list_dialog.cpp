/*
 * Shows a shared folder list as rows and edits that same list in place, so its other holders see a
 * change at once. An edit alters the list first; the rows are then thrown away and rebuilt from
 * it, because a row's menu knows its folder only by position. After an addition the rebuild runs
 * directly, while after a removal it waits for the main loop to be idle. The count label, which
 * belongs to another window, is rewritten along with these changes.
 */
#include "estudio/ui/folder_list_dialog.hpp"

#include "common/text.hpp"
#include "estudio/ui/config_form.hpp"
#include "estudio/ui/file_choosers.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov {

// The label is held as a GtkLabel with its own reference, since the C++ wrapper behind
// `count_label` may be gone before this dialog is. The rows are filled last: refresh_folder_rows
// needs `list_box_` to exist.
FolderListDialog::FolderListDialog(Gtk::Window& parent, SharedFolderList list, Gtk::Label& count_label,
                                   const Glib::ustring& title)
    : list_(std::move(list)),
      count_label_(GTK_LABEL(g_object_ref(count_label.gobj())), [](GtkLabel* l) { g_object_unref(l); }) {
  set_title(title);
  set_transient_for(parent);
  set_modal(true);
  // Closing only hides the window. Its deletion hangs on that hide, through the helper
  // show_excluded_dirs_dialog attaches.
  set_hide_on_close(true);
  set_default_size(500, 320);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  box->set_margin(12);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_hexpand(true);
  scroll->set_vexpand(true);
  list_box_ = Gtk::make_managed<Gtk::ListBox>();
  list_box_->add_css_class("playlist-list");
  list_box_->set_selection_mode(Gtk::SelectionMode::NONE);
  scroll->set_child(*list_box_);
  box->append(*scroll);

  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  bar->set_halign(Gtk::Align::END);
  add_button_ = Gtk::make_managed<Gtk::Button>("➕ Agregar carpeta…");
  close_button_ = Gtk::make_managed<Gtk::Button>("✔ Cerrar");
  for (auto* b : {add_button_, close_button_}) {
    b->add_css_class("control-btn");
    bar->append(*b);
  }
  box->append(*bar);
  set_child(*box);
  ui::nombrar_botones(*this);

  add_button_->signal_clicked().connect(sigc::mem_fun(*this, &FolderListDialog::on_folder_add_clicked));
  close_button_->signal_clicked().connect([this] { on_close_window_clicked(*this); });
  refresh_folder_rows();
}

// The popovers must be unparented while their rows still exist; GTK complains about a widget
// finalized with children left.
FolderListDialog::~FolderListDialog() { clear_rows(); }

void FolderListDialog::set_count() {
  gtk_label_set_text(count_label_.get(), folders_count_text(list_->size()).c_str());
}

void FolderListDialog::clear_rows() {
  // A popover is a child of its row's box that the box does not remove by itself.
  for (auto* menu : menus_) menu->unparent();
  // The pointers are dropped at once, because unparenting may already have freed the managed
  // popovers. The rows then go one by one from position 0, as those behind move up after each
  // removal.
  menus_.clear();
  while (auto* row = list_box_->get_row_at_index(0)) list_box_->remove(*row);
}

void FolderListDialog::refresh_folder_rows() {
  clear_rows();
  const std::vector<std::string> folders = *list_;
  set_count();
  for (size_t i = 0; i < folders.size(); ++i) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* hbox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    // A path is raw bytes and a label takes only UTF-8, so the text shown may differ from the
    // entry, which stays as it is.
    auto* label = Gtk::make_managed<Gtk::Label>(to_valid_utf8(folders[i]));
    label->set_halign(Gtk::Align::START);
    label->set_hexpand(true);
    // Cutting at the start keeps the folder's own name in view: "/media/disco/Musica/Navidad" may
    // show as "…/Musica/Navidad".
    label->set_ellipsize(Pango::EllipsizeMode::START);
    hbox->append(*label);
    row->set_child(*hbox);

    auto* menu = Gtk::make_managed<Gtk::Popover>();
    menu->set_has_arrow(false);
    menu->set_autohide(true);
    auto* menu_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    menu_box->add_css_class("context-menu-box");
    menu_box->set_margin(2);
    auto* remove = Gtk::make_managed<Gtk::Button>("🗑  Eliminar");
    remove->add_css_class("context-menu-item");
    remove->add_css_class("context-menu-item-danger");
    // `i` is copied at build time and is right only until the list changes, hence the rebuild
    // after an edit.
    remove->signal_clicked().connect([this, i] { on_folder_delete_clicked(i); });
    menu_box->append(*remove);
    menu->set_child(*menu_box);
    menu->set_parent(*hbox);
    menus_.push_back(menu);

    auto gesture = Gtk::GestureClick::create();
    gesture->set_button(GDK_BUTTON_SECONDARY);
    // The gesture is captured as a bare pointer: a RefPtr held by its own signal handler would be
    // a cycle that never frees it.
    gesture->signal_released().connect(
        [menu, g = gesture.get()](int, double x, double y) { on_row_menu_released(*menu, *g, x, y); });
    hbox->add_controller(gesture);
    list_box_->append(*row);
  }
}

// With folders A, B and C, index 1 erases B and the label drops to 2 at once; the later rebuild
// gives C position 1. The menus and the list are checked separately because the list is shared and
// its length need not match the rows on screen.
void FolderListDialog::on_folder_delete_clicked(size_t index) {
  if (index < menus_.size()) menus_[index]->popdown();
  if (index < list_->size()) list_->erase(list_->begin() + static_cast<std::ptrdiff_t>(index));
  // The rows are rebuilt with their menus, so the positions each menu remembers are current again
  // and the next folder can be removed at once. Deferred: this handler runs inside a row's menu.
  Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), this] {
    if (!alive.expired()) refresh_folder_rows();
  });
  set_count();
}

void FolderListDialog::on_folder_add_clicked() {
  ChooserSetup setup;
  setup.title = "Agregar carpeta";
  setup.action = Gtk::FileChooser::Action::SELECT_FOLDER;
  setup.cancel_label = "Cancelar";
  setup.accept_label = "Agregar";
  open_chooser(*this, setup, [this](const std::string& path) { on_folder_chosen(to_valid_utf8(path)); });
}

// The check comes before any change, so a refused folder leaves list, rows and label untouched.
// The rebuild can run here directly, since no row's menu is on the call stack.
void FolderListDialog::on_folder_chosen(const std::string& path) {
  if (!folder_item_ok(path)) {
    show_info_dialog(*this, i18n::tr("dlg.error"), i18n::fill(i18n::tr("dlg.folder_bad"), "{path}", path));
    return;
  }
  add_folder(*list_, path);
  refresh_folder_rows();
}

// The returned pointer is good only until the dialog is closed, so a caller must not keep it
// beyond that.
FolderListDialog* show_excluded_dirs_dialog(Gtk::Window& parent, SharedFolderList list, Gtk::Label& count_label,
                                            const Glib::ustring& title) {
  auto* dialog = new FolderListDialog(parent, std::move(list), count_label, title);
  ui::borrar_al_ocultar(dialog);
  dialog->present();
  return dialog;
}

}  // namespace ov
