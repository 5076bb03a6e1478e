#pragma once
// Real pointer input on the rig's X display: `xdotool` moves the pointer over a widget and presses the mouse
// button through the X server, as a person's hand would, while the test keeps the main context running so the
// window receives the events. For faults that emitted signals cannot show (gestures, hover, sensitivity).

#include <gtkmm.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/gui_app.hpp"
#include "support/wait.hpp"

// From GDK's X11 backend; its header is not included, as Xlib's macros (Status, Bool, None) would break ours.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace ovtest {

// Runs `xdotool` with `argumentos` and pumps the main context until it has ended.
inline bool xdotool(std::vector<std::string> argumentos) {
  argumentos.insert(argumentos.begin(), "xdotool");
  std::atomic<bool> hecho{false};
  bool ok = false;
  std::thread hilo([&] {
    auto r = ov::run_capture(argumentos);
    ok = r.ok() && r->exit_code == 0;
    hecho = true;
  });
  run_until([&] { return hecho.load(); });
  hilo.join();
  // The events are in the X server's queue: let the window take them.
  run_for(0.1);
  return ok;
}

// The X window of `w`'s window and the point, in that window, at `w`'s centre (or at (x, y) of `w`).
struct PuntoX {
  std::string ventana;
  int x = 0;
  int y = 0;
};
inline std::optional<PuntoX> punto_x(Gtk::Widget& w, std::optional<double> x = {}, std::optional<double> y = {}) {
  auto* ventana = dynamic_cast<Gtk::Window*>(w.get_root());
  if (ventana == nullptr) return {};
  auto superficie = ventana->get_surface();
  if (!superficie || !std::string_view(G_OBJECT_TYPE_NAME(superficie->gobj())).starts_with("GdkX11")) return {};
  double dx = 0, dy = 0;
  ventana->get_surface_transform(dx, dy);
  double vx = 0, vy = 0;
  if (!w.translate_coordinates(*ventana, x.value_or(w.get_width() / 2.0), y.value_or(w.get_height() / 2.0), vx, vy)) {
    return {};
  }
  return PuntoX{std::to_string(gdk_x11_surface_get_xid(superficie->gobj())), static_cast<int>(vx + dx),
                static_cast<int>(vy + dy)};
}

// Moves the pointer over `w` (its centre, or (x, y) of it).
inline bool mover_puntero(Gtk::Widget& w, std::optional<double> x = {}, std::optional<double> y = {}) {
  // A window just mapped may not have laid its children out yet.
  if (!run_until([&] { return w.get_width() > 0 && w.get_height() > 0; })) return false;
  const auto p = punto_x(w, x, y);
  if (!p) return false;
  // `--sync` waits for the pointer to move, and never returns when it already stands on the spot (a test before
  // this one clicked the same button of the same window): step one pixel aside first, without waiting.
  if (!xdotool({"mousemove", "--window", p->ventana, std::to_string(p->x + 1), std::to_string(p->y)})) return false;
  return xdotool({"mousemove", "--sync", "--window", p->ventana, std::to_string(p->x), std::to_string(p->y)});
}

// `veces` clicks of the first mouse button where the pointer stands, `pausa_ms` apart; the pointer is not moved.
inline bool clic_aqui(int veces = 1, int pausa_ms = 80) {
  return xdotool({"click", "--repeat", std::to_string(veces), "--delay", std::to_string(pausa_ms), "1"});
}

// A click where the pointer stands whose release reaches the X server at the start of the first frame `w`'s window
// draws after reading the press, before the window reads that release: the moment a busy window answers a quick
// click. Pumps the main context until the click is over.
inline bool clic_soltado_en_el_cuadro(Gtk::Widget& w) {
  struct Estado {
    Gtk::Widget* boton;
    bool soltado = false;
    bool ok = false;
  } estado{&w};
  const guint senal = g_signal_lookup("flush-events", GDK_TYPE_FRAME_CLOCK);
  const gulong gancho = g_signal_add_emission_hook(
      senal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer datos) -> gboolean {
        auto* e = static_cast<Estado*>(datos);
        if (!e->soltado && (e->boton->get_state_flags() & Gtk::StateFlags::ACTIVE) == Gtk::StateFlags::ACTIVE) {
          e->soltado = true;
          auto r = ov::run_capture({"xdotool", "mouseup", "1"});
          e->ok = r.ok() && r->exit_code == 0;
        }
        return TRUE;
      },
      &estado, nullptr);
  const bool pulsado = xdotool({"mousedown", "1"});
  const bool a_tiempo = run_until([&] { return estado.soltado; });
  g_signal_remove_emission_hook(senal, gancho);
  if (!estado.soltado) xdotool({"mouseup", "1"});  // no button is left held for the next test
  run_for(std::chrono::milliseconds(100));
  return pulsado && a_tiempo && estado.ok;
}

// Moves the pointer over `w` and clicks there.
inline bool clic_en(Gtk::Widget& w, int veces = 1, int pausa_ms = 80) {
  return mover_puntero(w) && clic_aqui(veces, pausa_ms);
}

}  // namespace ovtest
