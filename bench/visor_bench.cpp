// One refill of the schedule viewer (`visor::construir_filas`) over a generated station: 300 active entries
// spread over the 864 slot files, each its own audio file in one of the duration fixtures' formats; 20 folder
// entries whose folders hold 2,000 files each; grid files for every hour of the week. Target: under 100 ms warm.
// `compare-visor` beside this file times ffprobe over the same seed's distinct audio files and prints the ratio.
//
// The seed lives in OV_VISOR_SEED when set (made there when that folder holds none yet); otherwise in a temporary
// folder removed at exit. The seed's distinct audio files are listed, one a line, in `audio-distinto.txt`.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/process.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/visor_filas.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kEntradas = 300;
constexpr int kCarpetas = 20;
constexpr int kArchivosPorCarpeta = 2000;
constexpr int kItemsPorHora = 15;

struct Semilla {
  fs::path ruta;
  bool propia = false;
  ~Semilla() {
    std::error_code ec;
    if (propia) fs::remove_all(ruta, ec);
  }
};

void anexar(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::app | std::ios::binary) << texto;
}

// The slot file of the n-th of the 864 slots, kinds interleaved.
fs::path slot(const fs::path& datos, int n) {
  const int tipo = n % 3;
  const int resto = n / 3;
  return datos / std::string(ov::storage::kTipos[tipo]) / std::to_string(resto / 12) /
         (std::to_string(resto % 12 * 5) + ".com");
}

bool crear_semilla(const fs::path& raiz) {
  const fs::path fixtures = raiz / "fixtures";
  const fs::path script = fs::path(OV_SOURCE_DIR) / "tests" / "fixtures" / "make-duration-fixtures";
  auto r = ov::run_capture({"bash", script.string(), fixtures.string()}, {std::chrono::seconds(300), true});
  if (!r.ok() || r->exit_code != 0) return false;
  std::vector<fs::path> formatos;
  for (const auto& e : fs::directory_iterator(fixtures)) {
    if (e.is_regular_file()) formatos.push_back(e.path());
  }
  std::sort(formatos.begin(), formatos.end());
  if (formatos.empty()) return false;

  const fs::path datos = raiz / "data";
  const fs::path media = raiz / "media";
  fs::create_directories(media);
  std::ofstream distintos(raiz / "audio-distinto.txt");
  const std::string siempre = "|1234567|20000101|29991231\n";

  for (int i = 0; i < kEntradas; ++i) {
    const fs::path& formato = formatos[static_cast<std::size_t>(i) % formatos.size()];
    const fs::path archivo = media / fmt::format("pieza-{:03}{}", i, formato.extension().string());
    fs::create_hard_link(formato, archivo);
    distintos << archivo.string() << '\n';
    anexar(slot(datos, i * 864 / kEntradas), archivo.string() + siempre);
  }
  for (int c = 0; c < kCarpetas; ++c) {
    const fs::path carpeta = media / fmt::format("carpeta-{:02}", c);
    fs::create_directories(carpeta);
    for (int k = 0; k < kArchivosPorCarpeta; ++k) {
      const fs::path& formato = formatos[static_cast<std::size_t>(k + c) % formatos.size()];
      // Written in an order unlike path order, so the folder's listing order is not already sorted.
      const int n = (k * 7919) % kArchivosPorCarpeta;
      fs::create_hard_link(formato, carpeta / fmt::format("t-{:04}{}", n, formato.extension().string()));
    }
    if (const auto primero = ov::visor::primer_audio_de_carpeta(carpeta)) distintos << primero->string() << '\n';
    anexar(slot(datos, c * 43 + 1), carpeta.string() + "/*" + siempre);
  }
  for (int d = 1; d <= 7; ++d) {
    for (int h = 0; h < 24; ++h) {
      std::string items = "Hora\n";
      for (int k = 0; k < kItemsPorHora; ++k) items += (media / fmt::format("pieza-{:03}.mp3", k)).string() + "\n";
      anexar(datos / "parrilla" / std::to_string(d) / fmt::format("{}-{}.mus", h, h + 1), items);
    }
  }
  return true;
}

bool preparar(Semilla& s) {
  if (const char* env = std::getenv("OV_VISOR_SEED"); env != nullptr && *env != '\0') {
    s.ruta = env;
    fs::create_directories(s.ruta);
    return fs::exists(s.ruta / "data") || crear_semilla(s.ruta);
  }
  std::string tmpl = (fs::temp_directory_path() / "ov-visor-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  s.ruta = tmpl;
  s.propia = true;
  return crear_semilla(s.ruta);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Semilla semilla;
  if (!preparar(semilla)) {
    std::fprintf(stderr, "visor_bench: could not prepare the seed\n");
    return 1;
  }
  const fs::path datos = semilla.ruta / "data";
  const ov::CivilTime ahora = ov::make_civil(2026, 12, 13, 18, 30);
  const ov::visor::LectorDuracion lector = [](std::string_view t) { return ov::leer_duracion(t); };

  // Every seeded entry must be on screen, or the benchmark measures less than it claims.
  const auto filas = ov::visor::construir_filas(ahora, datos, lector);
  std::size_t entradas = 0;
  for (const auto& f : filas.superiores) entradas += f.peso == 400 ? 1 : 0;
  if (entradas != kEntradas + kCarpetas || !filas.errores.empty()) {
    std::fprintf(stderr, "visor_bench: the seed shows %zu entries, expected %d\n", entradas, kEntradas + kCarpetas);
    return 1;
  }

  benchmark::RegisterBenchmark("visor/construir_filas", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ov::visor::construir_filas(ahora, datos, lector));
    state.counters["rows"] = static_cast<double>(filas.superiores.size() + filas.inferiores.size());
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
