/*
 * Computes the reference sound one stereo frame at a time and supplies the signal and settings the
 * tests feed to both sides. A frame passes input gain, then a chain of splits where each low side
 * becomes a band and the high side goes on, then each band's compressor and clipper, and finally
 * the sum, limiter and output gain. Filter, envelope and gain state persists between process()
 * calls, so blocks must come in order. The section design is public so that frequency responses
 * can be worked out from the same coefficients.
 */
#pragma once
// The processor's per-frame algorithm written plainly with the C library's maths, frame by frame and
// in the order the sound is specified: the engine's block-wise, approximated loops are held to it.
// Settings must lie within the ranges of the window's controls (the oracle limits nothing but the
// band count and the split frequencies).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "estudio/processor/processor_config.hpp"

namespace ovtest {

class OracleProcessor {
 public:
  explicit OracleProcessor(const ov::ProcessorConfig& c) : cfg_(c) {
    sr_ = static_cast<float>(c.sample_rate);
    bands_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(c.num_bands, 2, 6));
    for (std::size_t i = 0; i + 1 < bands_; ++i) splits_.push_back(make_split(c.crossover_freqs[i], sr_));
    for (std::size_t k = 0; k < 6; ++k) {
      // Starting at the makeup gain means a quiet beginning is already at its resting level, with
      // no fade-in.
      gain_[k] = c.bands[k].makeup_db;
      atk_[k] = coef(c.bands[k].attack_ms, sr_);
      rel_[k] = coef(c.bands[k].release_ms, sr_);
    }
    // Release time constant of 0.2 s: at 48 kHz exp(-1/9600), about 0.9999 per frame.
    lim_release_ = std::exp(-1.0f / (sr_ * 0.2f));
    ceiling_ = std::pow(10.0f, c.limiter_threshold / 20.0f);
  }

  void process(float* s, std::size_t count) {
    const std::size_t frames = count / 2;
    const float gin = std::pow(10.0f, cfg_.input_gain_db / 20.0f);
    const float gout = std::pow(10.0f, cfg_.output_gain_db / 20.0f);
    for (std::size_t f = 0; f < frames; ++f) {
      float bl[6];
      float br[6];
      double xl = s[2 * f] * gin;
      double xr = s[2 * f + 1] * gin;
      for (std::size_t i = 0; i < splits_.size(); ++i) {
        Split& sp = splits_[i];
        // Both low sides must be taken before xl and xr are overwritten with the high sides below.
        // Filters run in double, while each band and the signal handed on are rounded to float.
        bl[i] = static_cast<float>(sp.lp2l.step(sp.lp1l.step(xl)));
        br[i] = static_cast<float>(sp.lp2r.step(sp.lp1r.step(xr)));
        xl = static_cast<float>(sp.hp2l.step(sp.hp1l.step(xl)));
        xr = static_cast<float>(sp.hp2r.step(sp.hp1r.step(xr)));
      }
      bl[bands_ - 1] = static_cast<float>(xl);
      br[bands_ - 1] = static_cast<float>(xr);
      float sum_l = 0;
      float sum_r = 0;
      for (std::size_t k = 0; k < bands_; ++k) {
        const ov::BandConfig& b = cfg_.bands[k];
        float l = bl[k];
        float r = br[k];
        if (b.enabled) {
          // Power of both channels together, so one gain serves left and right and the stereo
          // image does not shift.
          const float p = l * l + r * r;
          const float c = env_[k] < p ? atk_[k] : rel_[k];
          env_[k] = env_[k] * c + (1 - c) * p;
          // The small term puts the floor at -120 dB and keeps the logarithm finite in silence.
          const float level = 10 * std::log10(env_[k] + 1e-12f);
          // With threshold -16, ratio 8 and level -8 this gives (1 - 1/8) · (-8) = -7 dB; a makeup
          // of 12 then makes the target +5 dB.
          const float red = level > b.threshold_db ? (1 - 1 / b.ratio) * (b.threshold_db - level) : 0.0f;
          const float target = red + b.makeup_db;
          // Falling gain uses the attack time and rising gain the release time, a second smoothing
          // after that of the envelope.
          const float c2 = target < gain_[k] ? atk_[k] : rel_[k];
          gain_[k] = gain_[k] * c2 + (1 - c2) * target;
          const float m = std::pow(10.0f, gain_[k] / 20);
          l *= m;
          r *= m;
        }
        if (b.clip_enable) {
          const float lvl = std::pow(10.0f, b.clip_level_db / 20);
          // Bends peaks smoothly so that they stay within lvl, while samples far below it pass
          // almost unchanged.
          l = lvl * std::tanh(l / lvl);
          r = lvl * std::tanh(r / lvl);
        }
        sum_l += l;
        sum_r += r;
      }
      const float peak = std::max(std::fabs(sum_l), std::fabs(sum_r));
      const float target = peak > ceiling_ ? ceiling_ / peak : 1.0f;
      // Drops to the target in the same frame, so no frame exceeds the ceiling, and recovers
      // gradually without passing the target. With a ceiling of 0.5, a peak of 2 sets the gain to
      // 0.25.
      lim_gain_ = lim_gain_ > target ? target : lim_gain_ * lim_release_ + target * (1 - lim_release_);
      s[2 * f] = sum_l * lim_gain_ * gout;
      s[2 * f + 1] = sum_r * lim_gain_ * gout;
    }
  }

