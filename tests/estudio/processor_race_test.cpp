// Probe threads racing one publisher: whatever the interleaving, every pipeline ends on the last
// settings and nothing is read half-written. Also built alone under ThreadSanitizer by `make check`.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "estudio/processor/processor_hooks.hpp"

namespace {

TEST(ProcessorRace, ProbesRacingOnePublisherAllEndOnTheLastSettings) {
  {
    std::lock_guard lock(ov::PROC_DSP().mutex);
    ov::PROC_DSP().dsp = ov::nuevo_shared_dsp(ov::ProcessorConfig{});
  }
  constexpr int kProbes = 4;
  constexpr int kChanges = 300;
  std::vector<ov::DspProbeData> probes;
  for (int i = 0; i < kProbes; ++i) {
    probes.push_back({ov::nuevo_shared_dsp(ov::ProcessorConfig{}), ov::PROC_CFG_VER.load()});
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kProbes; ++i) {
    threads.emplace_back([&stop, &data = probes[static_cast<std::size_t>(i)], i] {
      std::vector<float> block(256, 0.01f * static_cast<float>(i + 1));
      while (!stop.load()) ov::run_dsp_probe(data, block.data(), block.size());
    });
  }
  ov::DspParams last;
  for (int n = 0; n < kChanges; ++n) {
    last = ov::DspParams{};
    last.num_bands = 2 + static_cast<std::uint64_t>(n % 5);
    last.crossover_freqs[0] = 100.0f + static_cast<float>(n);
    for (auto& b : last.bands) b.threshold_db = -static_cast<float>(n % 60);
    if (!ov::offer_processor_params(last)) {
      while (!ov::retry_processor_hand_over()) std::this_thread::yield();
    }
  }
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<float> block(64, 0.1f);
  for (auto& data : probes) {
    ov::run_dsp_probe(data, block.data(), block.size());  // the next buffer of each pipeline
    EXPECT_EQ(data.seen_cfg_ver, ov::PROC_CFG_VER.load());
    ov::DspParams got = data.dsp->dsp.config();
    got.enabled = last.enabled;  // the probe switches its own processor on
    EXPECT_EQ(got, last);
  }
}

}  // namespace
