#pragma once
// What the window benchmarks share: GTK started on the rig's display, the main loop turned until a frame is
// painted, and a watch of how late the main loop runs a short timer (a stall that a person would see as a
// frozen window).
// thread: main loop.

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/window_renderer.hpp"

namespace ovbench {

using Reloj = std::chrono::steady_clock;

inline double ms_desde(Reloj::time_point t0) {
  return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
}

// GTK on X11 with the renderer the tools choose on this machine (cairo without a GPU, as on the rig); false
// without a display.
inline bool iniciar_gtk() {
  ::setenv("GDK_BACKEND", "x11", 1);
  ov::draw_windows_with_cairo_without_gpu();
  if (!gtk_init_check()) return false;
  // The windows are gtkmm ones: their wrappers need gtkmm's own start-up besides GTK's.
  Gtk::init_gtkmm_internals();
  return true;
}

// Dispatches what is ready on the default main context, without waiting.
inline void iterar_pendiente() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Turns the main loop until the widget's window has painted its next frame.
inline void esperar_pintura(Gtk::Widget& widget) {
  GdkFrameClock* reloj = gtk_widget_get_frame_clock(widget.gobj());
  bool pintada = false;
  const gulong id = g_signal_connect(
      reloj, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer datos) { *static_cast<bool*>(datos) = true; }),
      &pintada);
  widget.queue_draw();
  while (!pintada) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(reloj, id);
}

// The longest lateness of a 5 ms timer on the default main context while it lives: the main loop's longest stall.
class VigiaBucle {
 public:
  VigiaBucle() : fuente_(g_timeout_add(5, &VigiaBucle::latido, this)) {}
  ~VigiaBucle() { g_source_remove(fuente_); }
  VigiaBucle(const VigiaBucle&) = delete;
  VigiaBucle& operator=(const VigiaBucle&) = delete;

  double mayor_ms() const { return mayor_ms_; }

 private:
  static constexpr auto kCada = std::chrono::milliseconds(5);

  static gboolean latido(gpointer datos) {
    auto* v = static_cast<VigiaBucle*>(datos);
    const auto ahora = Reloj::now();
    v->mayor_ms_ = std::max(v->mayor_ms_, std::chrono::duration<double, std::milli>(ahora - v->esperado_).count());
    v->esperado_ = ahora + kCada;
    return G_SOURCE_CONTINUE;
  }

  Reloj::time_point esperado_ = Reloj::now() + kCada;
  double mayor_ms_ = 0;
  guint fuente_;
};

}  // namespace ovbench
