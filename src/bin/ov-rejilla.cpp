// ov-rejilla: the editor of the weekly programming grid (music lists and sweeper folders per day and hour).

#include <gtkmm.h>

#include <memory>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"

int main(int argc, char* argv[]) {
  ov::init_logging();
  // The schedule tools always show the English texts (i18n's default), whatever the language file says.
  auto app = Gtk::Application::create("com.ovtv.parrilla");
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
    ov::ui::construir_ventana_parrilla(aplicacion);
  });
  return app->run(argc, argv);
}
