// The per-sample loops are written without branches so several samples run at once; the compiler may
// only run both sides of a selection when floating-point traps are known to be off (they always are).
#pragma GCC optimize("no-trapping-math")
// Eight-lane helpers are internal to this file: how such values would pass between libraries is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "estudio/processor/dsp_processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "estudio/processor/fast_math.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Machines with wider vectors run the same operations, eight lanes at a time, in the same order (no
// fused multiply-add: results do not depend on the machine).
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define OV_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define OV_WIDE_VECTORS
#endif

namespace ov {

std::array<AtomicF32, kMaxBands> DISP_LEVELS;
std::array<AtomicF32, kMaxBands> DISP_GRS;

DspParams dsp_params(const ProcessorConfig& cfg) { return static_cast<const DspParams&>(cfg); }

ProcessorConfig processor_config(const DspParams& p, std::string last_preset) {
  ProcessorConfig cfg;
  static_cast<DspParams&>(cfg) = p;
  cfg.last_preset = std::move(last_preset);
  return cfg;
}

namespace {

// The engine runs within the ranges of the window's controls: a file edited by hand (or damaged)
// can ask for anything, and a value that is not a number takes its default.
float limited(float v, float fallback, float lo, float hi) {
  return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

float limited_rate(std::uint32_t rate) { return rate >= 8000 && rate <= 192000 ? static_cast<float>(rate) : 48000.0f; }

std::size_t limited_band_count(std::uint64_t n) { return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 2, 6)); }

double split_request(const DspParams& p, std::size_t i) {
  const float f = p.crossover_freqs[i];
  return std::isfinite(f) ? f : DspParams{}.crossover_freqs[i];
}

float time_coef(float ms, float rate) { return ms > 0 ? std::exp(-1.0f / (ms * 0.001f * rate)) : 0.0f; }

void set_time_coefs(BandState& st, const BandConfig& b, float rate) {
  const BandConfig def;
  st.attack_coef = time_coef(limited(b.attack_ms, def.attack_ms, 0.1f, 200.0f), rate);
  st.release_coef = time_coef(limited(b.release_ms, def.release_ms, 10.0f, 2000.0f), rate);
}

float flush_tiny(float v) { return std::fabs(v) < 1e-30f ? 0.0f : v; }

// Subnormal floats make every operation on them many times slower; with the flag set they count as 0.
class FlushDenormals {
 public:
#if defined(__SSE__)
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

constexpr float kDbPerLog2 = 3.01029996f;   // 10·log10(2): power to dB
constexpr float kLog2PerDb = 0.166096405f;  // log2(10)/20: amplitude dB to log2
constexpr float kEnvelopeFloor = 1e-12f;

}  // namespace

DspProcessor::DspProcessor(const DspParams& p) {
  sample_rate_ = limited_rate(p.sample_rate);
  band_count_ = limited_band_count(p.num_bands);
  for (std::size_t i = 0; i + 1 < band_count_; ++i) crossovers_[i].design(split_request(p, i), sample_rate_);
  for (std::size_t k = 0; k < kMaxBands; ++k) set_time_coefs(band_states_[k], p.bands[k], sample_rate_);
  limiter_release_ = std::exp(-1.0f / (sample_rate_ * 0.2f));
  config_ = p;
  apply_limits(p);
  for (std::size_t k = 0; k < kMaxBands; ++k) band_states_[k].gain_db = lane_makeup_[k];
  limiter_gain_ = 1.0f;
}

void DspProcessor::apply_limits(const DspParams& p) {
  const DspParams def;
  const BandConfig defb;
  input_gain_db_ = limited(p.input_gain_db, def.input_gain_db, -12.0f, 12.0f);
  output_gain_db_ = limited(p.output_gain_db, def.output_gain_db, -12.0f, 12.0f);
  limiter_ceiling_ = std::pow(10.0f, limited(p.limiter_threshold, def.limiter_threshold, -6.0f, 0.0f) / 20.0f);
  for (std::size_t k = 0; k < kLanes; ++k) {
    const bool used = k < band_count_;
    const BandConfig& b = p.bands[std::min(k, kMaxBands - 1)];
    lane_compress_[k] = used && b.enabled ? -1 : 0;
    lane_clip_[k] = used && b.clip_enable ? -1 : 0;
    lane_threshold_[k] = limited(b.threshold_db, defb.threshold_db, -60.0f, 0.0f);
    lane_slope_[k] = 1.0f - 1.0f / limited(b.ratio, defb.ratio, 1.0f, 20.0f);
    lane_makeup_[k] = limited(b.makeup_db, defb.makeup_db, 0.0f, 24.0f);
    lane_clip_level_[k] = std::pow(10.0f, limited(b.clip_level_db, defb.clip_level_db, -12.0f, 0.0f) / 20.0f);
    lane_clip_inverse_[k] = 1.0f / lane_clip_level_[k];
    lane_attack_[k] = k < kMaxBands ? band_states_[k].attack_coef : 0.0f;
    lane_release_[k] = k < kMaxBands ? band_states_[k].release_coef : 0.0f;
  }
}

void DspProcessor::update_config(const DspParams& p) {
  const std::size_t old_splits = band_count_ - 1;
  band_count_ = limited_band_count(p.num_bands);
  for (std::size_t i = 0; i + 1 < band_count_; ++i) {
    const double wanted = split_request(p, i);
    // Restarting a split that did not move would click on air at every other change.
    if (i >= old_splits || crossovers_[i].frequency() != split_frequency(wanted, sample_rate_)) {
      crossovers_[i].design(wanted, sample_rate_);
    }
  }
  const float rate = limited_rate(p.sample_rate);
  for (std::size_t k = 0; k < kMaxBands; ++k) set_time_coefs(band_states_[k], p.bands[k], rate);
  config_ = p;
  apply_limits(p);
}

void DspProcessor::process_block(float* samples, std::size_t count) {
  if (!config_.enabled) return;
  const FlushDenormals ftz;
  const std::size_t frames = count / 2;
  const float gin = std::pow(10.0f, input_gain_db_ / 20.0f);
  const float gout = std::pow(10.0f, output_gain_db_ / 20.0f);
  for (std::size_t k = 0; k < kLanes; ++k) {
    envelope_[k] = k < kMaxBands ? band_states_[k].envelope : 0.0f;
    gain_[k] = k < kMaxBands ? band_states_[k].gain_db : 0.0f;
    level_sum_[k] = reduction_sum_[k] = 0.0f;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kChunk, frames - done);
    float* io = samples + 2 * done;
    split(io, n, gin);
    run_bands(n);
    limit(io, n, gout);
    done += n;
  }
  // A band whose compressor is off keeps its state as it was.
  for (std::size_t k = 0; k < kMaxBands; ++k) {
    if (lane_compress_[k] == 0) continue;
    band_states_[k].envelope = envelope_[k];
    band_states_[k].gain_db = gain_[k];
  }
  const float scale = frames > 0 ? 1.0f / static_cast<float>(frames) : 1.0f;
  for (std::size_t k = 0; k < band_count_; ++k) {
    DISP_LEVELS[k].store(std::clamp(level_sum_[k] * scale, 0.0f, 2.0f));
    DISP_GRS[k].store(std::clamp(reduction_sum_[k] * scale / 40.0f, 0.0f, 1.0f));
  }
  settle();
}

