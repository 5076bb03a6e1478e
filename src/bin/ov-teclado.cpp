// ov-teclado: the jingle button panel, five tabs of forty buttons that play their files on the default output.

#include <gst/gst.h>

#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "ovpautaje/ui/una_instancia.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  GError* error = nullptr;
  // The arguments are the GTK application's alone.
  if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
    ov::output().error("GStreamer init falló: {}", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return 1;
  }
  return ov::ui::ejecutar_una_instancia(
      argc, argv,
      {"com.ovtv.botonera", [](const auto& app) { ov::ui::construir_ventana_botonera(app); },
       /*limpiar_temporales=*/true});
}
