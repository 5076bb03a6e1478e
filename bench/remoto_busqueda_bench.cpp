// The remote-control server's music search and folder listing over a generated tree of 50 000 files (500
// folders of 100, mixed extensions) in `$OV_BUSQUEDA_HOME/Musica`, indexed into `$OV_BUSQUEDA_HOME/locatedb`:
// "indice/<q>" searches through `locate` and the index, "recorrido/<q>" walks the tree (no index), and
// "listar/5000" lists a folder of 5 000 sub-folders. The query "zeta" has 250 hits, "omega" 7 500.
// `compare-busqueda` beside this file times `locate | sort` and `find` on the same index and tree in the same
// run and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "estudio/servidor/listado.hpp"
#include "ovpautaje/updatedb.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kCarpetas = 500;
constexpr int kPorCarpeta = 100;
constexpr int kSubcarpetas = 5000;

fs::path hogar() {
  const char* env = std::getenv("OV_BUSQUEDA_HOME");
  return env != nullptr ? fs::path(env) : fs::temp_directory_path() / "ov-remoto-busqueda-bench";
}

// Builds the trees and the index once per run; trees made by an earlier run are kept.
void preparar() {
  static bool hecho = false;
  if (hecho) return;
  hecho = true;
  const fs::path h = hogar();
  const fs::path marca = h / ".arbol-completo";
  if (!fs::exists(marca)) {
    static const char* kExt[] = {"mp3", "flac", "txt", "wav", "jpg", "ogg", "m4a", "nfo"};
    for (int d = 0; d < kCarpetas; ++d) {
      const fs::path carpeta = h / "Musica" / ("artista " + std::to_string(d / 20)) / ("disco " + std::to_string(d));
      fs::create_directories(carpeta);
      for (int f = 0; f < kPorCarpeta; ++f) {
        const int k = d * kPorCarpeta + f;
        std::string nombre = "tema " + std::to_string(k);
        if (k % 200 == 0) nombre += " zeta";
        if (k % 20 < 3) nombre += " omega";
        const char* ext = (k % 200 == 0 || k % 20 < 3) ? "mp3" : kExt[k % 8];
        std::ofstream(carpeta / (nombre + "." + ext));
      }
    }
    for (int d = 0; d < kSubcarpetas; ++d) fs::create_directories(h / "Ancha" / ("carpeta " + std::to_string(d)));
    std::ofstream(marca) << "ok\n";
  }
  if (auto st = ov::actualizar_indice(h / "locatedb", h / "Musica"); !st) {
    std::fprintf(stderr, "remoto_busqueda_bench: %s\n", st.error().c_str());
    std::exit(1);
  }
}

void BM_indice(benchmark::State& state, const char* q) {
  preparar();
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto r = servidor::buscar_audio(q, std::nullopt, hogar() / "locatedb");
    hits = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_recorrido(benchmark::State& state, const char* q) {
  preparar();
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto r = servidor::buscar_audio(q, (hogar() / "Musica").string(), hogar() / "sin-indice");
    hits = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_listar(benchmark::State& state) {
  preparar();
  const std::string ruta = (hogar() / "Ancha").string();
  for (auto _ : state) {
    auto r = servidor::listar_directorio(ruta);
    benchmark::DoNotOptimize(&r);
  }
}

BENCHMARK_CAPTURE(BM_indice, zeta, "zeta")->Name("indice/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_indice, omega, "omega")->Name("indice/omega")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_recorrido, zeta, "zeta")->Name("recorrido/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_recorrido, omega, "omega")->Name("recorrido/omega")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_listar)->Name("listar/5000")->Unit(benchmark::kMillisecond);

}  // namespace
