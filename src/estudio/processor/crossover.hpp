#pragma once
// One split of the multiband processor: a 4th-order Linkwitz-Riley pair (two cascaded Butterworth
// sections per side) for both channels. Coefficients are computed in 64-bit and the filters run in
// 64-bit, the two channels side by side.

#include <initializer_list>

namespace ov {

// Coefficients already divided by a0.
struct BiquadCoefs {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The split frequency a requested one acts as: limited to 1 Hz .. 0.499 × rate (a value that is not a
// number acts as 1 Hz).
double split_frequency(double freq, double sample_rate);

// Butterworth (Q = 1/√2) low-pass and high-pass sections at `freq` (limited as above).
BiquadCoefs lowpass_coefs(double freq, double sample_rate);
BiquadCoefs highpass_coefs(double freq, double sample_rate);

class Crossover {
 public:
  using Stereo = double __attribute__((vector_size(16)));  // left, right

  // Coefficients for `freq` at `sample_rate`; every memory back to 0.
  void design(double freq, double sample_rate);
  // The frequency it was designed for, after limiting.
  double frequency() const { return freq_; }

  // One frame of both channels (direct form I): `low` and `high` of the input.
  void process(Stereo in, Stereo& low, Stereo& high) {
    low = lp2_.step(lp1_.step(in));
    high = hp2_.step(hp1_.step(in));
  }

  // Memories that are not numbers go back to zero, tiny ones to exactly zero (no subnormal maths).
  void settle();
  // For checks: calls `f` with every memory.
  template <class F>
  void each_memory(F&& f) const {
    for (const Section* s : {&lp1_, &lp2_, &hp1_, &hp2_}) {
      for (int ch = 0; ch < 2; ++ch) {
        f(s->x1[ch]);
        f(s->x2[ch]);
        f(s->y1[ch]);
        f(s->y2[ch]);
      }
    }
  }

 private:
  struct Section {
    BiquadCoefs c;
    Stereo x1{}, x2{}, y1{}, y2{};
    Stereo step(Stereo x) {
      // The new input joins last: each split waits on the one below it within a frame, and this
      // keeps that wait to one multiply and one add per section.
      const Stereo y = (c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2) + c.b0 * x;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
    void settle();
  };

  Section lp1_, lp2_, hp1_, hp2_;
  double freq_ = 0;
};

}  // namespace ov
