// The schedule and grid editors on files just under the 4 MiB bound, on the rig's display: each benchmark runs
// the editor's own actions through its buttons and drop targets and reports, per action, the longest main-loop
// stall meanwhile (how late a 5 ms timer runs at the most) and how long the action took to be written. Opening is
// measured twice: the window opening on a large file (its first frames included), and going from one large file on
// show to another (the old list emptied, the new one read and listed).
// Target: every stall ≤ 50 ms. Run under scripts/test-rig (it needs the X display), pinned, with no DISPLAY of its own
// (`taskset -c 6,7 scripts/test-rig build/bench/editores_bench`), so that the rig's display server runs on the
// benchmark's cores: a server left on other, busy cores answers every frame's round trips late, which the benchmark
// says on standard error and in the counter `servidor_en_mis_nucleos` (0). The files go into a temporary HOME made
// for the run.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bucle_principal.hpp"
#include "ovpautaje/rejilla_logica.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/storage_parrilla.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"

namespace {

namespace fs = std::filesystem;

// A HOME of its own, so the station's real files are never touched.
const fs::path& casa() {
  static const fs::path dir = [] {
    std::string plantilla = (fs::temp_directory_path() / "ov-editores-bench-XXXXXX").string();
    const char* hecho = ::mkdtemp(plantilla.data());
    const fs::path d = hecho != nullptr ? fs::path(hecho) : fs::temp_directory_path() / "ov-editores-bench";
    ::setenv("HOME", d.c_str(), 1);
    // It fills with about 200 MB of a station's files; runs left them behind, 17 GB in a day. The
    // path is kept apart from `dir`, which is gone by the time exit handlers registered here run.
    static const fs::path* const borrar = new fs::path(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*borrar, ec);
    });
    return d;
  }();
  return dir;
}

fs::path datos() { return casa() / ".ovtv" / "data"; }

// Lines of `linea(i)` while the file stays just under the bound, as a year of a busy station's entries.
std::size_t escribir_hasta_el_limite(const fs::path& ruta, const std::function<std::string(std::size_t)>& linea) {
  fs::create_directories(ruta.parent_path());
  std::string texto;
  std::size_t n = 0;
  for (;; ++n) {
    const std::string l = linea(n);
    if (texto.size() + l.size() + 200 > ov::storage::kMaxBytesArchivo) break;
    texto += l;
  }
  std::ofstream(ruta.string(), std::ios::binary) << texto;
  return n;
}

Glib::RefPtr<Gtk::Application> aplicacion() {
  static Glib::RefPtr<Gtk::Application> app = [] {
    auto a = Gtk::Application::create("com.ovtv.bench.editores", Gio::Application::Flags::NON_UNIQUE);
    a->register_application();
    return a;
  }();
  return app;
}

void pulsar(Gtk::Button& boton) { g_signal_emit_by_name(boton.gobj(), "clicked"); }

// With OV_BENCH_TRAZA set, every measured step prints on standard error its stall, the longest update, layout and
// paint of the window's frames meanwhile, and the moment (CLOCK_MONOTONIC, as `perf record -k mono` stamps its
// samples) each stall over 15 ms ended: what held the loop can then be looked up in a profile of the same run.
bool trazar() {
  static const bool si = std::getenv("OV_BENCH_TRAZA") != nullptr;
  return si;
}

// A 5 ms timer's lateness, and when each late turn over 15 ms came.
class Vigia {
 public:
  Vigia() : desde_(ovbench::Reloj::now()), fuente_(g_timeout_add(5, &Vigia::latido, this)) {}
  ~Vigia() { g_source_remove(fuente_); }
  Vigia(const Vigia&) = delete;
  Vigia& operator=(const Vigia&) = delete;

  double mayor_ms() const { return mayor_ms_; }
  std::string largos() const { return largos_; }
  double desde_s() const { return std::chrono::duration<double>(desde_.time_since_epoch()).count(); }

