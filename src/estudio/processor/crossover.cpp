/*
 * Turns a requested split frequency into low-pass and high-pass biquad coefficients and loads them
 * into the split's two cascaded stages. Every path limits the frequency first, so the coefficients
 * and the stored frequency agree. Settling runs between blocks and cleans only the memories, never
 * the coefficients.
 */
#include "estudio/processor/crossover.hpp"

#include <cmath>
#include <numbers>

namespace ov {
namespace {

struct Common {
  double c, alpha, a0;
};

// Limiting keeps w strictly between 0 and π, so its sine and alpha stay positive and dividing by
// a0 (above 1) is safe; at 48000 Hz the highest split is 23952 Hz.
Common common(double freq, double sample_rate) {
  const double fc = split_frequency(freq, sample_rate);
  const double w = 2.0 * std::numbers::pi * fc / sample_rate;
  const double s = std::sin(w);
  const double alpha = s / std::sqrt(2.0);
  return {std::cos(w), alpha, 1.0 + alpha};
}

double flush_tiny(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }

}  // namespace

double split_frequency(double freq, double sample_rate) {
  const double fmax = 0.499 * sample_rate;
  if (!(freq >= 1.0)) return 1.0;  // also a value that is not a number
  return freq > fmax ? fmax : freq;
}

// b0 + b1 + b2 equals 1 + a1 + a2, so a constant input passes at gain 1.
BiquadCoefs lowpass_coefs(double freq, double sample_rate) {
  const auto [c, alpha, a0] = common(freq, sample_rate);
  BiquadCoefs k;
  k.b0 = (1.0 - c) / 2.0 / a0;
  k.b1 = (1.0 - c) / a0;
  k.b2 = k.b0;
  k.a1 = -2.0 * c / a0;
  k.a2 = (1.0 - alpha) / a0;
  return k;
}

BiquadCoefs highpass_coefs(double freq, double sample_rate) {
  const auto [c, alpha, a0] = common(freq, sample_rate);
  BiquadCoefs k;
  k.b0 = (1.0 + c) / 2.0 / a0;
  k.b1 = -(1.0 + c) / a0;
  k.b2 = k.b0;
  k.a1 = -2.0 * c / a0;
  k.a2 = (1.0 - alpha) / a0;
  return k;
}

void Crossover::design(double freq, double sample_rate) {
  const BiquadCoefs lp = lowpass_coefs(freq, sample_rate);
  const BiquadCoefs hp = highpass_coefs(freq, sample_rate);
  Section s;
  s.b0 = Quad{lp.b0, lp.b0, hp.b0, hp.b0};
  s.b1 = Quad{lp.b1, lp.b1, hp.b1, hp.b1};
  s.b2 = Quad{lp.b2, lp.b2, hp.b2, hp.b2};
  s.a1 = Quad{lp.a1, lp.a1, hp.a1, hp.a1};
  s.a2 = Quad{lp.a2, lp.a2, hp.a2, hp.a2};
  // Both stages take the same fresh section, whose zeroed memories drop the old signal; hence
  // callers redesign only a split that moved.
  first_ = s;
  second_ = s;
  freq_ = split_frequency(freq, sample_rate);
}

void Crossover::settle() {
  bool finite = true;
  // Checked across all lanes before anything is written: one bad value clears both channels and
  // both stages together.
  each_memory([&finite](double v) { finite = finite && std::isfinite(v); });
  for (Section* s : {&first_, &second_}) {
    for (Quad* m : {&s->x1, &s->x2, &s->y1, &s->y2}) {
      // One bad value spreads through every later sample of the split: start it afresh.
      for (int lane = 0; lane < 4; ++lane) (*m)[lane] = finite ? flush_tiny((*m)[lane]) : 0.0;
    }
  }
}

}  // namespace ov
