// The player's queue panel on the rig's display, with its ticks run every 200 ms as the player runs them (the
// air's on the air thread, the window's on the window's loop):
// "soltar_200_archivos" drops 200 one-second WAV files on the queue's list and times them until every one is
// in the queue, its file and the panel; "cola_5000_desplaza_y_cambia" scrolls a 5,000-line queue page by
// page while its head starts (its line leaves the file) and another program appends lines, and
// "cola_5000_cambia" does the same without scrolling. Each reports the longest main-loop stall meanwhile (how
// late a 5 ms timer runs at the most; target: at most 50 ms).
// Run under scripts/test-rig (it needs the X display).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bucle_principal.hpp"
#include "common/file_jobs.hpp"
#include "common/shared_file.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kArchivos = 200;
constexpr int kLineasLargas = 5000;

fs::path raiz() { return fs::temp_directory_path() / "ov-cola-bench"; }
fs::path carpeta() { return raiz() / "medios"; }

// 200 one-second WAV files, made once.
bool preparar() {
  static const bool listo = ovbench::carpeta_de_tonos(carpeta(), {{"wavenc", ".wav"}}, kArchivos);
  return listo;
}

Glib::RefPtr<Gtk::Application>& aplicacion() {
  static Glib::RefPtr<Gtk::Application> a = [] {
    ::setenv("GDK_BACKEND", "x11", 1);
    ov::draw_windows_with_cairo_without_gpu();
    gst_init(nullptr, nullptr);
    auto creada = Gtk::Application::create("com.ovtv.ov-estudio.bench", Gio::Application::Flags::NON_UNIQUE);
    creada->register_application();  // runs the start-up, which initialises GTK
    return creada;
  }();
  return a;
}

// The player's window on a fresh data folder holding `cola` as its queue, with its ticks as the player runs
// them (without the player's other timers): the air's 200 ms tick on the air thread, the window's on the
// window's loop.
struct Ventana {
  explicit Ventana(const std::string& cola) {
    home = raiz() / "home";
    fs::remove_all(home);
    fs::create_directories(home / ".ovtv" / "data" / "tmp");
    ::setenv("HOME", home.c_str(), 1);
    std::ofstream(ov::queue_file_path(home).string()) << cola;
    ov::BuildOptions o;
    o.home = home;
    o.program_dir = home / "opt";
    o.start_timers = false;
    window = new ov::MainWindow(aplicacion(), std::make_shared<ov::ClientOrigin>(), o);
    window->set_default_size(1280, 800);
    window->present();
    ov::on_main_tick(window->tick_widgets());
    while (!window->tick_widgets().queue_list->caught_up()) g_main_context_iteration(nullptr, TRUE);
    ovbench::esperar_pintura(*window);
    ov::start_air_thread();
    auto* aire = new ov::AirTick;
    aire->home = home;
    aire->state = window->state();
    parado = std::make_shared<std::atomic<bool>>(false);
    ov::post_to_air([aire, parado = parado] {
      struct Latido {
        std::unique_ptr<ov::AirTick> tick;
        std::shared_ptr<std::atomic<bool>> parado;
      };
      ov::add_air_timeout(
          200,
          [](gpointer p) -> gboolean {
            auto* l = static_cast<Latido*>(p);
            if (l->parado->load()) return G_SOURCE_REMOVE;
            return ov::on_air_tick(*l->tick) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          new Latido{std::unique_ptr<ov::AirTick>(aire), parado}, [](gpointer p) { delete static_cast<Latido*>(p); });
    });
    tick = g_timeout_add(200, &Ventana::latido, this);
  }
  ~Ventana() {
    g_source_remove(tick);
    parado->store(true);
    ov::stop_air_thread();
    ov::wait_for_file_jobs();
    delete window;
    ovbench::iterar_pendiente();
  }
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  static gboolean latido(gpointer datos) {
    auto* v = static_cast<Ventana*>(datos);
    const auto t0 = ovbench::Reloj::now();
    ov::on_window_tick(v->window->tick_widgets());
    const double ms = ovbench::ms_desde(t0);
    v->tick_ms = std::max(v->tick_ms, ms);
    v->ticks_ms.push_back(ms);
    return G_SOURCE_CONTINUE;
  }
  // The window tick's usual cost: most runs find the queue as it was, and what they cost is paid every 200 ms.
  double tick_mediana_ms() {
    if (ticks_ms.empty()) return 0;
    auto medio = ticks_ms.begin() + static_cast<std::ptrdiff_t>(ticks_ms.size() / 2);
    std::nth_element(ticks_ms.begin(), medio, ticks_ms.end());
    return *medio;
  }
  double tick_ms = 0;
  std::vector<double> ticks_ms;
  std::size_t en_cola() { return window->state()->lock()->sequencer.queue.size(); }

  fs::path home;
  ov::MainWindow* window = nullptr;
  guint tick = 0;
  std::shared_ptr<std::atomic<bool>> parado;
};

// A GValue holding a file list, as a drop from a file manager brings it.
struct ListaDeArchivos {
  ListaDeArchivos() {
    GSList* files = nullptr;
    for (int i = kArchivos - 1; i >= 0; --i) {
      files = g_slist_prepend(files, g_file_new_for_path((carpeta() / ("tema " + std::to_string(i) + ".wav")).c_str()));
    }
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, files);
  }
  ~ListaDeArchivos() { g_value_unset(&value); }
  ListaDeArchivos(const ListaDeArchivos&) = delete;
  ListaDeArchivos& operator=(const ListaDeArchivos&) = delete;
  const Glib::ValueBase& base() const { return *reinterpret_cast<const Glib::ValueBase*>(&value); }
  GValue value = G_VALUE_INIT;
};

