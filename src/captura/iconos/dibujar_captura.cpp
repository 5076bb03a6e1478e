// Draws the recorder's pictures at build time:
//   dibujar_captura ICON_FOLDER ASSETS_FOLDER
// ICON_FOLDER/ov-captura.png: the 97 × 97 window icon (a pale red disc on a white square), embedded in the
// program; ASSETS_FOLDER/rec-on.png and rec-off.png: the record button's two states, looked for beside it.

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

void icono(cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_arc(cr, 48.5, 48.5, 36, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.94, 0.45, 0.45);
  cairo_fill(cr);
}

// A record disc in a ring; lit red while recording, dim while idle.
void boton(cairo_t* cr, bool grabando) {
  cairo_arc(cr, 36, 36, 31, 0, 2 * M_PI);
  cairo_set_line_width(cr, 4);
  if (grabando) {
    cairo_set_source_rgb(cr, 1.0, 0.35, 0.35);
  } else {
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  }
  cairo_stroke(cr);
  cairo_arc(cr, 36, 36, 21, 0, 2 * M_PI);
  if (grabando) {
    cairo_set_source_rgb(cr, 0.9, 0.05, 0.05);
  } else {
    cairo_set_source_rgb(cr, 0.5, 0.12, 0.12);
  }
  cairo_fill(cr);
}

bool escribir(const std::string& ruta, int lado, void (*dibujar)(cairo_t*, bool), bool grabando) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, lado, lado);
  cairo_t* cr = cairo_create(s);
  dibujar(cr, grabando);
  cairo_destroy(cr);
  const cairo_status_t estado = cairo_surface_write_to_png(s, ruta.c_str());
  cairo_surface_destroy(s);
  if (estado != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "dibujar_captura: %s: %s\n", ruta.c_str(), cairo_status_to_string(estado));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ICON_FOLDER ASSETS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string iconos = argv[1];
  const std::string assets = argv[2];
  const bool ok = escribir(
                      iconos + "/ov-captura.png", 97, [](cairo_t* cr, bool) { icono(cr); }, false) &&
                  escribir(assets + "/rec-on.png", 72, &boton, true) &&
                  escribir(assets + "/rec-off.png", 72, &boton, false);
  return ok ? 0 : 1;
}