 private:
  static gboolean latido(gpointer datos) {
    auto* v = static_cast<Vigia*>(datos);
    const auto ahora = ovbench::Reloj::now();
    const double tarde = std::chrono::duration<double, std::milli>(ahora - v->esperado_).count();
    v->mayor_ms_ = std::max(v->mayor_ms_, tarde);
    if (tarde > 15 && trazar()) {
      const double s = std::chrono::duration<double>(ahora.time_since_epoch()).count();
      char texto[64];
      std::snprintf(texto, sizeof texto, " %.1fms@%.6f", tarde, s);
      v->largos_ += texto;
    }
    v->esperado_ = ahora + std::chrono::milliseconds(5);
    return G_SOURCE_CONTINUE;
  }

  ovbench::Reloj::time_point desde_;
  ovbench::Reloj::time_point esperado_ = desde_ + std::chrono::milliseconds(5);
  double mayor_ms_ = 0;
  std::string largos_;
  guint fuente_;
};

void informar(const char* paso, const Vigia& vigia, const ovbench::FasesDeFotograma& fases) {
  if (!trazar()) return;
  const double hasta = std::chrono::duration<double>(ovbench::Reloj::now().time_since_epoch()).count();
  std::fprintf(stderr, "traza %-14s %.6f-%.6f stall %6.1f  update %5.1f layout %5.1f paint %5.1f |%s\n", paso,
               vigia.desde_s(), hasta, vigia.mayor_ms(), fases.mayor_ms(0), fases.mayor_ms(1), fases.mayor_ms(2),
               vigia.largos().c_str());
}

// Runs `accion`, then the main loop until `ocupada` is false; the stall seen meanwhile goes into `peor`.
void medir(const char* paso, Gtk::Widget& ventana, const std::function<void()>& accion,
           const std::function<bool()>& ocupada, double& peor) {
  const Vigia vigia;
  const ovbench::FasesDeFotograma fases(ventana);
  accion();
  while (ocupada()) g_main_context_iteration(nullptr, TRUE);
  ovbench::iterar_pendiente();
  peor = std::max(peor, vigia.mayor_ms());
  informar(paso, vigia, fases);
}

// Turns the main loop until the window has painted and nothing is left to do (a large list measures its rows then);
// the stall seen meanwhile goes into `peor`. Each action is measured from a settled window, so what the listing left
// to do is not taken for the action's own stall.
void asentar(Gtk::Widget& ventana, double& peor) {
  const Vigia vigia;
  const ovbench::FasesDeFotograma fases(ventana);
  ovbench::esperar_pintura(ventana);
  ovbench::iterar_pendiente();
  peor = std::max(peor, vigia.mayor_ms());
  informar("  (asentar)", vigia, fases);
}

