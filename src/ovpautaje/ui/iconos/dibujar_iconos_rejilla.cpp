// Draws the grid editor's images (PNG with alpha) into the folder given as argument: the window icon (a music
// note in a rounded square, 48×48), the item toolbar's arrows in a circle (48×48) and its waste bin (24×24).
// Run at build time; the PNGs are then embedded in the library with GResource.
//   dibujar_iconos_rejilla OUTPUT_FOLDER

#include <cairo.h>

#include <cmath>

#include "lienzo.hpp"

namespace {

using ov::iconos::Icono;
using ov::iconos::rectangulo_redondeado;
using ov::iconos::rgb;

// The window: a beamed pair of eighth notes on the grid buttons' red.
void dibujar_parrilla(cairo_t* cr) {
  rectangulo_redondeado(cr, 1, 1, 46, 46, 9);
  rgb(cr, 0xb71c1c);
  cairo_fill(cr);

  rgb(cr, 0xffffff);
  cairo_save(cr);
  cairo_translate(cr, 16, 34);
  cairo_scale(cr, 1.0, 0.75);
  cairo_arc(cr, 0, 0, 5.5, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, 32, 30);
  cairo_scale(cr, 1.0, 0.75);
  cairo_arc(cr, 0, 0, 5.5, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);

  cairo_rectangle(cr, 19.5, 12, 2.5, 22);
  cairo_rectangle(cr, 35.5, 8, 2.5, 22);
  cairo_fill(cr);
  cairo_move_to(cr, 19.5, 12);
  cairo_line_to(cr, 38, 8);
  cairo_line_to(cr, 38, 13);
  cairo_line_to(cr, 19.5, 17);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void flecha_en_circulo(cairo_t* cr, bool arriba) {
  cairo_arc(cr, 24, 24, 22, 0, 2 * M_PI);
  rgb(cr, 0x1565c0);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  rgb(cr, 0xffffff, 0.6);
  cairo_stroke(cr);

  cairo_save(cr);
  if (!arriba) {
    cairo_translate(cr, 24, 24);
    cairo_rotate(cr, M_PI);
    cairo_translate(cr, -24, -24);
  }
  rgb(cr, 0xffffff);
  cairo_move_to(cr, 24, 9);
  cairo_line_to(cr, 37, 24);
  cairo_line_to(cr, 29, 24);
  cairo_line_to(cr, 29, 38);
  cairo_line_to(cr, 19, 38);
  cairo_line_to(cr, 19, 24);
  cairo_line_to(cr, 11, 24);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

void dibujar_subir(cairo_t* cr) { flecha_en_circulo(cr, true); }
void dibujar_bajar(cairo_t* cr) { flecha_en_circulo(cr, false); }

// A waste bin: lid with a handle, and a body with three ribs.
void dibujar_papelera(cairo_t* cr) {
  rgb(cr, 0x616161);
  rectangulo_redondeado(cr, 9, 2, 6, 3, 1);
  cairo_fill(cr);
  rectangulo_redondeado(cr, 3, 4, 18, 3, 1);
  cairo_fill(cr);
  cairo_move_to(cr, 5, 8);
  cairo_line_to(cr, 19, 8);
  cairo_line_to(cr, 17.5, 22);
  cairo_line_to(cr, 6.5, 22);
  cairo_close_path(cr);
  cairo_fill(cr);
  rgb(cr, 0xffffff, 0.8);
  cairo_set_line_width(cr, 1.2);
  for (double x : {9.0, 12.0, 15.0}) {
    cairo_move_to(cr, x, 11);
    cairo_line_to(cr, x, 19.5);
  }
  cairo_stroke(cr);
}

constexpr Icono kIconos[] = {
    {"parrilla", 48, &dibujar_parrilla},
    {"subir", 48, &dibujar_subir},
    {"bajar", 48, &dibujar_bajar},
    {"papelera", 24, &dibujar_papelera},
};

}  // namespace

int main(int argc, char** argv) {
  return ov::iconos::dibujar_en_carpeta(argc, argv, "dibujar_iconos_rejilla", kIconos);
}
