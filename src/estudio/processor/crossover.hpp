#pragma once
// One split of the multiband processor: a 4th-order Linkwitz-Riley pair (two cascaded Butterworth
// sections per side) for both channels. Coefficients are computed in 64-bit and the filters run in
// 64-bit, both channels and both sides at once.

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
    Quad y{in[0], in[1], in[0], in[1]};
    first_.step(y);
    second_.step(y);
    low = Stereo{y[0], y[1]};
    high = Stereo{y[2], y[3]};
  }

  // Memories that are not numbers send the split back to zero memories; tiny ones become exactly
  // zero (no subnormal maths).
  void settle();
  // For checks: calls `f` with every memory.
  template <class F>
  void each_memory(F&& f) const {
    for (const Section* s : {&first_, &second_}) {
      for (int lane = 0; lane < 4; ++lane) {
        f(s->x1[lane]);
        f(s->x2[lane]);
        f(s->y1[lane]);
        f(s->y2[lane]);
      }
    }
  }

 private:
  // The low-pass and high-pass sections of one stage side by side: lanes low left, low right, high
  // left, high right.
  using Quad = double __attribute__((vector_size(32)));
  struct Section {
    Quad b0{}, b1{}, b2{}, a1{}, a2{};
    Quad x1{}, x2{}, y1{}, y2{};
    // In place, so no wide value passes by value between functions (its calling convention differs
    // between machines).
    void step(Quad& v) {
      const Quad x = v;
      // The new input joins last: each split waits on the one below it within a frame, and this
      // keeps that wait to one multiply and one add per section.
      const Quad y = (b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) + b0 * x;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      v = y;
    }
  };

  Section first_, second_;
  double freq_ = 0;
};

}  // namespace ov
