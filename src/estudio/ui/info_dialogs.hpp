#pragma once
// A message to the operator in a modal window with one OK button. Both calls return at once; they
// never wait for the operator.
// thread: GTK main thread.

#include <gtkmm.h>

namespace ov {

// Builds and presents the message window; returns it (owned by GTK until it closes).
Gtk::Window* show_info_dialog(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& message);

// The same; when the message window closes, for whatever reason, `to_close` closes too.
Gtk::Window* show_info_dialog_then(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& message,
                                   Gtk::Window& to_close);

}  // namespace ov
