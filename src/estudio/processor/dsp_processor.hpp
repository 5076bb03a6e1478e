#pragma once
// The audio processor proper: a 2..6-band compressor with a soft clipper per band, the sum of the
// bands and a peak limiter, in place on interleaved stereo 32-bit float samples.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "estudio/processor/crossover.hpp"
#include "estudio/processor/processor_config.hpp"

namespace ov {

static_assert(std::is_trivially_copyable_v<DspParams>);

DspParams dsp_params(const ProcessorConfig& cfg);
// The settings record for `p`, with a preset name.
ProcessorConfig processor_config(const DspParams& p, std::string last_preset);

// A float in an atomic word: relaxed stores and loads only (meters).
class AtomicF32 {
 public:
  void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint32_t> bits_{0};
};

// Written by every running processor after each block (last writer wins), read by the window.
// Index = band, 0 = lowest. Levels: mean absolute amplitude, 0..2; reductions: mean static reduction
// / 40 dB, 0..1.
extern std::array<AtomicF32, kMaxBands> DISP_LEVELS;
extern std::array<AtomicF32, kMaxBands> DISP_GRS;

struct BandState {
  float envelope = 0;  // smoothed power
  float gain_db = 0;   // smoothed gain
  float attack_coef = 0;
  float release_coef = 0;
};

class DspProcessor {
 public:
  explicit DspProcessor(const DspParams& p);
  explicit DspProcessor(const ProcessorConfig& cfg) : DspProcessor(dsp_params(cfg)) {}

  // thread: the one holding this processor's lock (a streaming thread for a pipeline's own
  // processor). Never allocates, locks, logs or touches a file. `count` floats; an odd last one is
  // left as it is. Does nothing while the settings say "enabled" false.
  void process_block(float* samples, std::size_t count);

  // Moves to new settings without allocating. Band gains, envelopes and the limiter gain carry over;
  // only splits whose frequency changed, or that are new, restart from zero memories.
  void update_config(const DspParams& p);
  void update_config(const ProcessorConfig& cfg) { update_config(dsp_params(cfg)); }

  // The settings as given (not limited).
  const DspParams& config() const { return config_; }
  void set_enabled(bool on) { config_.enabled = on; }

  std::size_t band_count() const { return band_count_; }
  float sample_rate() const { return sample_rate_; }
  const BandState& band_state(std::size_t k) const { return band_states_[k]; }
  float limiter_gain() const { return limiter_gain_; }
  const Crossover& crossover(std::size_t i) const { return crossovers_[i]; }

  // For checks: calls `f` with every value of the running state.
  template <class F>
  void each_state(F&& f) const {
    for (std::size_t i = 0; i + 1 < band_count_; ++i) crossovers_[i].each_memory(f);
    for (const BandState& b : band_states_) {
      f(b.envelope);
      f(b.gain_db);
    }
    f(limiter_gain_);
  }

 private:
  static constexpr std::size_t kChunk = 256;  // frames worked on per pass

  static constexpr std::size_t kLanes = 8;  // bands side by side, the last lanes unused

  void apply_limits(const DspParams& p);
  void split(const float* io, std::size_t n, float gin);
  void run_bands(std::size_t n);
  void limit(float* io, std::size_t n, float gout);
  void settle();

  DspParams config_;
  float input_gain_db_ = 0;
  float output_gain_db_ = 0;
  std::size_t band_count_ = 2;
  float sample_rate_ = 48000;
  std::array<Crossover, kMaxSplits> crossovers_{};  // the first band_count - 1 are in use
  std::array<BandState, kMaxBands> band_states_{};
  float limiter_gain_ = 1;
  float limiter_release_ = 0;
  float limiter_ceiling_ = 1;

  // Each band's settings as the loop runs them (limited, converted once per change), one lane a band.
  alignas(32) std::int32_t lane_compress_[kLanes] = {};  // -1 on, 0 off (and for lanes beyond the bands)
  alignas(32) std::int32_t lane_clip_[kLanes] = {};
  alignas(32) float lane_threshold_[kLanes] = {};
  alignas(32) float lane_slope_[kLanes] = {};  // 1 - 1/ratio
  alignas(32) float lane_makeup_[kLanes] = {};
  alignas(32) float lane_attack_[kLanes] = {};
  alignas(32) float lane_release_[kLanes] = {};
  alignas(32) float lane_clip_level_[kLanes] = {};
  alignas(32) float lane_clip_inverse_[kLanes] = {};

  // State and work space of one block, allocated with the processor: frame-major, one lane a band.
  alignas(32) float envelope_[kLanes] = {};
  alignas(32) float gain_[kLanes] = {};
  alignas(32) float level_sum_[kLanes] = {};
  alignas(32) float reduction_sum_[kLanes] = {};
  alignas(32) float band_l_[kChunk][kLanes];
  alignas(32) float band_r_[kChunk][kLanes];
  alignas(32) float work_[kChunk][kLanes];
  alignas(32) float sum_l_[kChunk];
  alignas(32) float sum_r_[kChunk];
};

}  // namespace ov
