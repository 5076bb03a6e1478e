#include "ovpautaje/ui/una_instancia.hpp"

#include <memory>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/ui_text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov::ui {

int ejecutar_una_instancia(int argc, char* argv[], Herramienta herramienta) {
  auto app = Gtk::Application::create(herramienta.id_aplicacion);
  // The reasons of the file and storage layers show in the language of the window's own texts.
  ov::set_text_lookup(&i18n::tr);
  // A second start that hands over touches nothing.
  if (herramienta.limpiar_temporales) {
    app->signal_startup().connect([] {
      if (auto data = ov::data_dir()) ov::remove_stale_temporaries_in_background(*data);
    });
  }
  app->signal_activate().connect(
      [debil = std::weak_ptr<Gtk::Application>(app), construir = std::move(herramienta.construir)] {
        auto aplicacion = debil.lock();
        if (!aplicacion) return;
        if (Gtk::Window* ventana = aplicacion->get_active_window()) {
          ventana->present();
          return;
        }
        construir(aplicacion);
      });
  return app->run(argc, argv);
}

}  // namespace ov::ui
