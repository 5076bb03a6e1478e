// Draws the finder's images (PNG with alpha) into the folder given as argument: the window icon, a white
// magnifying glass (22 × 22), and the rows' light grey up and down arrows inside a circle (48 × 48). Run at
// build time; the PNGs are then embedded in the library with GResource.
//   dibujar_iconos_rastreo OUTPUT_FOLDER

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

void lupa(cairo_t* cr) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 2.4);
  cairo_arc(cr, 9, 9, 6, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 3.2);
  cairo_move_to(cr, 13.5, 13.5);
  cairo_line_to(cr, 19.5, 19.5);
  cairo_stroke(cr);
}

// A circle with an arrow pointing up (`arriba`) or down, light grey on a transparent ground.
void flecha(cairo_t* cr, bool arriba) {
  cairo_set_source_rgba(cr, 0xe2 / 255.0, 0xe2 / 255.0, 0xe2 / 255.0, 1);
  cairo_set_line_width(cr, 3.5);
  cairo_arc(cr, 24, 24, 20, 0, 2 * M_PI);
  cairo_stroke(cr);
  if (!arriba) {
    cairo_translate(cr, 24, 24);
    cairo_rotate(cr, M_PI);
    cairo_translate(cr, -24, -24);
  }
  // Head and shaft, with a bar above it: "to the top".
  cairo_move_to(cr, 24, 14);
  cairo_line_to(cr, 34, 25);
  cairo_line_to(cr, 27.5, 25);
  cairo_line_to(cr, 27.5, 35);
  cairo_line_to(cr, 20.5, 35);
  cairo_line_to(cr, 20.5, 25);
  cairo_line_to(cr, 14, 25);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_rectangle(cr, 14, 10, 20, 3);
  cairo_fill(cr);
}

bool escribir(const std::string& ruta, int lado, void (*dibujar)(cairo_t*, bool), bool arg) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, lado, lado);
  cairo_t* cr = cairo_create(s);
  dibujar(cr, arg);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, ruta.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "dibujar_iconos_rastreo: no se pudo escribir %s\n", ruta.c_str());
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: dibujar_iconos_rastreo CARPETA\n");
    return 2;
  }
  const std::string carpeta = argv[1];
  bool ok = escribir(
      carpeta + "/lupa.png", 22, [](cairo_t* cr, bool) { lupa(cr); }, false);
  ok = escribir(carpeta + "/primero.png", 48, flecha, true) && ok;
  ok = escribir(carpeta + "/ultimo.png", 48, flecha, false) && ok;
  return ok ? 0 : 1;
}
