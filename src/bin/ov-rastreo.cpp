// ov-rastreo: the music finder. Finds tracks through the station's locate index (or the music folders), hands
// them to the player's queue or plays one at once, and pre-listens to them on the cue output.

#include <gtkmm.h>

#include <memory>

#include "common/log.hpp"
#include "ovpautaje/idioma_herramientas.hpp"
#include "rastreo/ui/ventana_buscador.hpp"

int main(int argc, char* argv[]) {
  ov::init_logging();
  ov::iniciar_idioma_herramientas();
  auto app = Gtk::Application::create("com.ovtv.buscador");
  // A second start reaches the running instance, which raises its window, and ends.
  app->signal_activate().connect([debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (Gtk::Window* ventana = aplicacion->get_active_window()) {
      ventana->present();
      return;
    }
    ov::ui::build_ui(aplicacion);
  });
  return app->run(argc, argv);
}
