#pragma once
// The player's file and folder choosers: modal, transient for the dialog that opens them and hidden
// with it, so an answer never reaches a dialog that no longer exists.
// thread: GTK main thread.

#include <gtkmm.h>

#include <functional>
#include <string>

namespace ov {

struct ChooserSetup {
  Glib::ustring title;
  Gtk::FileChooser::Action action = Gtk::FileChooser::Action::OPEN;
  Glib::ustring cancel_label;
  Glib::ustring accept_label;
  Glib::ustring filter_name;     // with `filter_pattern`: the chooser's one filter
  Glib::ustring filter_pattern;  // e.g. "*.zip"; empty = no filter
  Glib::ustring current_name;    // proposed file name when saving
  std::string start_folder;      // folder to start in; empty or unusable = GTK's choice
};

// Opens the chooser. Every answer closes it; an accepted file with a local path then goes to
// `on_path` (the path's bytes as the file system gives them).
Gtk::FileChooserDialog* open_chooser(Gtk::Window& parent, const ChooserSetup& setup,
                                     std::function<void(const std::string&)> on_path);

}  // namespace ov
