// How long `leer_duracion` takes per file over the duration fixture set, one benchmark per file named
// "leer_duracion/<file>", beside the in-process peer "libavformat/<file>" (`avformat_open_input` and
// `avformat_find_stream_info` on the same file, as a program that asks FFmpeg for a length does). Targets: at
// least 10 times faster per file than libavformat, and 100 times faster than running ffprobe on the same file;
// `compare-durations` beside this file runs them on one set and prints them side by side.
//
// The files come from the folder in OV_DURATION_FIXTURES when it is set (so the comparison script and this
// program measure the same bytes); otherwise tests/fixtures/make-duration-fixtures makes them in a temporary
// folder that is removed at exit.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/process.hpp"
#include "ovpautaje/duracion_audio.hpp"

namespace {

namespace fs = std::filesystem;

struct Carpeta {
  fs::path ruta;
  bool propia = false;
  ~Carpeta() {
    std::error_code ec;
    if (propia) fs::remove_all(ruta, ec);
  }
};

bool preparar(Carpeta& c) {
  if (const char* env = std::getenv("OV_DURATION_FIXTURES"); env != nullptr && *env != '\0') {
    c.ruta = env;
    return fs::is_directory(c.ruta);
  }
  std::string tmpl = (fs::temp_directory_path() / "ov-duracion-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  c.ruta = tmpl;
  c.propia = true;
  const fs::path script =
      fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "make-duration-fixtures";
  auto r = ov::run_capture({"bash", script.string(), c.ruta.string()}, {std::chrono::seconds(180), true});
  return r.ok() && r->exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Carpeta carpeta;
  if (!preparar(carpeta)) {
    std::fprintf(stderr, "duracion_audio_bench: could not prepare the fixture folder\n");
    return 1;
  }
  std::vector<fs::path> archivos;
  for (const auto& e : fs::directory_iterator(carpeta.ruta)) {
    if (e.is_regular_file()) archivos.push_back(e.path());
  }
  std::sort(archivos.begin(), archivos.end());
  for (const fs::path& p : archivos) {
    benchmark::RegisterBenchmark(("leer_duracion/" + p.filename().string()).c_str(), [texto = p.string()](
                                                                                         benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(ov::leer_duracion(texto));
    })->Unit(benchmark::kMicrosecond);
  }
  for (const fs::path& p : archivos) {
    benchmark::RegisterBenchmark(("libavformat/" + p.filename().string()).c_str(), [texto = p.string()](
                                                                                       benchmark::State& state) {
      for (auto _ : state) {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, texto.c_str(), nullptr, nullptr) != 0) {
          state.SkipWithError("avformat_open_input failed");
          break;
        }
        avformat_find_stream_info(ctx, nullptr);
        benchmark::DoNotOptimize(ctx->duration);
        avformat_close_input(&ctx);
      }
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("leer_duracion_all_files", [&archivos](benchmark::State& state) {
    for (auto _ : state) {
      for (const fs::path& p : archivos) {
        benchmark::DoNotOptimize(ov::leer_duracion(p.string()));
      }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(archivos.size()));
  })->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
