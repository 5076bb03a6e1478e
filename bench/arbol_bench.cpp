// The folder pane's listings: the playable files of a folder of 20,000 files (ten extensions, 16,000 playable)
// and the subfolders of a folder of 5,000, each holding one folder. The seed is made in OV_ARBOL_SEED when set
// (so bench/compare-arbol can time its peer on the same folders), else in a temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovpautaje/arbol_carpetas.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kExtensiones[] = {"mp3", "wav", "ogg", "aac", "m4a", "flac", "ondivo", "txt", "jpg", "nfo"};

const fs::path& semilla() {
  static const fs::path raiz = [] {
    fs::path r;
    if (const char* s = std::getenv("OV_ARBOL_SEED")) {
      r = s;
    } else {
      r = fs::temp_directory_path() / ("ov-arbol-bench-" + std::to_string(::getpid()));
    }
    const fs::path archivos = r / "archivos";
    const fs::path carpetas = r / "carpetas";
    if (!fs::exists(archivos)) {
      fs::create_directories(archivos);
      // 16,000 over the seven playable extensions, 4,000 over the other three.
      for (int i = 0; i < 20000; ++i) {
        const char* ext = i < 16000 ? kExtensiones[i % 7] : kExtensiones[7 + i % 3];
        std::ofstream(archivos / ("pista-" + std::to_string(i) + "." + ext));
      }
    }
    if (!fs::exists(carpetas)) {
      for (int i = 0; i < 5000; ++i) fs::create_directories(carpetas / ("c-" + std::to_string(i)) / "dentro");
    }
    return r;
  }();
  return raiz;
}

void listar_archivos(benchmark::State& state) {
  const fs::path dir = semilla() / "archivos";
  for (auto _ : state) {
    auto r = ov::arbol::listar_archivos(dir);
    if (!r || r->size() != 16000) state.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(r);
  }
}

void listar_subcarpetas(benchmark::State& state) {
  const fs::path dir = semilla() / "carpetas";
  for (auto _ : state) {
    auto r = ov::arbol::listar_subcarpetas(dir);
    if (!r || r->size() != 5000) state.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(listar_archivos)->Name("arbol/listar_archivos")->Unit(benchmark::kMillisecond);
BENCHMARK(listar_subcarpetas)->Name("arbol/listar_subcarpetas")->Unit(benchmark::kMillisecond);
