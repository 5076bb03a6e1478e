#pragma once
// The clapperboard card: a rounded box with one line of text drawn over the video of each window, from
// the settings in the main thread's caption cell.
// thread: GTK main thread (the cells and the drawing areas are GUI state); `dibujar_claqueta` on any
// cairo context.

#include <cairo.h>
#include <gtk/gtk.h>

#include "estudio/video/overlay_settings.hpp"

namespace Gtk {
class DrawingArea;
}

namespace ov {

// Main-thread cells: the card's drawing area of the main and of the projection window, when present
// (the windows own them), and the settings every draw copies.
extern GtkDrawingArea* CLAQUETA_DA_MAIN;
extern GtkDrawingArea* CLAQUETA_DA_PROJ;
extern ClaquetaConfig CLAQUETA_CFG;

void store_claqueta_cfg(ClaquetaConfig cfg);

// Stores `cfg` in CLAQUETA_CFG and asks both areas, each when present, to redraw.
void aplicar_claqueta(ClaquetaConfig cfg);

// A new card area (managed): expanding, not a pointer target, insensitive, drawn by `dibujar_claqueta`
// from CLAQUETA_CFG.
Gtk::DrawingArea* construir_claqueta_da();

// The box of a card on an area of `width` × `height` pixels: top-left corner, size and corner radius.
struct ClaquetaCaja {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double r = 0;
};
ClaquetaCaja claqueta_caja(const ClaquetaConfig& cfg, int width, int height);

// Draws the card (nothing when inactive or without text) on `cr` for an area of the given size.
void dibujar_claqueta(cairo_t* cr, int width, int height, const ClaquetaConfig& cfg);

}  // namespace ov
