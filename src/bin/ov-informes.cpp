// The report program: the player's report logs as per-title and per-day summaries, CSV files and A4 PDF
// reports. Every start opens a new report window, in the running instance when there is one.

#include "common/window_renderer.hpp"
#include "informes/ventana_informes.hpp"
#include "ovpautaje/idioma_herramientas.hpp"

int main(int argc, char** argv) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::iniciar_idioma_herramientas();
  auto aplicacion = ov::crear_aplicacion_informes();
  return aplicacion->run(argc, argv);
}
