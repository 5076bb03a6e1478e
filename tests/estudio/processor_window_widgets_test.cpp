// The processor window's knob and meters, drawn on a cairo image surface (no display needed), and the
// knob's wheel and drag arithmetic.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "estudio/ui/knob.hpp"
#include "estudio/ui/meter.hpp"
#include "estudio/ui/processor_window.hpp"

namespace {

struct Rgb {
  int r, g, b;
};

// Owns an image surface and the context drawing on it. cairo starts a new image surface cleared,
// so pixels that nothing paints read as black.
class Surface {
 public:
  // s_ must stay declared before cr_: members are initialised in that order, and the context is
  // made from the surface.
  Surface(int w, int h) : s_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), cr_(cairo_create(s_)) {}
  ~Surface() {
    cairo_destroy(cr_);
    cairo_surface_destroy(s_);
  }
  cairo_t* cr() { return cr_; }
  Rgb at(int x, int y) {
    // Drawing may still be pending in cairo, so it has to be flushed before the pixels are read
    // directly.
    cairo_surface_flush(s_);
    // The stride is in bytes and may be larger than four times the width, so the row is found on a
    // byte pointer before the cast to 32-bit pixels.
    const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
    // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23, green below
    // it and blue lowest, so the shifts hold on either byte order.
    const auto px = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
  }

 private:
  cairo_surface_t* s_;
  cairo_t* cr_;
};

// The colour at the centre of each of the 30 segments of a meter drawn at `value`.
std::vector<Rgb> meter_segments(bool gain_reduction, float value) {
  Surface s(16, 120);
  ov::draw_meter(s.cr(), 120, gain_reduction, value);
  std::vector<Rgb> out;
  // 120 pixels over 30 segments is 4 pixels each. Index 0 is read at y = 118, the bottom segment,
  // and index 29 at y = 2, the top one.
  for (int i = 0; i < 30; ++i) out.push_back(s.at(8, 120 - i * 4 - 2));
  return out;
}

ov::KnobState knob(const char* unit, float value, float min, float max) {
  ov::KnobState k;
  k.label = "K";
  k.unit = unit;
  k.value = value;
  k.min = min;
  k.max = max;
  return k;
}

// The brightest channel decides, so a pure red, yellow or blue segment counts as lit just as a
// white one would.
bool lit(const Rgb& c) { return std::max({c.r, c.g, c.b}) > 100; }
bool yellow(const Rgb& c) { return c.r > 200 && c.g > 170 && c.b < 40; }

