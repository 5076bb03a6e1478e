// ov-anuncios: the editor of the commercial and event schedule.

#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "ovpautaje/ui/una_instancia.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  // The schedule tools always show the English texts (i18n's default), whatever the language file says.
  return ov::ui::ejecutar_una_instancia(
      argc, argv,
      {"com.ovtv.pautaje", [](const auto& app) { ov::ui::construir_ui(app); }, /*limpiar_temporales=*/true});
}
