// Draws the schedule tools' window icons (48×48 PNG with alpha) into the folder given as argument. Run at build
// time; the PNGs are then embedded in the library with GResource.
//   dibujar_iconos OUTPUT_FOLDER

#include <cairo.h>

#include <cmath>

#include "lienzo.hpp"

namespace {

using ov::iconos::Icono;
using ov::iconos::rectangulo_redondeado;
using ov::iconos::rgb;

constexpr int kLado = 48;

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

constexpr Icono kIconos[] = {
    {"visor", kLado, &dibujar_visor},
    {"pautaje", kLado, &dibujar_pautaje},
    {"teclado", kLado, &dibujar_teclado},
};

}  // namespace

int main(int argc, char** argv) { return ov::iconos::dibujar_en_carpeta(argc, argv, "dibujar_iconos", kIconos); }