  // The analytic response of one split's low (or high) side: two identical Butterworth sections.
  struct Bq {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      // The older value must be moved on before the newer one replaces it.
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  static Bq section(double f, double sr, bool high) {
    // The upper limit keeps the corner below half the sample rate, where the design would break
    // down.
    const double fc = std::clamp(f, 1.0, 0.499 * sr);
    const double w = 2 * std::numbers::pi * fc / sr;
    const double c = std::cos(w);
    // This is sin(w) / 2Q with Q = 1/√2, the Butterworth case. For f = sr/4, cos is 0 and a0 about
    // 1.707, giving a low side of b0 ≈ 0.293, b1 ≈ 0.586, a1 = 0 and a2 ≈ 0.172.
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    if (high) return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
  }

 private:
  struct Split {
    Bq lp1l, lp2l, hp1l, hp2l, lp1r, lp2r, hp1r, hp2r;
  };
  static Split make_split(double f, double sr) {
    const Bq lp = section(f, sr, false);
    const Bq hp = section(f, sr, true);
    // The order follows Split's fields: four sections for the left channel, then four for the
    // right, each a copy with its own zeroed memory.
    return {lp, lp, hp, hp, lp, lp, hp, hp};
  }
  // Share of the old value kept per frame. 0 ms gives 0, so the value follows at once; 3 ms at 48
  // kHz gives exp(-1/144), about 0.993.
  static float coef(float ms, float r) { return ms == 0 ? 0.0f : std::exp(-1.0f / (ms * 0.001f * r)); }

  ov::ProcessorConfig cfg_;
  float sr_;
  std::size_t bands_;
  std::vector<Split> splits_;
  float env_[6] = {};
  float gain_[6] = {};
  float atk_[6] = {};
  float rel_[6] = {};
  float lim_gain_ = 1;
  float lim_release_;
  float ceiling_;
};

// Stereo programme-like test signal at 48 kHz: tones across the bands under a slowly swelling level
// (about -40 to +3 dBFS) with some noise, the channels apart.
inline std::vector<float> programme(double seconds, unsigned seed = 1) {
  const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> s(frames * 2);
  std::uint32_t state = seed * 2654435761u + 1;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and map to -1 up to just below 1. The generator wraps in
    // 32 bits, so a seed gives the same noise on each run.
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  };
  const double tones[] = {55, 180, 700, 3100, 8000, 15000};
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / 48000;
    // Swings by 21.5 dB around -18.5 dB, starting in the middle and rising.
    const double level = std::pow(10.0, (-18.5 + 21.5 * std::sin(2 * std::numbers::pi * 0.13 * t)) / 20);
    double l = 0;
    double r = 0;
    for (std::size_t i = 0; i < 6; ++i) {
      l += std::sin(2 * std::numbers::pi * tones[i] * t + static_cast<double>(i)) / 6;
      // The right tones are 1 % higher, 55.55 Hz against 55, so the channels drift in and out of
      // phase.
      r += std::sin(2 * std::numbers::pi * tones[i] * 1.01 * t) / 6;
    }
    s[2 * f] = static_cast<float>(level * (l + 0.2 * noise()));
    s[2 * f + 1] = static_cast<float>(level * (r + 0.2 * noise()));
  }
  return s;
}

// The HARD BASS sound: six bands, low splits, heavy bass compression.
inline ov::ProcessorConfig hard_bass() {
  ov::ProcessorConfig c;
  c.enabled = true;
  c.num_bands = 6;
  c.crossover_freqs = {80, 320, 1200, 4800, 12000};
  c.input_gain_db = -2;
  c.limiter_threshold = -0.2f;
  // One row per band, lowest first; the columns are read in the order of the assignments below.
  const float rows[6][6] = {{-16, 8, 3, 80, 12, -0.3f},   {-18, 6, 5, 100, 9, -0.3f}, {-20, 4, 4, 100, 4, -0.5f},
                            {-22, 3.5f, 3, 80, 3, -0.5f}, {-26, 3, 2, 60, 2, -1},     {-28, 2.5f, 2, 50, 1.5f, -1.5f}};
  for (std::size_t k = 0; k < 6; ++k) {
    ov::BandConfig& b = c.bands[k];
    b.threshold_db = rows[k][0];
    b.ratio = rows[k][1];
    b.attack_ms = rows[k][2];
    b.release_ms = rows[k][3];
    b.makeup_db = rows[k][4];
    b.clip_level_db = rows[k][5];
  }
  return c;
}

}  // namespace ovtest
