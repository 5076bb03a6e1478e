// The music finder's search over a generated tree of 200 000 paths (2 000 folders, mixed extensions) in
// `$OV_SEARCH_HOME/Musica`, indexed by the updatedb adapter into `$OV_SEARCH_HOME/.ovtv/data/locatedb`:
// "locate/<query>" runs `search_files` through `locate` and the index, "walk/<query>" with no `locate` on PATH.
// The query "zeta" has 1 000 hits, "omega" 30 000. `compare-search` beside this file times plocate and find on
// the same tree and index in the same run and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovpautaje/updatedb.hpp"
#include "rastreo/busqueda.hpp"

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
        const char* ext = (k % 200 == 0 || k % 20 < 3) ? "mp3" : kExtensions[k % 8];
        std::ofstream(folder / (name + "." + ext));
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

BENCHMARK_CAPTURE(BM_locate, zeta, "zeta")->Name("locate/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate, omega, "omega")->Name("locate/omega")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_walk, zeta, "zeta")->Name("walk/zeta")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_walk, omega, "omega")->Name("walk/omega")->Unit(benchmark::kMillisecond);

}  // namespace
