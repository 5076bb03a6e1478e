// The LED meter as drawn: which LEDs light, in which colour, where.
#include "common/vu_leds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

struct Rgb {
  int r, g, b;
};

// Colour at the centre of LED `i` after drawing `level` on a 420 × 14 surface.
class MeterPicture {
 public:
  // Draws once, on construction. The context is released and the surface flushed before any pixel
  // is read, so that pending drawing has reached the image memory.
  explicit MeterPicture(double level)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 420, 14), cairo_surface_destroy) {
    cairo_t* cr = cairo_create(surface_.get());
    ov::draw_vu_leds(cr, level, 420, 14);
    cairo_destroy(cr);
    cairo_surface_flush(surface_.get());
  }
  // LEDs start 17 pixels apart and are 15 wide, so offset 7 is the middle: LED 11 is read at x =
  // 17 × 11 + 7 = 194, on row 7 of 14.
  Rgb led(int i) const { return at(static_cast<int>(ov::kVuLedPitch * i + 7), 7); }
  Rgb at(int x, int y) const {
    const auto* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23 and the top
    // byte unused. Rows are stepped by cairo's stride, which may include padding. Coordinates are
    // not checked, so callers stay within 420 × 14.
    const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return Rgb{static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
  }

 private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
};

// Allows one step of rounding difference: 0.87 becomes 222, so 221 to 223 pass.
bool near(Rgb c, double r, double g, double b) {
  auto close = [](int v, double want) { return std::abs(v - static_cast<int>(want * 255 + 0.5)) <= 1; };
  return close(c.r, r) && close(c.g, g) && close(c.b, b);
}

TEST(VuLeds, LitCountRoundsHalvesAwayFromZero) {
  struct Case {
    double level;
    int lit;
  };
  // With 24 LEDs, 0.7 gives 16.8 and lights 17, 0.02 gives 0.48 and lights none, and 0.021 gives
  // 0.504 and lights one. Levels outside 0 to 1 are clamped, and NaN lights nothing.
  for (const Case c : {Case{0, 0}, Case{0.5, 12}, Case{0.7, 17}, Case{1, 24}, Case{0.02, 0}, Case{0.021, 1},
                       Case{1.7, 24}, Case{-0.3, 0}, Case{0.0 / 0.0, 0}}) {
    EXPECT_EQ(ov::vu_lit_count(c.level), c.lit) << c.level;
  }
}

TEST(VuLeds, HalfLevelLightsElevenGreenLedsAndNotTheTwelfth) {
  MeterPicture pic(0.5);
  EXPECT_TRUE(near(pic.led(0), 0, 0.87, 0.13));
  EXPECT_TRUE(near(pic.led(11), 0, 0.87, 0.13));
  // Half of 24 lights indexes 0 to 11, so this is the first unlit LED; unlit ones show a dim shade
  // of their colour, not black.
  EXPECT_TRUE(near(pic.led(12), 0, 0.17, 0.03));
  EXPECT_TRUE(near(pic.led(23), 0.25, 0.02, 0));
}

TEST(VuLeds, SevenTenthsLightsAmberUpToLedSixteen) {
  MeterPicture pic(0.7);
  EXPECT_TRUE(near(pic.led(12), 0, 0.87, 0.13));
  // Green ends at index 12 and amber begins here.
  EXPECT_TRUE(near(pic.led(13), 0.9, 0.78, 0));
  EXPECT_TRUE(near(pic.led(16), 0.9, 0.78, 0));
  EXPECT_TRUE(near(pic.led(17), 0.22, 0.19, 0));
}

TEST(VuLeds, LedsAreFifteenWideWithTwoPixelGapsAndNothingPastTheLast) {
  MeterPicture pic(1.0);
  const Rgb black{0, 0, 0};
  auto is_black = [&](Rgb c) { return c.r == black.r && c.g == black.g && c.b == black.b; };
  EXPECT_FALSE(is_black(pic.at(14, 7)));  // inside LED 0
  EXPECT_TRUE(is_black(pic.at(16, 7)));   // the gap
  EXPECT_FALSE(is_black(pic.at(17, 7)));  // LED 1 starts
  EXPECT_TRUE(is_black(pic.at(407, 7)));  // past 17 × 23 + 15
  EXPECT_TRUE(is_black(pic.at(7, 1)));    // above the 8-pixel row centred in 14
}

}  // namespace
