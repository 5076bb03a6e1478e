// Restoring a settings backup of a large station: 20 000 small slot files in one archive, restored into an
// empty folder each run (bench/compare-respaldo runs `unzip` on the same archive and prints the ratio).
// OV_RESPALDO_ZIP names the archive; without it the benchmark builds one with our own backup writer.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/files.hpp"
#include "estudio/core/backup.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;

fs::path temporary_folder() {
  std::string pattern = (fs::temp_directory_path() / "ov-bench-respaldo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// 20 000 slot files of a realistic size over the 24 hour folders of each schedule kind.
fs::path build_archive(const fs::path& work) {
  const fs::path station = work / "station";
  const char* kinds[] = {"comerciales", "eventos", "eventos-espera"};
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder = station / ".ovtv/data" / kinds[i % 3] / std::to_string((i / 3) % 24);
    fs::create_directories(folder);
    std::string line = "/home/radio/Ondivo/cuñas/cliente-" + std::to_string(i) + ".mp3|1234567|20260101|20261231\n";
    if (!ov::write_file_atomic(folder / (std::to_string(i) + ".com"), line + line)) std::abort();
  }
  const fs::path archive = work / "respaldo.zip";
  auto made = ov::create_backup_zip(archive, station);
  if (!made || *made != static_cast<size_t>(kFiles)) std::abort();
  return archive;
}

void restore_archive(benchmark::State& state) {
  const fs::path work = temporary_folder();
  const char* given = std::getenv("OV_RESPALDO_ZIP");
  const fs::path archive = given != nullptr ? fs::path(given) : build_archive(work);
  int run = 0;
  size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = work / ("dest-" + std::to_string(run++));
    fs::create_directories(dest);
    state.ResumeTiming();
    auto restored = ov::restore_backup_zip(archive, dest);
    if (!restored) state.SkipWithError(restored.error().c_str());
    files = restored ? *restored : 0;
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
  fs::remove_all(work);
}

BENCHMARK(restore_archive)->Name("respaldo/restaurar")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
