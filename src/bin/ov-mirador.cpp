// ov-mirador: the read-only view of today's schedule and of the current and next hour of the music grid.

#include <gtkmm.h>

#include <memory>

#include "common/log.hpp"
#include "ovpautaje/idioma_herramientas.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"

int main(int argc, char* argv[]) {
  ov::init_logging();
  ov::iniciar_idioma_herramientas();
  auto app = Gtk::Application::create("com.ovtv.visor");
  // A second start reaches the running instance, which raises its window.
  app->signal_activate().connect([debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (Gtk::Window* ventana = aplicacion->get_active_window()) {
      ventana->present();
      return;
    }
    ov::ui::construir_ventana_visor(aplicacion);
  });
  return app->run(argc, argv);
}
