// ov-mirador: the read-only view of today's schedule and of the current and next hour of the music grid.

#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "ovpautaje/idioma_herramientas.hpp"
#include "ovpautaje/ui/una_instancia.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  ov::iniciar_idioma_herramientas();
  return ov::ui::ejecutar_una_instancia(
      argc, argv, {"com.ovtv.visor", [](const auto& app) { ov::ui::construir_ventana_visor(app); }});
}
