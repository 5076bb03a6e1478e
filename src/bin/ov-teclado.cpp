// ov-teclado: the jingle button panel, five tabs of forty buttons that play their files on the default output.

#include <gst/gst.h>
#include <gtkmm.h>

#include <cstdio>
#include <memory>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"

int main(int argc, char* argv[]) {
  ov::init_logging();
  GError* error = nullptr;
  // The arguments are the GTK application's alone.
  if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
    std::fprintf(stderr, "GStreamer init falló: %s\n", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return 1;
  }
  auto app = Gtk::Application::create("com.ovtv.botonera");
  // Only the running instance clears what interrupted writes left in the data folder; a second start that
  // hands over touches nothing.
  app->signal_startup().connect([] {
    if (auto data = ov::data_dir()) ov::remove_stale_temporaries_in_background(*data);
  });
  // A second start reaches the running instance, which raises its window.
  app->signal_activate().connect([debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (Gtk::Window* ventana = aplicacion->get_active_window()) {
      ventana->present();
      return;
    }
    ov::ui::construir_ventana_botonera(aplicacion);
  });
  return app->run(argc, argv);
}
