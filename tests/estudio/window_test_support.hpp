#pragma once
// In-process window tests of the player under the rig's Xvfb: one GTK application per test process
// (non-unique, registered so that GTK is initialised and windows may join it, never run); the main context is
// pumped with the waits of support/wait.hpp.

#include <glib.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>

#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/main_window.hpp"
#include "support/wait.hpp"

namespace ovtest {

inline Glib::RefPtr<Gtk::Application>& app() {
  static Glib::RefPtr<Gtk::Application> a = [] {
    auto created = Gtk::Application::create("com.ovtv.ov-estudio.test", Gio::Application::Flags::NON_UNIQUE);
    created->register_application();  // runs the start-up, which initialises GTK
    return created;
  }();
  return a;
}

// The player's window on `home` without its timers (a test runs the ticks by hand), presented and drawn once.
inline ov::MainWindow* window_without_timers(const std::filesystem::path& home) {
  ov::BuildOptions o;
  o.home = home;
  o.program_dir = home / "opt";
  o.start_timers = false;
  auto* window = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
  window->present();
  iterate();
  return window;
}

// A drop's text as GTK hands it to a drop target.
inline Glib::Value<Glib::ustring> text_value(const std::string& text) {
  Glib::Value<Glib::ustring> v;
  v.init(v.value_type());
  v.set(text);
  return v;
}

}  // namespace ovtest
