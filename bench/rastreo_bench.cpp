// The music finder's search over a generated tree of 200 000 paths (2 000 folders, mixed extensions) in
// `$OV_SEARCH_HOME/Musica`, indexed by the updatedb adapter into `$OV_SEARCH_HOME/.ovtv/data/locatedb`:
// "locate/<query>" runs `search_files` through `locate` and the index, "walk/<query>" with no `locate` on PATH.
// The query "zeta" has 1 000 hits, "omega" 30 000. `compare-search` beside this file times plocate and find on
// the same tree and index in the same run and prints the ratios.
// "ventana/<query>" (needs the X display: run under scripts/test-rig) times the finder window from the entry's
// "activate" until 50 rows are in the list and a frame showing them is painted, and reports the longest main-loop stall
// (the lateness of a 5 ms timer) until the last row and the last length are in, and the resident memory the window grew
// by then. The hits are hard links of one short MP3, so every length is read from its header, as on a real library.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bucle_principal.hpp"
#include "common/process.hpp"
#include "ovpautaje/updatedb.hpp"
#include "rastreo/busqueda.hpp"
#include "rastreo/ui/ventana_buscador.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 100;

fs::path search_home() {
  const char* env = std::getenv("OV_SEARCH_HOME");
  return env != nullptr ? fs::path(env) : fs::temp_directory_path() / "ov-rastreo-bench";
}

// Builds the tree and its index once per run; a tree already made by an earlier run is kept.
void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path home = search_home();
  ::setenv("HOME", home.c_str(), 1);
  const fs::path root = home / "Musica";
  const fs::path marker = home / ".tree-complete";
  if (!fs::exists(marker)) {
    // A tenth of a second of tone: the window reads each hit's length from it.
    const fs::path tono = home / "tono.mp3";
    fs::create_directories(home);
    auto r = ov::run_capture({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=5", "!", "audioconvert", "!",
                              "lamemp3enc", "!", "filesink", "location=" + tono.string()},
                             ov::RunOptions{std::chrono::seconds(30)});
    if (!r.ok() || r->exit_code != 0) {
      std::fprintf(stderr, "rastreo_bench: no tone (gst-launch-1.0 with lamemp3enc)\n");
      std::exit(1);
    }
    static const char* kExtensions[] = {"mp3", "flac", "txt", "wav", "jpg", "ogg", "m4a", "nfo"};
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = root / ("artista " + std::to_string(d / 40)) / ("disco " + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int k = d * kFilesPerFolder + f;
        std::string name = "tema " + std::to_string(k);
        if (k % 200 == 0) name += " zeta";
        if (k % 20 < 3) name += " omega";
        // Tagged files are audio, so every hit is a result.
        const bool hit = k % 200 == 0 || k % 20 < 3;
        const char* ext = hit ? "mp3" : kExtensions[k % 8];
        if (hit) {
          fs::create_hard_link(tono, folder / (name + "." + ext));
        } else {
          std::ofstream(folder / (name + "." + ext));
        }
      }
    }
    std::ofstream(marker) << "ok\n";
  }
  fs::create_directories(home / ".ovtv" / "data");
  if (auto st = ov::actualizar_indice(home / ".ovtv" / "data" / "locatedb", home); !st) {
    std::fprintf(stderr, "rastreo_bench: %s\n", st.error().c_str());
    std::exit(1);
  }
}

void BM_locate(benchmark::State& state, const char* query) {
  prepare();
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto found = ov::search_files(query);
    hits = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_walk(benchmark::State& state, const char* query) {
  prepare();
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const fs::path empty = search_home() / "empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto found = ov::search_files(query);
    hits = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  ::setenv("PATH", old_path.c_str(), 1);
  state.counters["hits"] = static_cast<double>(hits);
}

using namespace ovbench;

long residente_kib() {
  std::ifstream statm("/proc/self/statm");
  long tamanio = 0, residente = 0;
  statm >> tamanio >> residente;
  return residente * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ventana(benchmark::State& state, const char* query) {
  if (!iniciar_gtk()) {
    state.SkipWithError("no display (run under scripts/test-rig)");
    return;
  }
  prepare();
  double primeras_ms = 0, todas_ms = 0, duraciones_ms = 0, parada_ms = 0, memoria_mib = 0;
  std::size_t filas = 0;
  for (auto _ : state) {
    const long antes_kib = residente_kib();
    auto ventana = std::make_unique<ov::ui::VentanaBuscador>();
    ventana->present();
    iterar_pendiente();
    ventana->entrada().set_text(query);

    const VigiaBucle vigia;
    const auto t0 = Reloj::now();
    g_signal_emit_by_name(ventana->entrada().gobj(), "activate");
    const auto& modelo = ventana->filas();
    while (modelo->get_n_items() < 50 && ventana->buscando()) g_main_context_iteration(nullptr, TRUE);
    esperar_pintura(*ventana);  // the rows laid out and drawn
    const double primeras = ms_desde(t0);
    state.SetIterationTime(primeras / 1000.0);
    while (ventana->buscando()) g_main_context_iteration(nullptr, TRUE);
    const double todas = ms_desde(t0);
    // Lengths arrive in no fixed order (rows on screen first): scan on from the first one still missing.
    guint sin_duracion = 0;
    while (sin_duracion < modelo->get_n_items()) {
      if (modelo->get_item(sin_duracion)->duracion()) {
        ++sin_duracion;
      } else {
        g_main_context_iteration(nullptr, TRUE);
      }
    }
    duraciones_ms = std::max(duraciones_ms, ms_desde(t0));
    parada_ms = std::max(parada_ms, vigia.mayor_ms());
    primeras_ms = std::max(primeras_ms, primeras);
    todas_ms = std::max(todas_ms, todas);
    memoria_mib = std::max(memoria_mib, static_cast<double>(residente_kib() - antes_kib) / 1024.0);
    filas = modelo->get_n_items();
    ventana.reset();
    iterar_pendiente();
  }
  state.counters["first50_ms"] = primeras_ms;
  state.counters["all_rows_ms"] = todas_ms;
  state.counters["all_lengths_ms"] = duraciones_ms;
  state.counters["stall_ms"] = parada_ms;
  state.counters["rss_growth_mib"] = memoria_mib;
  state.counters["rows"] = static_cast<double>(filas);
}

BENCHMARK_CAPTURE(BM_locate, zeta, "zeta")->Name("locate/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate, omega, "omega")->Name("locate/omega")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_walk, zeta, "zeta")->Name("walk/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_walk, omega, "omega")->Name("walk/omega")->Unit(benchmark::kMillisecond);
// The time is activate → 50 rows shown; the worst of the iterations goes to the counters.
BENCHMARK_CAPTURE(BM_ventana, zeta, "zeta")
    ->Name("ventana/zeta")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ventana, omega, "omega")
    ->Name("ventana/omega")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