std::string lineas(int n, const std::string& prefijo) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "/m/" + prefijo + std::to_string(i) + ".mp3\t03:00\n";
  return text;
}

// The longest update, layout and paint of the window's frames in the iteration.
void anotar_fases(benchmark::State& state, const ovbench::FasesDeFotograma& fases) {
  state.counters["update_ms"] = fases.mayor_ms(0);
  state.counters["layout_ms"] = fases.mayor_ms(1);
  state.counters["paint_ms"] = fases.mayor_ms(2);
}

void soltar_200_archivos(benchmark::State& state) {
  if (!preparar()) {
    state.SkipWithError("no tracks");
    return;
  }
  double peor = 0;
  for (auto _ : state) {
    Ventana v(lineas(10, "t"));
    auto& w = v.window->tick_widgets();
    ListaDeArchivos archivos;
    const ov::QueueDropContext donde{ov::QueueDropArea::List, w.queue_list, nullptr, &w.queue_list->view()};
    ovbench::VigiaBucle vigia;
    ovbench::FasesDeFotograma fases(*v.window);
    const auto t0 = ovbench::Reloj::now();
    if (!ov::on_queue_drop(v.home, v.window->state(), donde, archivos.base(), 10, 10)) {
      state.SkipWithError("drop refused");
      return;
    }
    while ((w.queue_list->size() < 10 + kArchivos || !w.queue_list->caught_up()) && ovbench::ms_desde(t0) < 120000) {
      g_main_context_iteration(nullptr, TRUE);
    }
    state.SetIterationTime(ovbench::ms_desde(t0) / 1000);
    peor = std::max(peor, vigia.mayor_ms());
    anotar_fases(state, fases);
    if (w.queue_list->size() != 10 + kArchivos) state.SkipWithError("not every file went in");
  }
  state.counters["stall_ms"] = peor;
}
BENCHMARK(soltar_200_archivos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// With `desplazar` false the list stays at its head while the queue changes: what a change costs the window
// without a scroll in the same frames.
void cola_5000(benchmark::State& state, bool desplazar) {
  double peor = 0;
  for (auto _ : state) {
    Ventana v(lineas(kLineasLargas, "t"));
    auto& w = v.window->tick_widgets();
    if (w.queue_list->size() != kLineasLargas) {
      state.SkipWithError("queue not shown");
      return;
    }
    auto adj = w.queue_list->scroll().get_vadjustment();
    const fs::path cola = ov::queue_file_path(v.home);
    ovbench::VigiaBucle vigia;
    ovbench::FasesDeFotograma fases(*v.window);
    std::vector<std::thread> otros;
    std::atomic<std::size_t> hechos{0};
    const auto t0 = ovbench::Reloj::now();
    for (int paso = 0; paso < 60; ++paso) {
      // A page down (back to the top past the end).
      const double siguiente = adj->get_value() + adj->get_page_size();
      if (desplazar) adj->set_value(siguiente + adj->get_page_size() > adj->get_upper() ? 0 : siguiente);
      if (paso % 3 == 0) {
        // The operator takes the head off with its row's ✕, which names the entry the row shows.
        std::optional<ov::QueueEntryRef> cabeza;
        {
          auto st = v.window->state()->lock();
          if (!st->sequencer.queue.empty()) cabeza = ov::queue_entry_ref(st->sequencer.queue, 0);
        }
        if (cabeza) ov::on_queue_row_remove(v.home, v.window->state(), *cabeza);
      }
      if (paso % 3 == 1) {
        // Another program appends a line, as the finder does: on a thread of its own, as it would be in a process
        // of its own.
        otros.emplace_back([cola, &hechos, linea = "/m/nueva" + std::to_string(paso) + ".mp3\t03:00\n"] {
          (void)ov::edit_shared_file(cola, [&linea](std::optional<std::string>& text) -> ov::Result<bool> {
            text = text.value_or(std::string()) + linea;
            return true;
          });
          ++hechos;
        });
      }
      const auto hasta = ovbench::Reloj::now() + std::chrono::milliseconds(50);
      while (ovbench::Reloj::now() < hasta) g_main_context_iteration(nullptr, FALSE);
    }
    // The panel ends showing the file: 5,000 lines, 20 taken off, 20 appended. The loop goes on meanwhile (the
    // watch's 5 ms timer wakes it), as the window's would: waiting here would be a stall of the bench's own.
    auto escrito = std::make_shared<std::atomic<bool>>(false);
    ov::post_file_edit([escrito] { *escrito = true; });
    const auto hasta = ovbench::Reloj::now() + std::chrono::seconds(10);
    while (
        (hechos < otros.size() || !*escrito || w.queue_list->size() != kLineasLargas || !w.queue_list->caught_up()) &&
        ovbench::Reloj::now() < hasta) {
      g_main_context_iteration(nullptr, TRUE);
    }
    for (auto& otro : otros) otro.join();
    state.SetIterationTime(ovbench::ms_desde(t0) / 1000);
    peor = std::max(peor, vigia.mayor_ms());
    state.counters["tick_ms"] = v.tick_ms;
    state.counters["tick_mediana_ms"] = v.tick_mediana_ms();
    anotar_fases(state, fases);
    state.counters["filas"] = static_cast<double>(w.queue_list->rows_on_screen().size());
    if (w.queue_list->size() != kLineasLargas) state.SkipWithError("the panel did not follow the file");
  }
  state.counters["stall_ms"] = peor;
}
void cola_5000_desplaza_y_cambia(benchmark::State& state) { cola_5000(state, true); }
BENCHMARK(cola_5000_desplaza_y_cambia)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void cola_5000_cambia(benchmark::State& state) { cola_5000(state, false); }
BENCHMARK(cola_5000_cambia)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