OV_WIDE_VECTORS void DspProcessor::split(const float* io, std::size_t n, float gin) {
  const std::size_t splits = band_count_ - 1;
  for (std::size_t i = 0; i < n; ++i) {
    float l = io[2 * i];
    float r = io[2 * i + 1];
    // One bad sample from a decoder must not poison the filters for the rest of the programme.
    l = std::isfinite(l) ? l * gin : 0.0f;
    r = std::isfinite(r) ? r * gin : 0.0f;
    Crossover::Stereo x{l, r};
    float* bl = band_l_[i];
    float* br = band_r_[i];
    for (std::size_t s = 0; s < splits; ++s) {
      Crossover::Stereo low;
      Crossover::Stereo high;
      crossovers_[s].process(x, low, high);
      bl[s] = static_cast<float>(low[0]);
      br[s] = static_cast<float>(low[1]);
      x = Crossover::Stereo{static_cast<float>(high[0]), static_cast<float>(high[1])};
    }
    bl[splits] = static_cast<float>(x[0]);
    br[splits] = static_cast<float>(x[1]);
    for (std::size_t k = splits + 1; k < kLanes; ++k) bl[k] = br[k] = 0.0f;
  }
}

namespace {

using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

F8 load8(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store8(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
F8 abs8(F8 v) {
  I8 bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

OV_WIDE_VECTORS void DspProcessor::run_bands(std::size_t n) {
  // The two smoothing recursions run one frame after another, all bands at once; the costly
  // conversions between them do not depend on each other and run over the whole pass.
  const F8 atk = load8(lane_attack_);
  const F8 rel = load8(lane_release_);
  F8 env = load8(envelope_);
  for (std::size_t i = 0; i < n; ++i) {
    const F8 l = load8(band_l_[i]);
    const F8 r = load8(band_r_[i]);
    const F8 p = l * l + r * r;
    const F8 c = env < p ? atk : rel;
    env = env * c + (1.0f - c) * p;
    store8(work_[i], env);
  }
  store8(envelope_, env);

  for (std::size_t i = 0; i < n; ++i) {
    float* w = work_[i];
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float level = kDbPerLog2 * fastmath::log2(w[k] + kEnvelopeFloor);
      const float reduction = lane_slope_[k] * (lane_threshold_[k] - level);
      w[k] = (level > lane_threshold_[k]) & (lane_compress_[k] != 0) ? reduction : 0.0f;
    }
  }

  const F8 makeup = load8(lane_makeup_);
  F8 gain = load8(gain_);
  F8 reductions = load8(reduction_sum_);
  for (std::size_t i = 0; i < n; ++i) {
    const F8 reduction = load8(work_[i]);
    reductions += abs8(reduction);
    const F8 target = reduction + makeup;
    const F8 c = target < gain ? atk : rel;
    gain = gain * c + (1.0f - c) * target;
    store8(work_[i], gain);
  }
  store8(gain_, gain);
  store8(reduction_sum_, reductions);

  for (std::size_t i = 0; i < n; ++i) {
    float* w = work_[i];
    float* bl = band_l_[i];
    float* br = band_r_[i];
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float m = fastmath::exp2(w[k] * kLog2PerDb);
      float l = lane_compress_[k] != 0 ? bl[k] * m : bl[k];
      float r = lane_compress_[k] != 0 ? br[k] * m : br[k];
      const float cl = lane_clip_level_[k] * fastmath::tanh(l * lane_clip_inverse_[k]);
      const float cr = lane_clip_level_[k] * fastmath::tanh(r * lane_clip_inverse_[k]);
      l = lane_clip_[k] != 0 ? cl : l;
      r = lane_clip_[k] != 0 ? cr : r;
      bl[k] = l;
      br[k] = r;
    }
  }

  F8 levels = load8(level_sum_);
  for (std::size_t i = 0; i < n; ++i) {
    const F8 l = load8(band_l_[i]);
    const F8 r = load8(band_r_[i]);
    levels += (abs8(l) + abs8(r)) * 0.5f;
    // Bands added lowest first; the unused lanes hold zeros.
    float sl = 0.0f;
    float sr = 0.0f;
    for (std::size_t k = 0; k < kLanes; ++k) {
      sl += l[k];
      sr += r[k];
    }
    sum_l_[i] = sl;
    sum_r_[i] = sr;
  }
  store8(level_sum_, levels);
}

void DspProcessor::limit(float* io, std::size_t n, float gout) {
  const float ceiling = limiter_ceiling_;
  const float rel = limiter_release_;
  float g = limiter_gain_;
  for (std::size_t i = 0; i < n; ++i) {
    const float sl = sum_l_[i];
    const float sr = sum_r_[i];
    const float peak = std::max(std::fabs(sl), std::fabs(sr));
    const float target = peak > ceiling ? ceiling / peak : 1.0f;
    g = g > target ? target : g * rel + target * (1.0f - rel);
    const float ol = sl * g * gout;
    const float orr = sr * g * gout;
    io[2 * i] = std::isfinite(ol) ? ol : 0.0f;
    io[2 * i + 1] = std::isfinite(orr) ? orr : 0.0f;
  }
  limiter_gain_ = g;
}

void DspProcessor::settle() {
  for (std::size_t i = 0; i + 1 < band_count_; ++i) crossovers_[i].settle();
  for (std::size_t k = 0; k < kMaxBands; ++k) {
    BandState& st = band_states_[k];
    st.envelope = std::isfinite(st.envelope) ? flush_tiny(st.envelope) : 0.0f;
    st.gain_db = std::isfinite(st.gain_db) ? flush_tiny(st.gain_db) : lane_makeup_[k];
  }
  if (!std::isfinite(limiter_gain_) || limiter_gain_ <= 0) limiter_gain_ = 1.0f;
}

}  // namespace ov
