#include "estudio/ui/file_choosers.hpp"

#include <memory>

namespace ov {

Gtk::FileChooserDialog* open_chooser(Gtk::Window& parent, const ChooserSetup& setup,
                                     std::function<void(const std::string&)> on_path) {
  // Made as a plain GTK chooser, not as a C++ subclass: GTK 4.8 disposes the chooser's template by
  // its own type and complains about a subclass that has none. GTK owns it; destroying it frees the
  // wrapper too.
  GtkWidget* widget = gtk_file_chooser_dialog_new(setup.title.c_str(), parent.gobj(),
                                                  static_cast<GtkFileChooserAction>(setup.action), nullptr, nullptr);
  auto* chooser = Glib::wrap(GTK_FILE_CHOOSER_DIALOG(widget));
  chooser->set_modal(true);
  chooser->set_hide_on_close(true);
  chooser->add_button(setup.cancel_label, Gtk::ResponseType::CANCEL);
  chooser->add_button(setup.accept_label, Gtk::ResponseType::ACCEPT);
  if (!setup.filter_pattern.empty()) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(setup.filter_name);
    filter->add_pattern(setup.filter_pattern);
    chooser->add_filter(filter);
  }
  if (!setup.current_name.empty()) chooser->set_current_name(setup.current_name);
  if (!setup.start_folder.empty()) {
    try {
      chooser->set_current_folder(Gio::File::create_for_path(setup.start_folder));
    } catch (const Glib::Error&) {
      // A folder that no longer exists: the chooser starts where GTK puts it.
    }
  }
  // Hidden with its parent, so an answer never reaches a dialog that is gone.
  auto with_parent = std::make_shared<sigc::connection>(parent.signal_hide().connect([chooser] { chooser->hide(); }));
  chooser->signal_hide().connect([widget, with_parent] {
    with_parent->disconnect();
    Glib::signal_idle().connect_once([widget] { gtk_window_destroy(GTK_WINDOW(widget)); });
  });
  chooser->signal_response().connect([chooser, on_path = std::move(on_path)](int response) {
    std::string path;
    if (response == Gtk::ResponseType::ACCEPT) {
      if (auto file = chooser->get_file()) path = file->get_path();
    }
    chooser->hide();
    if (!path.empty()) on_path(path);
  });
  chooser->present();
  return chooser;
}

}  // namespace ov
