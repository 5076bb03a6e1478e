// ov-listas: the playlist editor. Collects tracks by drag and drop, orders them, shows their lengths and the
// total, pre-listens, and loads and saves the `.ondivo` files the on-air player reads.

#include <filesystem>
#include <optional>

#include "common/window_renderer.hpp"
#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/idioma_herramientas.hpp"

int main(int argc, char** argv) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::iniciar_idioma_herramientas();
  std::optional<std::filesystem::path> argumento;
  if (argc > 1) argumento = argv[1];
  // The first argument is ours (a playlist file), so GTK is handed none of them.
  auto aplicacion = ov::listas::crear_aplicacion_listas(argumento);
  char* solo_programa[] = {argv[0], nullptr};
  return aplicacion->run(1, solo_programa);
}
