/*
 * Exercises the block-wise audio engine and its fast maths by comparing them with independent
 * references: the C library, the per-frame oracle, an analytic filter sum and known levels.
 * Signals are interleaved stereo floats at 48 kHz, which run() feeds through a DspProcessor in
 * place, so a test that compares keeps a copy first. A processor carries filter, envelope and gain
 * state from block to block, hence a fresh one for each case. Level and reduction meters are
 * globals shared by all processors, so the meter tests write a known value or process audio just
 * before they read them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "estudio/processor/dsp_processor.hpp"
#include "estudio/processor/fast_math.hpp"
#include "processor_oracle.hpp"

namespace {

using ov::DspProcessor;
using ov::ProcessorConfig;
using ovtest::OracleProcessor;

constexpr double kRate = 48000;
constexpr std::size_t kBuffer = 1024;  // floats per call, as a pipeline's buffers come

// Works on a copy, so the caller's settings stay as they are. The default settings have the
// processor off, and then a block would pass through untouched.
ProcessorConfig on(ProcessorConfig c = {}) {
  c.enabled = true;
  return c;
}

ProcessorConfig bare(ProcessorConfig c) {  // bands pass unchanged: only the split and the sum remain
  for (auto& b : c.bands) b.enabled = b.clip_enable = false;
  return on(c);
}

// Processes in place, in order, with state carried across the cuts; the last block is whatever
// remains. The size counts floats, not frames, so an even size keeps left and right paired across
// blocks.
void run(DspProcessor& p, std::vector<float>& s, std::size_t buffer = kBuffer) {
  for (std::size_t at = 0; at < s.size(); at += buffer) p.process_block(s.data() + at, std::min(buffer, s.size() - at));
}

// The right channel is the same tone shifted by phase_r radians. Zero gives two identical
// channels.
std::vector<float> sine(double freq, double amp, double seconds, double phase_r = 0) {
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate) * 2);
  for (std::size_t f = 0; f < s.size() / 2; ++f) {
    const double w = 2 * std::numbers::pi * freq * static_cast<double>(f) / kRate;
    s[2 * f] = static_cast<float>(amp * std::cos(w));
    s[2 * f + 1] = static_cast<float>(amp * std::cos(w + phase_r));
  }
  return s;
}

TEST(ProcessorFastMath, StaysCloseToTheLibrary) {
  double worst_log = 0, worst_exp = 0, worst_tanh = 0;
  for (double x = 1e-12; x < 1e4; x *= 1.0007) {
    // The reference takes the argument after rounding to float, so the rounding of x is not
    // counted as an error of the approximation. The error is absolute while |log2| is below 1,
    // since a relative one would blow up around x = 1, and relative beyond that.
    const double want = std::log2(double(float(x)));
    // Within a few units in the last place of the float result.
    worst_log = std::max(worst_log,
                         std::fabs(ov::fastmath::log2(static_cast<float>(x)) - want) / std::max(1.0, std::fabs(want)));
  }
  for (double y = -40; y < 40; y += 0.00093) {
    const double want = std::exp2(static_cast<float>(y));
    worst_exp = std::max(worst_exp, std::fabs(ov::fastmath::exp2(static_cast<float>(y)) - want) / want);
  }
  for (double x = -12; x < 12; x += 0.00071) {
    const auto xf = static_cast<float>(x);
    worst_tanh = std::max(worst_tanh, static_cast<double>(std::fabs(ov::fastmath::tanh(xf) - std::tanh(xf))));
  }
  EXPECT_LT(worst_log, 5e-7);
  EXPECT_LT(worst_exp, 5e-7);
  EXPECT_LT(worst_tanh, 3e-7);
  EXPECT_EQ(ov::fastmath::tanh(0.0f), 0.0f);
  // Checks a relative error of one in a million. The absolute bound of 3e-7 above would also
  // accept a result of 0 here, which would swallow quiet signals.
  EXPECT_NEAR(ov::fastmath::tanh(1e-20f), 1e-20f, 1e-26f) << "quiet signals pass clean";
}

// Ten seconds cover more than one full swell of the test signal (0.13 Hz, about 7.7 s), so
// compressors and limiter both engage and recover. The second settings also exercise bands where
// only one of the two stages runs.
TEST(ProcessorEngine, MatchesThePlainPerFrameAlgorithmOverTenSeconds) {
  ProcessorConfig six = ovtest::hard_bass();
  six.bands[4].enabled = false;      // a band only clipped
  six.bands[5].clip_enable = false;  // a band only compressed
  for (const ProcessorConfig& cfg : {on(), six}) {
    SCOPED_TRACE(cfg.num_bands);
    std::vector<float> ours = ovtest::programme(10);
    std::vector<float> plain = ours;
    DspProcessor p(cfg);
    run(p, ours);
    OracleProcessor oracle(cfg);
    oracle.process(plain.data(), plain.size());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const double d = std::fabs(static_cast<double>(ours[i]) - plain[i]);
      // Keeps the position of the largest difference, so a failure tells where the two outputs
      // part.
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LT(worst, 1e-4) << "at float " << at;
  }
}

TEST(ProcessorEngine, QuadratureToneGivesTheKnownBandReduction) {
  ProcessorConfig cfg = on();
  for (auto& b : cfg.bands) b.clip_enable = false;
  DspProcessor p(cfg);
  // In quadrature L² + R² = A² at each instant, so the detector sees a constant power of -8 dB
  // without ripple and the band gain settles to a single value. Clippers are off so that they
  // cannot alter the tone.
  std::vector<float> s = sine(1000, std::pow(10.0, -8.0 / 20), 3, -std::numbers::pi / 2);  // L = A·cos, R = A·sin
  run(p, s);
  EXPECT_NEAR(p.band_state(2).gain_db, -3.174, 0.01);
  EXPECT_NEAR(ov::DISP_GRS[2].load(), 0.154, 0.002);
}

// Sum of the bands of the specified filters, analytically: low₀ + high₀·(low₁ + high₁·(… + high_last)).
std::complex<double> analytic_sum(const ProcessorConfig& c, double f) {
  const std::size_t bands = std::clamp<std::uint64_t>(c.num_bands, 2, 6);
  // The one-sample delay at frequency f, so the section's coefficients can be evaluated directly
  // as a complex gain.
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / kRate);
  auto h = [&](const OracleProcessor::Bq& q) {
    const auto s = (q.b0 + q.b1 * z1 + q.b2 * z1 * z1) / (1.0 + q.a1 * z1 + q.a2 * z1 * z1);
    // Squared because each side of a split runs two identical sections in series.
    return s * s;
  };
  std::complex<double> sum = 0;
  // Product of the high sides passed so far. With three bands the sum becomes low₀ + high₀·low₁ +
  // high₀·high₁, the last term being what is left for the top band.
  std::complex<double> path = 1;
  for (std::size_t i = 0; i + 1 < bands; ++i) {
    sum += path * h(OracleProcessor::section(c.crossover_freqs[i], kRate, false));
    path *= h(OracleProcessor::section(c.crossover_freqs[i], kRate, true));
  }
  return sum + path;
}

TEST(ProcessorEngine, BandsSumToTheSpecifiedFilters) {
  for (const ProcessorConfig& base : {ProcessorConfig{}, ovtest::hard_bass()}) {
    for (std::uint64_t bands = 2; bands <= 6; ++bands) {
      ProcessorConfig cfg = bare(base);
      cfg.num_bands = bands;
      // The hard bass settings bring -2 dB of input gain, which the analytic sum does not contain.
      cfg.input_gain_db = 0;
      SCOPED_TRACE(testing::Message() << "split " << cfg.crossover_freqs[0] << ", bands " << bands);
      const double amp = 0.01;  // far below the limiter
      // An impulse makes the output the impulse response itself. 65536 frames, about 1.4 s, leave
      // the lowest filters time to die away, so cutting the response there does not disturb the
      // measurement.
      std::vector<float> s(65536 * 2, 0.0f);
      s[0] = s[1] = static_cast<float>(amp);
      DspProcessor p(cfg);
      run(p, s);
      for (double f = 20; f <= 20000; f *= 1.19) {
        std::complex<double> measured = 0;
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / kRate);
        std::complex<double> w = 1;
        // One bin of a Fourier transform over the left channel: w turns by one step per frame.
        // Dividing by amp afterwards gives the gain, since an impulse of height amp has the
        // spectrum amp at all frequencies.
        for (std::size_t n = 0; n < s.size() / 2; ++n, w *= step) measured += static_cast<double>(s[2 * n]) * w;
        const double got_db = 20 * std::log10(std::abs(measured) / amp);
        const double want_db = 20 * std::log10(std::abs(analytic_sum(cfg, f)));
        EXPECT_NEAR(got_db, want_db, 0.1) << f << " Hz";
      }
    }
  }
}

// A Butterworth section is at 1/√2 at its corner, so two in series give 1/2, which is -6.02 dB.
// Each side also turns the phase by 180° there, so the output peaks fall on the same samples as
// the input peaks, even at 12 kHz with only four samples per cycle.
TEST(ProcessorCrossover, EachSideIsSixDecibelsDownAtTheSplit) {
  for (const double split : {120.0, 2000.0, 12000.0}) {
    ov::Crossover x;
    x.design(split, kRate);
    double peak_low = 0, peak_high = 0;
    const std::size_t n = 48000;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = std::sin(2 * std::numbers::pi * split * static_cast<double>(i) / kRate);
      ov::Crossover::Stereo low, high;
      x.process(ov::Crossover::Stereo{v, v}, low, high);
      // The first half second is skipped so that the filters' start-up transient does not count as
      // a peak.
      if (i > n / 2)
        peak_low = std::max(peak_low, std::fabs(low[0])), peak_high = std::max(peak_high, std::fabs(high[1]));
    }
    EXPECT_NEAR(20 * std::log10(peak_low), -6.02, 0.02) << split;
    EXPECT_NEAR(20 * std::log10(peak_high), -6.02, 0.02) << split;
  }
}

// Half a second of silence lets the limiter rest at full gain before the burst, so only an attack
// without delay can keep the first loud frame under the ceiling.
TEST(ProcessorEngine, LimiterHoldsTheCeilingFromTheFirstFrameOfABurst) {
  for (const ProcessorConfig& cfg : {on(), on(ovtest::hard_bass())}) {
    DspProcessor p(cfg);
    std::vector<float> s(48000, 0.0f);
    const std::vector<float> burst = ovtest::programme(1, 7);
    for (std::size_t i = 0; i < burst.size(); ++i) s.push_back(burst[i] / 0.7f * 2.0f);  // beyond +6 dBFS
    // 998 floats do not divide the 48000 of silence: 48 blocks make 47904, so the burst begins 96
    // floats into a block and not at its edge.
    run(p, s, 998);
    const float ceiling = std::pow(10.0f, cfg.limiter_threshold / 20.0f);
    float worst = 0;
    for (const float v : s) worst = std::max(worst, std::fabs(v));
    EXPECT_LE(worst, ceiling + 1e-6f);
    EXPECT_GT(worst, ceiling * 0.9f) << "the burst still comes through";
  }
}

// Both outputs must be equal float for float, with no tolerance: the expander settings may be
// present but must not reach the sound.
TEST(ProcessorEngine, ExpanderFieldsDoNothing) {
  ProcessorConfig with = on();
  for (auto& b : with.bands) b.exp_enable = true, b.exp_threshold = -10, b.exp_ratio = 8;
  std::vector<float> a = ovtest::programme(1), b = a;
  DspProcessor pa(on()), pb(with);
  run(pa, a);
  run(pb, b);
  EXPECT_EQ(a, b);
}

// Steps by two to compare neighbouring frames of one channel; an even `from` selects the left one.
// A click would show as a step larger than the tone itself makes.
double largest_step(const std::vector<float>& s, std::size_t from) {
  double worst = 0;
  for (std::size_t i = from + 2; i < s.size(); i += 2) worst = std::max(worst, std::fabs(double(s[i]) - s[i - 2]));
  return worst;
}

TEST(ProcessorEngine, AThresholdChangeMidToneCausesNoClick) {
  std::vector<float> plain = sine(100, 0.3, 2), changed = plain;
  DspProcessor a(on()), b(on());
  const std::size_t half = plain.size() / 2;
  a.process_block(plain.data(), half);
  b.process_block(changed.data(), half);
  ProcessorConfig lower = on();
  for (auto& band : lower.bands) band.threshold_db = -19;
  b.update_config(lower);
  a.process_block(plain.data() + half, half);
  b.process_block(changed.data() + half, half);
  // Starts 1000 frames before the change so that the seam between the blocks is included. The
  // untouched processor gives the tone's natural slope, and 0.1 % is allowed on top.
  EXPECT_LE(largest_step(changed, half - 2000), largest_step(plain, half - 2000) * 1.001);
}

TEST(ProcessorEngine, SettingsChangeRestartsOnlyTheSplitsThatMoved) {
  DspProcessor p(on());
  std::vector<float> s = ovtest::programme(0.2);
  run(p, s);
  auto memories = [&p](std::size_t i) {
    // Sums absolute values so that memories of opposite sign cannot cancel; zero then means that
    // all of them are zero.
    double sum = 0;
    p.crossover(i).each_memory([&sum](double v) { sum += std::fabs(v); });
    return sum;
  };
  const float gain = p.band_state(1).gain_db;
  ProcessorConfig c = on();
  c.crossover_freqs[1] = 500;
  c.bands[1].makeup_db = 9;
  p.update_config(c);
  EXPECT_GT(memories(0), 0);
  EXPECT_EQ(memories(1), 0) << "a moved split restarts";
  EXPECT_GT(memories(2), 0);
  // No audio has run since the update, so the gain must be exactly the one before it.
  EXPECT_EQ(p.band_state(1).gain_db, gain) << "a new makeup is reached by smoothing, not at once";
  // Going down to two bands leaves only split 0 in use. Back at six, split 0 must have kept its
  // memories, while the others may not resume with stale ones.
  c.num_bands = 2;
  p.update_config(c);
  c.num_bands = 6;
  p.update_config(c);
  EXPECT_EQ(p.band_count(), 6u);
  EXPECT_GT(memories(0), 0);
  EXPECT_EQ(memories(2), 0) << "a split that comes back is new";
  EXPECT_EQ(p.crossover(4).frequency(), 12000);
}

TEST(ProcessorEngine, BandCountAndSplitsAreLimited) {
  const struct {
    std::uint64_t bands;
    float split;
    std::size_t want_bands;
    double want_split;
  } cases[] = {{0, 0, 2, 1}, {1, -5, 2, 1}, {7, 30000, 6, 23952}, {9, NAN, 6, 120}, {4, 250, 4, 250}};
  for (const auto& c : cases) {
    ProcessorConfig cfg = on();
    cfg.num_bands = c.bands;
    cfg.crossover_freqs[0] = c.split;
    DspProcessor p(cfg);
    EXPECT_EQ(p.band_count(), c.want_bands) << c.bands;
    EXPECT_NEAR(p.crossover(0).frequency(), c.want_split, 1e-9) << c.split;
    EXPECT_EQ(p.config().num_bands, c.bands) << "the settings are kept as given";
  }
}

// The filters feed their output back, so one NaN let in would stay in their state and spoil the
// frames after it. Index 200 is a left sample, 401 and 777 are right ones; `clean` is copied
// before the bad values go in.
TEST(ProcessorEngine, BadSamplesCountAsSilence) {
  std::vector<float> bad = ovtest::programme(0.5), clean = bad;
  bad[200] = NAN;
  bad[401] = INFINITY;
  bad[777] = -INFINITY;
  clean[200] = clean[401] = clean[777] = 0;
  DspProcessor a(on()), b(on());
  run(a, bad);
  run(b, clean);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    ASSERT_TRUE(std::isfinite(bad[i])) << i;
    ASSERT_NEAR(bad[i], clean[i], 1e-6) << i;
  }
}

TEST(ProcessorEngine, BadSettingsStillGiveFiniteLimitedSound) {
  const struct {
    const char* name;
    void (*spoil)(ProcessorConfig&);
  } cases[] = {
      {"NaN everywhere",
       [](ProcessorConfig& c) {
         c.input_gain_db = c.output_gain_db = c.limiter_threshold = NAN;
         for (auto& f : c.crossover_freqs) f = NAN;
         for (auto& b : c.bands)
           b.threshold_db = b.ratio = b.attack_ms = b.release_ms = b.makeup_db = b.clip_level_db = NAN;
       }},
      {"+Inf",
       [](ProcessorConfig& c) {
         c.input_gain_db = c.output_gain_db = c.limiter_threshold = INFINITY;
         for (auto& b : c.bands) b.threshold_db = b.ratio = b.attack_ms = b.makeup_db = b.clip_level_db = INFINITY;
       }},
      {"-Inf",
       [](ProcessorConfig& c) {
         c.input_gain_db = c.limiter_threshold = -INFINITY;
         for (auto& b : c.bands) b.threshold_db = b.ratio = b.release_ms = b.makeup_db = b.clip_level_db = -INFINITY;
       }},
      {"1e39",
       [](ProcessorConfig& c) {
         c.input_gain_db = static_cast<float>(1e39);
         for (auto& b : c.bands) b.makeup_db = b.attack_ms = static_cast<float>(1e39);
       }},
      {"ratio 0, no clippers",
       [](ProcessorConfig& c) {
         for (auto& b : c.bands) b.ratio = 0, b.clip_enable = false;
       }},
      {"negative times",
       [](ProcessorConfig& c) {
         for (auto& b : c.bands) b.attack_ms = -5, b.release_ms = -1;
       }},
      {"sample_rate 0", [](ProcessorConfig& c) { c.sample_rate = 0; }},
      {"num_bands 0", [](ProcessorConfig& c) { c.num_bands = 0; }},
      {"num_bands 9", [](ProcessorConfig& c) { c.num_bands = 9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessorConfig cfg = on();
    c.spoil(cfg);
    // Works out the loudest output allowed. Finite values are clamped, but non-finite ones take
    // the default and not the nearest limit: an output gain of +Inf counts as 0 dB, not 12. Output
    // gain comes after the limiter, so both factors multiply.
    const float out_gain = std::isfinite(cfg.output_gain_db) ? std::clamp(cfg.output_gain_db, -12.0f, 12.0f) : 0.0f;
    const float lim = std::isfinite(cfg.limiter_threshold) ? std::clamp(cfg.limiter_threshold, -6.0f, 0.0f) : -0.3f;
    const float bound = std::pow(10.0f, lim / 20) * std::pow(10.0f, out_gain / 20) + 1e-6f;
    // Settings can arrive through the constructor or through update_config, and both ways must
    // tame them.
    for (const bool by_update : {false, true}) {
      std::vector<float> s = ovtest::programme(0.5, 3);
      for (float& v : s) v *= 3;
      DspProcessor p(by_update ? on() : cfg);
      if (by_update) p.update_config(cfg);
      run(p, s);
      for (const float v : s) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), bound);
      }
    }
  }
}

// Filter and envelope tails decay towards zero and would end in subnormal numbers, which many
// processors handle very slowly. Twenty seconds of silence give the tails time to get there.
TEST(ProcessorEngine, LongSilenceLeavesNoSubnormalState) {
  DspProcessor p(on(ovtest::hard_bass()));
  std::vector<float> s = ovtest::programme(1);
  run(p, s);
  std::vector<float> quiet(48000 * 2 * 20, 0.0f);
  run(p, quiet);
  int subnormal = 0;
  // `auto` classifies each value in its own type; a subnormal float converted to double would
  // count as normal.
  p.each_state([&subnormal](auto v) { subnormal += std::fpclassify(v) == FP_SUBNORMAL; });
  EXPECT_EQ(subnormal, 0);
  for (std::size_t k = 0; k < p.band_count(); ++k) {
    // Float smoothing stops a hair short of its target, as the plain algorithm does.
    EXPECT_NEAR(p.band_state(k).gain_db, ovtest::hard_bass().bands[k].makeup_db, 1e-3) << "settles at makeup";
    EXPECT_EQ(ov::DISP_LEVELS[k].load(), 0.0f);
    EXPECT_EQ(ov::DISP_GRS[k].load(), 0.0f);
  }
}

TEST(ProcessorEngine, OddAndTinyBlocksAndTheOffSwitch) {
  DspProcessor p(on());
  std::vector<float> s = ovtest::programme(0.01);
  s.push_back(0.75f);
  p.process_block(s.data(), s.size());
  EXPECT_EQ(s.back(), 0.75f) << "the odd last float is left as it was";

  // A leftover value is planted first, so that reading 0 afterwards proves a write. One float is
  // less than a frame, so there is nothing to process.
  ov::DISP_LEVELS[0].store(0.5f);
  float one = 0.9f;
  p.process_block(&one, 1);
  EXPECT_EQ(one, 0.9f);
  EXPECT_EQ(ov::DISP_LEVELS[0].load(), 0.0f) << "an empty block writes 0 to the meters";

  DspProcessor off(ProcessorConfig{});
  std::vector<float> before = ovtest::programme(0.05), after = before;
  ov::DISP_LEVELS[1].store(0.25f);
  off.process_block(after.data(), after.size());
  EXPECT_EQ(after, before);
  EXPECT_EQ(ov::DISP_LEVELS[1].load(), 0.25f) << "a switched-off processor writes no meter";
}

}  // namespace
