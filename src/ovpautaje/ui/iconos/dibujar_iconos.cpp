// Draws the schedule tools' window icons (48×48 PNG with alpha) into the folder given as argument. Run at build
// time; the PNGs are then embedded in the library with GResource.
//   dibujar_iconos OUTPUT_FOLDER

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kLado = 48;

void rgb(cairo_t* cr, unsigned hex, double alfa = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alfa);
}

void rectangulo_redondeado(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The viewer: a sheet of schedule rows in the three kinds' colours, and a clock for "today".
void dibujar_visor(cairo_t* cr) {
  rectangulo_redondeado(cr, 1, 1, 46, 46, 9);
  rgb(cr, 0x1565c0);
  cairo_fill(cr);

  rectangulo_redondeado(cr, 8, 7, 28, 34, 3);
  rgb(cr, 0xffffff);
  cairo_fill(cr);

  const unsigned colores[] = {0x26a69a, 0x66bb6a, 0xab47bc, 0x26a69a};
  for (int i = 0; i < 4; ++i) {
    rectangulo_redondeado(cr, 12, 12 + i * 7, 20, 4, 1.5);
    rgb(cr, colores[i]);
    cairo_fill(cr);
  }

  cairo_arc(cr, 35, 35, 10, 0, 2 * M_PI);
  rgb(cr, 0xffb300);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  rgb(cr, 0xffffff);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 35, 35);
  cairo_line_to(cr, 35, 29);
  cairo_move_to(cr, 35, 35);
  cairo_line_to(cr, 39, 37);
  rgb(cr, 0x3e2723);
  cairo_stroke(cr);
}

// The schedule editor: a sheet with spot rows on green, and a plus sign for adding to the slot.
void dibujar_pautaje(cairo_t* cr) {
  rectangulo_redondeado(cr, 1, 1, 46, 46, 9);
  rgb(cr, 0x2e7d32);
  cairo_fill(cr);

  rectangulo_redondeado(cr, 8, 7, 28, 34, 3);
  rgb(cr, 0xffffff);
  cairo_fill(cr);

  for (int i = 0; i < 4; ++i) {
    rectangulo_redondeado(cr, 12, 12 + i * 7, i % 2 == 0 ? 20 : 14, 4, 1.5);
    rgb(cr, 0x66bb6a);
    cairo_fill(cr);
  }

  cairo_arc(cr, 35, 35, 10, 0, 2 * M_PI);
  rgb(cr, 0x1565c0);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  rgb(cr, 0xffffff);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, 35, 29);
  cairo_line_to(cr, 35, 41);
  cairo_move_to(cr, 29, 35);
  cairo_line_to(cr, 41, 35);
  cairo_stroke(cr);
}

// The button panel: a dark board of coloured jingle buttons, one of them lit as if it played.
void dibujar_teclado(cairo_t* cr) {
  rectangulo_redondeado(cr, 1, 1, 46, 46, 9);
  rgb(cr, 0x263238);
  cairo_fill(cr);

  const unsigned colores[] = {0x1565c0, 0x2e7d32, 0x6a1b9a, 0xc62828, 0xe65100, 0x00695c, 0xad1457, 0x558b2f, 0xf57f17};
  for (int i = 0; i < 9; ++i) {
    const double x = 6 + (i % 3) * 12.5;
    const double y = 6 + (i / 3) * 12.5;
    rectangulo_redondeado(cr, x, y, 11, 11, 2.5);
    rgb(cr, colores[i]);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, i == 4 ? 2.0 : 0.8);
    rgb(cr, 0xffffff, i == 4 ? 1.0 : 0.25);
    cairo_stroke(cr);
  }
}

struct Icono {
  const char* nombre;
  void (*dibujar)(cairo_t*);
};

constexpr Icono kIconos[] = {
    {"visor", &dibujar_visor},
    {"pautaje", &dibujar_pautaje},
    {"teclado", &dibujar_teclado},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  for (const Icono& icono : kIconos) {
    cairo_surface_t* superficie = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLado, kLado);
    cairo_t* cr = cairo_create(superficie);
    icono.dibujar(cr);
    cairo_destroy(cr);
    const std::string ruta = std::string(argv[1]) + "/" + icono.nombre + ".png";
    const cairo_status_t estado = cairo_surface_write_to_png(superficie, ruta.c_str());
    cairo_surface_destroy(superficie);
    if (estado != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "dibujar_iconos: %s: %s\n", ruta.c_str(), cairo_status_to_string(estado));
      return 1;
    }
  }
  return 0;
}
