/*
 * Draws a text card over the video from the settings in the video record. Applying new settings
 * stores them and queues a redraw of the areas; each area's draw function later copies the
 * settings, computes the box for its current size and paints it. The two windows can therefore
 * differ in size and still share one configuration.
 */
#include "estudio/video/claqueta.hpp"

#include <gtkmm/drawingarea.h>

#include <cmath>
#include <numbers>

namespace ov {

namespace {

constexpr double kEdgeMargin = 16;

void redraw(GtkDrawingArea* area) {
  if (area != nullptr) gtk_widget_queue_draw(GTK_WIDGET(area));
}

}  // namespace

void aplicar_claqueta(VideoState& video, ClaquetaConfig cfg) {
  video.claqueta_cfg = std::move(cfg);
  redraw(video.claqueta_da_main);
  redraw(video.claqueta_da_proj);
}

Gtk::DrawingArea* construir_claqueta_da(VideoState& video) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_expand(true);
  area->set_can_target(false);
  area->set_sensitive(false);
  // The widget may outlive the record, so it holds it weakly. `weak_from_this` needs a record
  // already owned by a shared pointer; otherwise the area stays blank.
  area->set_draw_func([weak = video.weak_from_this()](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    auto video = weak.lock();
    if (!video) return;
    // A copy: a redraw request from inside the drawing must not see the record change under it.
    const ClaquetaConfig cfg = video->claqueta_cfg;
    dibujar_claqueta(cr->cobj(), width, height, cfg);
  });
  return area;
}

ClaquetaCaja claqueta_caja(const ClaquetaConfig& cfg, int width, int height) {
  ClaquetaCaja c;
  c.w = cfg.ancho;
  c.h = cfg.alto;
  const double ancho = width;
  const double alto = height;
  if (cfg.posicion == "Top") {
    c.x = (ancho - c.w) / 2;
    c.y = kEdgeMargin;
  } else if (cfg.posicion == "Center") {
    c.x = (ancho - c.w) / 2;
    c.y = (alto - c.h) / 2;
  } else if (cfg.posicion == "Custom") {
    c.x = cfg.x;
    c.y = cfg.y;
  } else {
    // Any other position means bottom: a 600 × 100 card on 1280 × 720 gets x = 340 and y = 720 -
    // 100 - 16 = 604.
    c.x = (ancho - c.w) / 2;
    c.y = alto - c.h - kEdgeMargin;
  }
  // fmin drops a NaN operand, so a radius that is not a number counts as w / 2.
  c.r = std::fmax(std::fmin(std::fmin(cfg.radio, c.w / 2), c.h / 2), 0.0);
  return c;
}

void dibujar_claqueta(cairo_t* cr, int width, int height, const ClaquetaConfig& cfg) {
  if (!cfg.activo || cfg.texto.empty()) return;
  const ClaquetaCaja c = claqueta_caja(cfg, width, height);
  constexpr double pi = std::numbers::pi;
  cairo_save(cr);
  cairo_new_path(cr);
  // Cairo's y axis points down, so these arcs run clockwise from the top right corner, and cairo
  // joins each to the next with a straight edge.
  cairo_arc(cr, c.x + c.w - c.r, c.y + c.r, c.r, -pi / 2, 0);
  cairo_arc(cr, c.x + c.w - c.r, c.y + c.h - c.r, c.r, 0, pi / 2);
  cairo_arc(cr, c.x + c.r, c.y + c.h - c.r, c.r, pi / 2, pi);
  cairo_arc(cr, c.x + c.r, c.y + c.r, c.r, pi, 3 * pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, cfg.bg_r, cfg.bg_g, cfg.bg_b, cfg.bg_alpha);
  cairo_fill(cr);

  cairo_set_source_rgb(cr, cfg.fg_r, cfg.fg_g, cfg.fg_b);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, cfg.font_size);
  cairo_text_extents_t ext{};
  cairo_text_extents(cr, cfg.texto.c_str(), &ext);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
    // Centres the inked box, not the pen origin: the bearings are the offset from the origin to
    // the ink, so they are subtracted. With c.w = 600, width 200 and bearing 4, the pen starts at
    // c.x + 196 and the ink at c.x + 200.
    cairo_move_to(cr, c.x + (c.w - ext.width) / 2 - ext.x_bearing, c.y + (c.h - ext.height) / 2 - ext.y_bearing);
    cairo_show_text(cr, cfg.texto.c_str());
  }
  cairo_restore(cr);
}

}  // namespace ov
