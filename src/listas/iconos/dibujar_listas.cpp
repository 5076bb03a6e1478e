// Draws the playlist editor's 48 × 48 window icon at build time (a grey sheet with a check list and a gear):
//   dibujar_listas FOLDER   → FOLDER/ov-listas.png, embedded in the program.

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Paints the sheet from x 7 to 37 and y 4 to 42; main must call it before engranaje, whose gear
// covers the lower right corner.
void hoja(cairo_t* cr) {
  cairo_rectangle(cr, 7, 4, 30, 38);
  cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
  // Keeps the rectangle as the current path, so the stroke below outlines it.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.38);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  for (int i = 0; i < 4; ++i) {
    // Rows fall at y = 11, 19, 27 and 35.
    const double y = 11 + i * 8;
    // A tick, then the line of the entry.
    cairo_move_to(cr, 10, y);
    cairo_line_to(cr, 12, y + 2.5);
    cairo_line_to(cr, 16, y - 2.5);
    cairo_set_source_rgb(cr, 0.1, 0.55, 0.2);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    cairo_move_to(cr, 19, y);
    cairo_line_to(cr, 33, y);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.32);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
  }
}

// Sixteen steps of 22.5° alternate radius 10.5 and 8, giving eight teeth; centred on 36, the gear
// reaches 46.5 and stays inside the 48-pixel canvas.
void engranaje(cairo_t* cr) {
  const double cx = 36, cy = 36;
  cairo_new_path(cr);
  for (int i = 0; i < 16; ++i) {
    const double a = i * M_PI / 8;
    const double r = (i % 2 == 0) ? 10.5 : 8;
    // Each step spans 11.25° either side of its angle, so one ends where the next begins and the
    // tooth flanks are radial.
    const double a0 = a - M_PI / 16, a1 = a + M_PI / 16;
    cairo_line_to(cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
    cairo_line_to(cr, cx + r * std::cos(a1), cy + r * std::sin(a1));
  }
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.45, 0.47, 0.5);
  cairo_fill(cr);
  // The hub is a light disc painted over the gear, not a transparent hole.
  cairo_arc(cr, cx, cy, 3.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
  cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string ruta = std::string(argv[1]) + "/ov-listas.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
  cairo_t* cr = cairo_create(s);
  hoja(cr);
  engranaje(cr);
  cairo_destroy(cr);
  // Cairo does not create the folder; if it is missing, the write fails and the program exits with
  // 1.
  const cairo_status_t estado = cairo_surface_write_to_png(s, ruta.c_str());
  cairo_surface_destroy(s);
  if (estado != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "dibujar_listas: %s: %s\n", ruta.c_str(), cairo_status_to_string(estado));
    return 1;
  }
  return 0;
}
