#pragma once
// Branch-free float approximations for the processor's per-sample loops, written so the compiler can
// run several samples at once. Relative error about 2e-7 (log2: absolute 2e-7), far below what a
// listener or a level meter can tell, and several times cheaper than the library calls.

#include <bit>
#include <cstdint>

namespace ov::fastmath {

// log2(x) for a normal positive x.
inline float log2(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xffu) - 127);
  float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);  // 1 <= m < 2
  // Centre the mantissa on 1 so the series below converges fast: √½ <= m < √2.
  const bool high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  e = high ? e + 1.0f : e;
  // ln m = 2·atanh(t), t = (m - 1)/(m + 1), |t| < 0.172.
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  const float p = 2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198583f + t2 * 0.320598898f)));
  return e + t * p;
}

// 2^y, for y limited to -126..126 (results stay normal floats).
inline float exp2(float y) {
  y = y < -126.0f ? -126.0f : (y > 126.0f ? 126.0f : y);
  // Round to nearest by the float adder itself: 1.5·2^23 pushes the fraction out of the mantissa.
  const float n = (y + 12582912.0f) - 12582912.0f;
  const float f = y - n;  // -0.5 <= f <= 0.5
  const float p =
      1.0f + f * (0.693147181f +
                  f * (0.240226507f +
                       f * (0.0555041087f +
                            f * (0.00961812911f + f * (0.00133335581f + f * (1.54035304e-4f + f * 1.52527338e-5f))))));
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23);
  return p * scale;
}

inline float pow10(float y) { return exp2(y * 3.32192809f); }  // 10^y

inline float tanh(float x) {
  // tanh(9) is 1 within a float's precision; the limit keeps e^2x finite.
  const float xc = x < -9.0f ? -9.0f : (x > 9.0f ? 9.0f : x);
  const float e = exp2(xc * 2.88539008f);  // e^(2x)
  const float wide = (e - 1.0f) / (e + 1.0f);
  // Near zero e - 1 loses the digits of x: the series keeps quiet signals clean.
  const float x2 = x * x;
  const float narrow = x * (1.0f + x2 * (-0.333333343f + x2 * (0.133333340f + x2 * -0.0539682544f)));
  return (x2 < 0.01f) ? narrow : wide;
}

}  // namespace ov::fastmath
