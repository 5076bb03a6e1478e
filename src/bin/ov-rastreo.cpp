// ov-rastreo: the music finder. Finds tracks through the station's locate index (or the music folders), hands
// them to the player's queue or plays one at once, and pre-listens to them on the cue output.

#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "ovpautaje/idioma_herramientas.hpp"
#include "ovpautaje/ui/una_instancia.hpp"
#include "rastreo/ui/ventana_buscador.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  ov::iniciar_idioma_herramientas();
  return ov::ui::ejecutar_una_instancia(argc, argv,
                                        {"com.ovtv.buscador", [](const auto& app) { ov::ui::build_ui(app); }});
}
