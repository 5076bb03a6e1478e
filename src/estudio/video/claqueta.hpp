#pragma once
// The clapperboard card: a rounded box with one line of text drawn over the video of each window, from
// the settings in the video record's `claqueta_cfg`.
// thread: GTK main thread (the record and the drawing areas are GUI state); `dibujar_claqueta` on any
// cairo context.

#include <cairo.h>
#include <gtk/gtk.h>

#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/video_state.hpp"

namespace Gtk {
class DrawingArea;
}

namespace ov {

// Stores `cfg` in `video.claqueta_cfg` and asks both areas (`claqueta_da_main`, `claqueta_da_proj`), each
// when present, to redraw.
void aplicar_claqueta(VideoState& video, ClaquetaConfig cfg);

// A new card area (managed): expanding, not a pointer target, insensitive, drawn by `dibujar_claqueta`
// from `video.claqueta_cfg` (nothing once the record is gone).
Gtk::DrawingArea* construir_claqueta_da(VideoState& video);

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