void editor_de_pautas(benchmark::State& state) {
  (void)casa();
  if (!ovbench::iniciar_gtk()) {
    state.SkipWithError("no display");
    return;
  }
  double abrir = 0, cambiar = 0, agregar = 0, mover = 0, eliminar = 0;
  std::size_t entradas = 0;
  for (auto _ : state) {
    // The slots at 00:00 (on show when the window opens) and at 00:05 (chosen next); the edits go to the second.
    for (const char* archivo : {"0.com", "5.com"}) {
      entradas = escribir_hasta_el_limite(datos() / "comerciales" / "0" / archivo, [](std::size_t i) {
        return "/home/radio/Comerciales/Cliente " + std::to_string(i % 400) + "/cuña número " + std::to_string(i) +
               ".mp3|1234567|20250101|20251231\n";
      });
    }
    auto* ventana = new ov::ui::VentanaPrincipal(aplicacion());
    ventana->present();
    const auto ocupada = [ventana] { return ventana->cargando() || ventana->panel_arbol().lecturas_pendientes() > 0; };
    medir(
        "abrir", *ventana, [] {}, ocupada, abrir);
    asentar(*ventana, abrir);
    medir(
        "cambiar", *ventana, [ventana] { ventana->combo_minuto().set_active(1); }, ocupada, cambiar);
    asentar(*ventana, cambiar);
    medir(
        "agregar", *ventana, [ventana] { pulsar(ventana->boton_hora()); }, ocupada, agregar);
    asentar(*ventana, agregar);
    medir(
        "mover", *ventana,
        [ventana] {
          ov::ui::seleccionar_fila(ventana->lista(), 100);
          pulsar(ventana->boton_bajar());
        },
        ocupada, mover);
    asentar(*ventana, mover);
    medir(
        "eliminar", *ventana,
        [ventana] {
          ov::ui::seleccionar_fila(ventana->lista(), 200);
          pulsar(ventana->boton_eliminar());
        },
        ocupada, eliminar);
    asentar(*ventana, eliminar);
    ventana->close();
    ovbench::iterar_pendiente();
    delete ventana;
  }
  state.counters["entradas"] = static_cast<double>(entradas);
  state.counters["servidor_en_mis_nucleos"] = ovbench::servidor_en_mis_nucleos() ? 1 : 0;
  state.counters["stall_abrir_ms"] = abrir;
  state.counters["stall_cambiar_ms"] = cambiar;
  state.counters["stall_agregar_ms"] = agregar;
  state.counters["stall_mover_ms"] = mover;
  state.counters["stall_eliminar_ms"] = eliminar;
}
BENCHMARK(editor_de_pautas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void editor_de_parrilla(benchmark::State& state) {
  (void)casa();
  if (!ovbench::iniciar_gtk()) {
    state.SkipWithError("no display");
    return;
  }
  double abrir = 0, cambiar = 0, guardar = 0, copiar_hora = 0, copiar_dia = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    // Monday's 24 hours each just under the bound.
    for (int h = 0; h < 24; ++h) {
      const fs::path mus = datos() / "parrilla" / "1" / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus");
      items = escribir_hasta_el_limite(mus, [h](std::size_t i) {
        return "/home/radio/Música/Artista " + std::to_string(i % 700) + "/Álbum/" + std::to_string(h) + " - tema " +
               std::to_string(i) + ".mp3\n";
      });
    }
    auto* ventana = new ov::ui::VentanaRejilla(aplicacion());
    ventana->present();
    const auto ocupada = [ventana] {
      return ventana->cargando() || ventana->panel_arbol().lecturas_pendientes() > 0 ||
             ventana->soltados_pendientes() > 0;
    };
    medir(
        "abrir", *ventana, [] {}, ocupada, abrir);
    asentar(*ventana, abrir);
    medir(
        "cambiar", *ventana, [ventana] { pulsar(ventana->boton_hora(1)); }, ocupada, cambiar);
    asentar(*ventana, cambiar);
    medir(
        "guardar", *ventana, [ventana] { pulsar(ventana->boton_grabar()); }, ocupada, guardar);
    asentar(*ventana, guardar);
    using ov::rejilla::Boton;
    using ov::rejilla::TipoBoton;
    // Each copy ends by showing the cell it copied to: its stall takes in reading and listing that cell too.
    medir(
        "copiar_hora", *ventana,
        [ventana] {
          (void)ventana->soltar_en_boton(Boton{TipoBoton::Hora, 5}, "H:0", true);
        },
        ocupada, copiar_hora);
    asentar(*ventana, copiar_hora);
    medir(
        "copiar_dia", *ventana,
        [ventana] {
          (void)ventana->soltar_en_boton(Boton{TipoBoton::Dia, 3}, "D:1", true);
        },
        ocupada, copiar_dia);
    asentar(*ventana, copiar_dia);
    ventana->close();
    ovbench::iterar_pendiente();
    delete ventana;
  }
  state.counters["items_por_hora"] = static_cast<double>(items);
  state.counters["servidor_en_mis_nucleos"] = ovbench::servidor_en_mis_nucleos() ? 1 : 0;
  state.counters["stall_abrir_ms"] = abrir;
  state.counters["stall_cambiar_ms"] = cambiar;
  state.counters["stall_guardar_ms"] = guardar;
  state.counters["stall_copiar_hora_ms"] = copiar_hora;
  state.counters["stall_copiar_dia_ms"] = copiar_dia;
}
BENCHMARK(editor_de_parrilla)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
