#include "estudio/ui/file_choosers.hpp"

namespace ov {

Gtk::FileChooserDialog* open_chooser(Gtk::Window& parent, const ChooserSpec& spec,
                                     std::function<void(const std::string&)> on_path) {
  auto* chooser = new Gtk::FileChooserDialog(parent, spec.title, spec.action);
  chooser->set_modal(true);
  chooser->set_destroy_with_parent(true);
  chooser->add_button(spec.cancel_label, Gtk::ResponseType::CANCEL);
  chooser->add_button(spec.accept_label, Gtk::ResponseType::ACCEPT);
  if (!spec.filter_pattern.empty()) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(spec.filter_name);
    filter->add_pattern(spec.filter_pattern);
    chooser->add_filter(filter);
  }
  if (!spec.current_name.empty()) chooser->set_current_name(spec.current_name);
  if (!spec.start_folder.empty()) {
    try {
      chooser->set_current_folder(Gio::File::create_for_path(spec.start_folder));
    } catch (const Glib::Error&) {
      // A folder that no longer exists: the chooser starts where GTK puts it.
    }
  }
  chooser->signal_hide().connect([chooser] { Glib::signal_idle().connect_once([chooser] { delete chooser; }); });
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
