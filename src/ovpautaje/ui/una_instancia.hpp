#pragma once
// How the tools with one window run: one instance per user under the application id; a second start hands its
// activation over to the running instance, which raises its window, and ends.
// thread: GTK main thread.

#include <gtkmm.h>

#include <functional>

namespace ov::ui {

struct Herramienta {
  const char* id_aplicacion;
  // Builds the window on the first activation.
  std::function<void(const Glib::RefPtr<Gtk::Application>&)> construir;
  // The running instance, and only it, clears what interrupted writes left in the data folder.
  bool limpiar_temporales = false;
};

// Runs the application with the program's arguments; its exit status.
int ejecutar_una_instancia(int argc, char* argv[], Herramienta herramienta);

}  // namespace ov::ui
