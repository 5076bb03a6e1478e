#pragma once
// What the window benchmarks share: GTK started on the rig's display, the main loop turned until a frame is
// painted, a watch of how late the main loop runs a short timer (a stall that a person would see as a
// frozen window), and a folder of short generated tracks to drop on a window.
// thread: main loop.

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/widget.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/process.hpp"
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

// The display server this process talks to, and the cores it may run on. Every frame of a window makes several round
// trips to it (GDK asks it the window's monitor and work area whenever the window's size is laid out again), and the
// main loop waits for each answer: a server free to run on other, busy cores answers late, and a stall measured here
// is then that wait, not the window's own work.
struct ServidorDePantalla {
  pid_t pid = 0;
  std::string nucleos;         // "0-3", "6,7"
  bool otros_nucleos = false;  // it may run on a core this process may not
};

inline std::string nombrar_nucleos(const cpu_set_t& nucleos) {
  std::string texto;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &nucleos)) continue;
    int hasta = c;
    while (hasta + 1 < CPU_SETSIZE && CPU_ISSET(hasta + 1, &nucleos)) ++hasta;
    if (!texto.empty()) texto += ',';
    texto += std::to_string(c);
    if (hasta > c) texto += (hasta == c + 1 ? "," : "-") + std::to_string(hasta);
    c = hasta;
  }
  return texto;
}

// Found by the peer of this process's connection to an X socket; nothing when there is none (no display yet).
inline std::optional<ServidorDePantalla> servidor_de_pantalla() {
  std::error_code ec;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entrada.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_un direccion{};
    socklen_t largo = sizeof direccion;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0 || direccion.sun_family != AF_UNIX) {
      continue;
    }
    // An abstract socket's name starts with a zero byte.
    const std::size_t lugar = offsetof(sockaddr_un, sun_path);
    if (largo <= lugar) continue;
    const std::string_view nombre(direccion.sun_path, largo - lugar);
    if (nombre.find(".X11-unix/X") == std::string_view::npos) continue;
    ucred par{};
    socklen_t largo_par = sizeof par;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &par, &largo_par) != 0) continue;
    cpu_set_t suyos;
    cpu_set_t mios;
    if (::sched_getaffinity(par.pid, sizeof suyos, &suyos) != 0 || ::sched_getaffinity(0, sizeof mios, &mios) != 0) {
      continue;
    }
    ServidorDePantalla servidor{par.pid, nombrar_nucleos(suyos), false};
    for (int c = 0; c < CPU_SETSIZE; ++c) servidor.otros_nucleos |= CPU_ISSET(c, &suyos) && !CPU_ISSET(c, &mios);
    return servidor;
  }
  return std::nullopt;
}

// Says on standard error, once, when the display server may run on cores this benchmark does not: its figures then
// hold the other cores' load too (run it under the rig with no DISPLAY set, pinned, so the rig's own server is pinned
// with it). True when the server shares only this process's cores.
inline bool servidor_en_mis_nucleos() {
  static const bool en_mis_nucleos = [] {
    const auto servidor = servidor_de_pantalla();
    if (!servidor) return true;
    if (servidor->otros_nucleos) {
      cpu_set_t mios;
      std::string propios = ::sched_getaffinity(0, sizeof mios, &mios) == 0 ? nombrar_nucleos(mios) : "?";
      std::fprintf(stderr,
                   "warning: the display server (pid %d) may run on cores %s, this benchmark on %s: each round trip "
                   "to it waits for those cores' load, and the stalls below include that wait\n",
                   static_cast<int>(servidor->pid), servidor->nucleos.c_str(), propios.c_str());
    }
    return !servidor->otros_nucleos;
  }();
  return en_mis_nucleos;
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

// The longest part of a frame while it lives, by phase of the window's frame clock: where a stall went (the
// frame's update, its layout or its paint) or, when none is long, that it was outside the frames.
class FasesDeFotograma {
 public:
  explicit FasesDeFotograma(Gtk::Widget& widget) : reloj_(gtk_widget_get_frame_clock(widget.gobj())) {
    // Connected after GTK's own handlers: each marks the end of its phase.
    const std::pair<const char*, int> fases[] = {{"before-paint", -1}, {"update", 0}, {"layout", 1}, {"paint", 2}};
    for (const auto& [senal, fase] : fases) {
      auto* datos = new Marca{this, fase};
      ids_.push_back(g_signal_connect_data(
          reloj_, senal, G_CALLBACK(&FasesDeFotograma::marcar), datos,
          +[](gpointer d, GClosure*) { delete static_cast<Marca*>(d); }, GConnectFlags(0)));
    }
  }
  ~FasesDeFotograma() {
    for (const gulong id : ids_) g_signal_handler_disconnect(reloj_, id);
  }
  FasesDeFotograma(const FasesDeFotograma&) = delete;
  FasesDeFotograma& operator=(const FasesDeFotograma&) = delete;

  // The longest update, layout and paint, in ms.
  double mayor_ms(int fase) const { return mayor_[fase]; }

 private:
  struct Marca {
    FasesDeFotograma* fases;
    int fase;
  };
  static void marcar(GdkFrameClock*, gpointer datos) {
    const auto* m = static_cast<Marca*>(datos);
    const auto ahora = Reloj::now();
    if (m->fase >= 0) {
      auto& mayor = m->fases->mayor_[m->fase];
      mayor = std::max(mayor, std::chrono::duration<double, std::milli>(ahora - m->fases->antes_).count());
    }
    m->fases->antes_ = ahora;
  }
  GdkFrameClock* reloj_;
  std::vector<gulong> ids_;
  Reloj::time_point antes_ = Reloj::now();
  double mayor_[3] = {0, 0, 0};
};

// One format of the generated tracks: the GStreamer encoder and the files' extension ("wavenc", ".wav").
struct FormatoTono {
  std::string codificador;
  std::string extension;
};

// Fills `carpeta` with `copias` files per format, "tema 0.wav" … ("tema <n>" and the extension), each a copy of
// one one-second tone made once by GStreamer. A folder completed by an earlier run is kept as it is; false when
// a tone could not be made (no encoder, no GStreamer).
inline bool carpeta_de_tonos(const std::filesystem::path& carpeta, const std::vector<FormatoTono>& formatos,
                             int copias) {
  namespace fs = std::filesystem;
  const fs::path marca = carpeta / ".completa";
  if (fs::exists(marca)) return true;
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return false;
  for (const FormatoTono& f : formatos) {
    const fs::path base = carpeta / ("base" + f.extension);
    auto r = ov::run_capture({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=44", "samplesperbuffer=1024", "!",
                              "audioconvert", "!", f.codificador, "!", "filesink", "location=" + base.string()},
                             ov::RunOptions{std::chrono::seconds(30)});
    if (!r.ok() || r->exit_code != 0) return false;
    for (int i = 0; i < copias; ++i) {
      fs::copy_file(base, carpeta / ("tema " + std::to_string(i) + f.extension), fs::copy_options::overwrite_existing,
                    ec);
      if (ec) return false;
    }
    fs::remove(base, ec);
  }
  // Written last: a run cut short leaves no marker and the next one makes the folder again.
  return static_cast<bool>(std::ofstream(marca.string()) << "");
}

}  // namespace ovbench
