// The schedule and grid editors on files just under the 4 MiB bound, on the rig's display: each benchmark runs
// the editor's own actions through its buttons and drop targets and reports, per action, the longest main-loop
// stall meanwhile (how late a 5 ms timer runs at the most) and how long the action took to be written. Opening is
// measured twice: the window opening on a large file (its first frames included), and going from one large file on
// show to another (the old list emptied, the new one read and listed).
// Target: every stall ≤ 50 ms. Run under scripts/test-rig (it needs the X display); the files go into a temporary
// HOME made for the run.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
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

// Runs `accion`, then the main loop until `ocupada` is false; the stall seen meanwhile goes into `peor`.
void medir(const std::function<void()>& accion, const std::function<bool()>& ocupada, double& peor) {
  const ovbench::VigiaBucle vigia;
  accion();
  while (ocupada()) g_main_context_iteration(nullptr, TRUE);
  ovbench::iterar_pendiente();
  peor = std::max(peor, vigia.mayor_ms());
}

// Turns the main loop until the window has painted and nothing is left to do (a large list measures its rows then);
// the stall seen meanwhile goes into `peor`. Each action is measured from a settled window, so what the listing left
// to do is not taken for the action's own stall.
void asentar(Gtk::Widget& ventana, double& peor) {
  const ovbench::VigiaBucle vigia;
  ovbench::esperar_pintura(ventana);
  ovbench::iterar_pendiente();
  peor = std::max(peor, vigia.mayor_ms());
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
    medir([] {}, ocupada, abrir);
    asentar(*ventana, abrir);
    medir([ventana] { ventana->combo_minuto().set_active(1); }, ocupada, cambiar);
    asentar(*ventana, cambiar);
    medir([ventana] { pulsar(ventana->boton_hora()); }, ocupada, agregar);
    asentar(*ventana, agregar);
    medir(
        [ventana] {
          ov::ui::seleccionar_fila(ventana->lista(), 100);
          pulsar(ventana->boton_bajar());
        },
        ocupada, mover);
    asentar(*ventana, mover);
    medir(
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
    medir([] {}, ocupada, abrir);
    asentar(*ventana, abrir);
    medir([ventana] { pulsar(ventana->boton_hora(1)); }, ocupada, cambiar);
    asentar(*ventana, cambiar);
    medir([ventana] { pulsar(ventana->boton_grabar()); }, ocupada, guardar);
    asentar(*ventana, guardar);
    using ov::rejilla::Boton;
    using ov::rejilla::TipoBoton;
    // Each copy ends by showing the cell it copied to: its stall takes in reading and listing that cell too.
    medir([ventana] { (void)ventana->soltar_en_boton(Boton{TipoBoton::Hora, 5}, "H:0", true); }, ocupada, copiar_hora);
    asentar(*ventana, copiar_hora);
    medir([ventana] { (void)ventana->soltar_en_boton(Boton{TipoBoton::Dia, 3}, "D:1", true); }, ocupada, copiar_dia);
    asentar(*ventana, copiar_dia);
    ventana->close();
    ovbench::iterar_pendiente();
    delete ventana;
  }
  state.counters["items_por_hora"] = static_cast<double>(items);
  state.counters["stall_abrir_ms"] = abrir;
  state.counters["stall_cambiar_ms"] = cambiar;
  state.counters["stall_guardar_ms"] = guardar;
  state.counters["stall_copiar_hora_ms"] = copiar_hora;
  state.counters["stall_copiar_dia_ms"] = copiar_dia;
}
BENCHMARK(editor_de_parrilla)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
