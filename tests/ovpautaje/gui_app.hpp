#pragma once
// One GTK application per test process for in-process window tests under the rig's Xvfb: non-unique, registered
// (so GTK is initialised and windows may join it) but never run; tests pump the default main context instead.
// GLib warnings and criticals are counted, so a test can prove a path left none.

#include <glib.h>
#include <gtkmm.h>

#include <atomic>
#include <cstdlib>

#include "support/wait.hpp"

namespace ovtest {

inline std::atomic<int>& avisos_glib() {
  static std::atomic<int> avisos{0};
  return avisos;
}

inline GLogWriterOutput contar_avisos(GLogLevelFlags nivel, const GLogField* campos, gsize n, gpointer) {
  if ((nivel & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) ++avisos_glib();
  return g_log_writer_default(nivel, campos, n, nullptr);
}

inline Glib::RefPtr<Gtk::Application> aplicacion_de_prueba() {
  static Glib::RefPtr<Gtk::Application> app = [] {
    g_log_set_writer_func(&contar_avisos, nullptr, nullptr);
    auto a = Gtk::Application::create("com.ovtv.pruebas.ventanas", Gio::Application::Flags::NON_UNIQUE);
    a->register_application();
    return a;
  }();
  return app;
}

}  // namespace ovtest
