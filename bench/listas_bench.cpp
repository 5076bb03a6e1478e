// The playlist editor taking a dropped folder of 200 generated tracks (100 MP3, 100 FLAC) on the rig's display:
// "soltar_carpeta" times the drop until every length is in and reports the longest main-loop stall meanwhile
// (how late a 5 ms timer runs at the most), "ffprobe_por_archivo" times ffprobe once per file on the same folder,
// so the two lines printed side by side give the ratio (target: the editor within 1/20 of ffprobe, stall ≤ 50 ms).
// Run under scripts/test-rig (it needs the X display).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bucle_principal.hpp"
#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/medir_duracion.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kPorFormato = 100;

fs::path carpeta() { return fs::temp_directory_path() / "ov-listas-bench"; }

// 100 one-second MP3 and 100 FLAC files, made once.
bool preparar() {
  static const bool listo =
      ovbench::carpeta_de_tonos(carpeta(), {{"lamemp3enc", ".mp3"}, {"flacenc", ".flac"}}, kPorFormato);
  return listo;
}

void soltar_carpeta(benchmark::State& state) {
  if (!preparar() || !ovbench::iniciar_gtk()) {
    state.SkipWithError("no tracks or no display");
    return;
  }
  double peor = 0;
  std::size_t entradas = 0;
  for (auto _ : state) {
    ov::listas::VentanaListas ventana;
    const ovbench::VigiaBucle vigia;
    ventana.ingest_paths({carpeta().string()});
    while (ventana.ocupada()) g_main_context_iteration(nullptr, TRUE);
    peor = std::max(peor, vigia.mayor_ms());
    entradas = ventana.entries().size();
  }
  state.counters["stall_ms"] = peor;
  state.counters["entradas"] = static_cast<double>(entradas);
}
BENCHMARK(soltar_carpeta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ffprobe_por_archivo(benchmark::State& state) {
  if (!preparar()) {
    state.SkipWithError("no tracks");
    return;
  }
  for (auto _ : state) {
    for (const auto& e : fs::directory_iterator(carpeta())) {
      if (e.path().extension() == ".mp3" || e.path().extension() == ".flac") {
        benchmark::DoNotOptimize(ov::duracion_ffprobe(e.path()));
      }
    }
  }
}
BENCHMARK(ffprobe_por_archivo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
