// ov-teclado: the jingle button panel, five tabs of forty buttons that play their files on the default output.

#include "common/gst_start.hpp"
#include "common/log.hpp"
#include "common/window_renderer.hpp"
#include "ovpautaje/ui/una_instancia.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  // The arguments are the GTK application's alone.
  const int estado = ov::ui::ejecutar_una_instancia(argc, argv,
                                                    {"com.ovtv.botonera",
                                                     [](const auto& app) {
                                                       // On a fresh home GStreamer scans every plugin first: the panel
                                                       // maps meanwhile, and a button pressed before it is ready plays
                                                       // once it is.
                                                       ov::start_gstreamer_for(G_APPLICATION(app->gobj()));
                                                       ov::ui::construir_ventana_botonera(app);
                                                     },
                                                     /*limpiar_temporales=*/true});
  return ov::gstreamer_failed() ? 1 : estado;
}
