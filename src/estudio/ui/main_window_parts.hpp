#pragma once
// The one-line builders shared by the files that build the main window's parts (main_window*.cpp), so that its
// boxes, labels and separators are made one way.
// thread: GTK main thread.

#include <gtkmm.h>

namespace ov::window_parts {

inline Gtk::Label* label(const Glib::ustring& text, const char* css_class = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  if (css_class != nullptr) l->add_css_class(css_class);
  return l;
}

inline Gtk::Box* hbox(int spacing) { return Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, spacing); }
inline Gtk::Box* vbox(int spacing) { return Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, spacing); }

inline Gtk::Separator* vsep() { return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL); }
inline Gtk::Separator* hsep() { return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL); }

}  // namespace ov::window_parts
