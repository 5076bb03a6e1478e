// Cost of the audio processor per second of programme: `process_block` over 1024-frame buffers, as a
// pipeline's probe runs it, with the default settings and with the heaviest built-in sound (six bands).
// The programme is raw interleaved stereo 32-bit float at 48 kHz from OV_PROCESSOR_PROGRAMME (made by
// bench/compare-processor with sox), else 120 s of tones and noise made here.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "estudio/processor/dsp_processor.hpp"

namespace {

constexpr double kRate = 48000;
constexpr std::size_t kBufferFrames = 1024;

std::vector<float> load_programme() {
  std::vector<float> s;
  if (const char* path = std::getenv("OV_PROCESSOR_PROGRAMME")) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.resize(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(s.size() * sizeof(float)),
              reinterpret_cast<char*>(s.data()));
    if (!s.empty()) return s;
  }
  const std::size_t frames = static_cast<std::size_t>(120 * kRate);
  s.resize(frames * 2);
  std::uint32_t state = 1;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double level = std::pow(10.0, (-18 + 15 * std::sin(2 * std::numbers::pi * 0.1 * t)) / 20);
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double tone = std::sin(2 * std::numbers::pi * 110 * t) + 0.5 * std::sin(2 * std::numbers::pi * 2500 * t);
    s[2 * f] = static_cast<float>(level * (0.6 * tone + 0.3 * noise));
    s[2 * f + 1] = static_cast<float>(level * (0.6 * tone - 0.3 * noise));
  }
  return s;
}

const std::vector<float>& programme() {
  static const std::vector<float> s = load_programme();
  return s;
}

ov::ProcessorConfig hard_bass() {
  ov::ProcessorConfig c;
  c.num_bands = 6;
  c.crossover_freqs = {80, 320, 1200, 4800, 12000};
  c.input_gain_db = -2;
  c.limiter_threshold = -0.2f;
  const float rows[6][6] = {{-16, 8, 3, 80, 12, -0.3f},   {-18, 6, 5, 100, 9, -0.3f}, {-20, 4, 4, 100, 4, -0.5f},
                            {-22, 3.5f, 3, 80, 3, -0.5f}, {-26, 3, 2, 60, 2, -1},     {-28, 2.5f, 2, 50, 1.5f, -1.5f}};
  for (std::size_t k = 0; k < 6; ++k) {
    auto& b = c.bands[k];
    b.threshold_db = rows[k][0], b.ratio = rows[k][1], b.attack_ms = rows[k][2];
    b.release_ms = rows[k][3], b.makeup_db = rows[k][4], b.clip_level_db = rows[k][5];
  }
  return c;
}

// Reports CPU milliseconds per second of audio as the counter "ms_per_s".
void run(benchmark::State& state, ov::ProcessorConfig cfg) {
  cfg.enabled = true;
  const std::vector<float>& prog = programme();
  std::vector<float> work(prog.size());
  auto dsp = std::make_unique<ov::DspProcessor>(cfg);
  for (auto _ : state) {
    std::copy(prog.begin(), prog.end(), work.begin());  // about 0.1 ms per audio second
    for (std::size_t at = 0; at < work.size(); at += kBufferFrames * 2) {
      dsp->process_block(work.data() + at, std::min(kBufferFrames * 2, work.size() - at));
    }
    benchmark::DoNotOptimize(work.data());
  }
  const double seconds = static_cast<double>(prog.size() / 2) / kRate;
  state.counters["ms_per_s"] =
      benchmark::Counter(seconds / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void process_block_defaults(benchmark::State& state) { run(state, ov::ProcessorConfig{}); }
void process_block_hard_bass(benchmark::State& state) { run(state, hard_bass()); }

BENCHMARK(process_block_defaults)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(process_block_hard_bass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(3);

}  // namespace
