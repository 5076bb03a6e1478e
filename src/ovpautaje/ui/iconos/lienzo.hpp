#pragma once
// What the build-time icon programs of the schedule tools share: colours from hex, the rounded square, and the
// `main` that draws each icon on its own transparent square and writes it as `<folder>/<name>.png`.

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <span>
#include <string>

namespace ov::iconos {

inline void rgb(cairo_t* cr, unsigned hex, double alfa = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alfa);
}

inline void rectangulo_redondeado(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

struct Icono {
  const char* nombre;
  int lado;
  void (*dibujar)(cairo_t*);
};

// The whole program: `programa OUTPUT_FOLDER`. 2 for a wrong call, 1 when a PNG cannot be written.
inline int dibujar_en_carpeta(int argc, char** argv, const char* programa, std::span<const Icono> iconos) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  for (const Icono& icono : iconos) {
    cairo_surface_t* superficie = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icono.lado, icono.lado);
    cairo_t* cr = cairo_create(superficie);
    icono.dibujar(cr);
    cairo_destroy(cr);
    const std::string ruta = std::string(argv[1]) + "/" + icono.nombre + ".png";
    const cairo_status_t estado = cairo_surface_write_to_png(superficie, ruta.c_str());
    cairo_surface_destroy(superficie);
    if (estado != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "%s: %s: %s\n", programa, ruta.c_str(), cairo_status_to_string(estado));
      return 1;
    }
  }
  return 0;
}

}  // namespace ov::iconos