TEST(ProcessorMeter, LevelLightsSegmentsFromTheBottom) {
  // The expected count is value times 30: 0.5 gives 15 and 0.8 gives 24. Values above 1 stop at
  // 30, while negative ones and NaN light nothing.
  const std::vector<std::pair<float, int>> cases = {{0.5f, 15},
                                                    {0.8f, 24},
                                                    {1.0f, 30},
                                                    {2.0f, 30},
                                                    {0.0f, 0},
                                                    {-1.0f, 0},
                                                    {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const auto segs = meter_segments(false, value);
    int count = 0;
    for (int i = 0; i < 30; ++i) {
      // Checking each position as well as the count makes sure the lit segments are the lowest
      // ones, without gaps.
      EXPECT_EQ(lit(segs[i]), i < expected) << "segment " << i;
      count += lit(segs[i]) ? 1 : 0;
    }
    EXPECT_EQ(count, expected);
  }
  const auto at_08 = meter_segments(false, 0.8f);
  int yellows = 0;
  for (int i = 0; i < 24; ++i) yellows += yellow(at_08[i]) ? 1 : 0;
  EXPECT_EQ(yellows, 1);
  EXPECT_TRUE(yellow(at_08[23]));
  EXPECT_GT(meter_segments(false, 1.0f)[29].r, 200) << "the top segment is red";
}

TEST(ProcessorMeter, GainReductionGrowsFromTheTop) {
  const auto segs = meter_segments(true, 0.1f);
  // 0.1 of 30 segments is 3, and they are the top ones: indices 27, 28 and 29.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(lit(segs[i]), i >= 27) << "segment " << i;
  EXPECT_GT(segs[29].b, 240);
  for (const auto& c : meter_segments(true, 1.0f)) EXPECT_TRUE(lit(c));
}

// Orange pixels along the knob's track, sampled every few degrees past its two ends.
std::pair<int, int> orange_on_track(float value) {
  ov::KnobState k = knob("dB", value, -60, 0);
  k.label = "THR";
  Surface s(64, 80);
  ov::draw_knob(s.cr(), 64, 80, k);
  // The centre of the 64 by 80 surface and the radius of the track as draw_knob lays it out; if
  // that geometry changes, these numbers must follow or the samples miss the arc.
  const double cx = 32, cy = 40, radius = 23;
  int orange = 0, samples = 0;
  // The track sweeps 270 degrees, clockwise from lower left to lower right as y grows downwards.
  // Sampling keeps 0.08 radians inside both ends, so their edge pixels do not enter the count.
  for (double a = 3 * std::numbers::pi / 4 + 0.08; a < 9 * std::numbers::pi / 4 - 0.08; a += 0.05) {
    const Rgb c = s.at(static_cast<int>(std::lround(cx + radius * std::cos(a))),
                       static_cast<int>(std::lround(cy + radius * std::sin(a))));
    ++samples;
    if (c.r > 180 && c.g > 90 && c.g < 160 && c.b < 60) ++orange;
  }
  return {orange, samples};
}

TEST(ProcessorKnob, ValueArcCoversNothingAtMinimumAndTheWholeTrackAtMaximum) {
  EXPECT_EQ(orange_on_track(-60).first, 0);
  const auto [full, samples] = orange_on_track(0);
  EXPECT_EQ(full, samples);
  const auto [half, n] = orange_on_track(-30);
  // -30 is the middle of the range, so about half of the 92 samples should be orange; the bounds
  // of 30 and 61 leave room for pixels at the arc's end.
  EXPECT_GT(half, n / 3);
  EXPECT_LT(half, 2 * n / 3);
}

TEST(ProcessorKnob, ValueTexts) {
  struct Case {
    const char* unit;
    float value;
    const char* text;
  };
  // Ratios lose their decimal from 10 up and times from 100 up. The choice is made on the value
  // before rounding, so 9.96 still shows as "10.0:1". A value that rounds to zero shows no minus
  // sign.
  for (const auto& c : std::vector<Case>{{":1", 9.96f, "10.0:1"},
                                         {":1", 10, "10:1"},
                                         {":1", 3, "3.0:1"},
                                         {"ms", 99.96f, "100.0ms"},
                                         {"ms", 100, "100ms"},
                                         {"dB", -18, "-18.0dB"},
                                         {"dB", -0.01f, "0.0dB"}}) {
    ov::KnobState k = knob(c.unit, c.value, -100, 2000);
    EXPECT_EQ(ov::knob_value_text(k), c.text);
  }
}

TEST(ProcessorKnob, WheelStepMovesAHundredthOfTheRangeAndAlwaysReports) {
  struct Case {
    float min, max, start, after;
  };
  // A positive step lowers the value by 0.005 of the range: 0.3 for a range of 60, 9.95 for 1990
  // and 0.9995 for 199.9. The last two cases would pass the minimum and stop there.
  for (const auto& c : std::vector<Case>{{-60, 0, -18, -18.3f},
                                         {10, 2000, 150, 140.05f},
                                         {0.1f, 200, 10, 9.0005f},
                                         {-60, 0, -60, -60},
                                         {0.1f, 200, 0.5f, 0.1f}}) {
    int calls = 0;
    float reported = 0;
    ov::KnobState k = knob("dB", c.start, c.min, c.max);
    k.on_changed = [&](float v) {
      ++calls;
      reported = v;
    };
    ov::knob_scroll(k, 1.0, nullptr);
    EXPECT_FLOAT_EQ(k.value, c.after) << c.start;
    // The callback runs once even when the value was already at its minimum and did not move, and
    // it gets the value after the limit is applied.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, k.value);
  }
  ov::KnobState top = knob("dB", 0, -60, 0);
  ov::knob_scroll(top, -1.0, nullptr);
  EXPECT_EQ(top.value, 0.0f);
}

TEST(ProcessorKnob, DragFollowsThePointerWithoutRunningAway) {
  ov::KnobState k = knob("ms", 1000, 10, 2000);
  ov::knob_drag_begin(k);
  // The offset counts from where the drag began, not from the last event. 20 pixels take 20 *
  // 0.005 * 1990 = 199 off the starting 1000, and repeating the same offset changes nothing more.
  for (int i = 0; i < 5; ++i) ov::knob_drag_update(k, 20, nullptr);
  EXPECT_FLOAT_EQ(k.value, 1000 - 199.0f) << "a tenth of the range, however many motion events";
  // Moving up 40 pixels adds 398 to the 1000 held since knob_drag_begin, not to the 801 reached
  // just before.
  ov::knob_drag_update(k, -40, nullptr);
  EXPECT_FLOAT_EQ(k.value, 1000 + 398.0f);
  ov::knob_drag_update(k, 1e6, nullptr);
  EXPECT_EQ(k.value, 10.0f);
}

TEST(ProcessorWindowLabels, FrequencyTextsFollowTheStoredSplits) {
  using L = std::array<std::string, 6>;
  EXPECT_EQ(ov::band_frequency_labels({120, 400, 2000, 6000, 12000}),
            (L{"<120", "120-400", "400-2k", "2k-6k", "6k-12k", ">12k"}));
  // A fifth split of 0 means there is no sixth band: the fifth label becomes open-ended and the
  // sixth a dash.
  EXPECT_EQ(ov::band_frequency_labels({120, 400, 2000, 6000, 0}),
            (L{"<120", "120-400", "400-2k", "2k-6k", ">6k", "\u2014"}));
  // Splits of 1000 and more are rounded to whole thousands, so 1200 reads 1k and 4800 reads 5k.
  EXPECT_EQ(ov::band_frequency_labels({80, 320, 1200, 4800, 12000}),
            (L{"<80", "80-320", "320-1k", "1k-5k", "5k-12k", ">12k"}));
}

}  // namespace
