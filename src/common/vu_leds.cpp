/*
 * Turns a level into a number of lit LEDs and paints the meter with cairo, one filled path per
 * LED. A dB reading passes through meter_from_db to become the 0..1 level that counting and
 * drawing take, and nothing is kept between calls.
 */
#include "common/vu_leds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ov {
namespace {

struct Rgb {
  double r, g, b;
};

// Green up to LED 12, amber 13 to 17, red from 18.
Rgb led_colour(int i, bool lit) {
  if (i <= 12) return lit ? Rgb{0, 0.87, 0.13} : Rgb{0, 0.17, 0.03};
  if (i <= 17) return lit ? Rgb{0.9, 0.78, 0} : Rgb{0.22, 0.19, 0};
  return lit ? Rgb{1.0, 0.07, 0} : Rgb{0.25, 0.02, 0};
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double pi = std::numbers::pi;
  // Starts without a current point, so cairo draws no stray line to the first arc; it joins the
  // four arcs with the straight sides itself.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

}  // namespace

double meter_from_db(double db) {
  // Not-a-number must be caught here, as clamp would let it through. For example, -26.5 dB gives
  // 23.5 / 47 = 0.5, which lights 12 LEDs.
  if (std::isnan(db) || db <= -60) return 0;
  return std::clamp((db + 50) / 47, 0.0, 1.0);
}

int vu_lit_count(double level) {
  if (std::isnan(level)) return 0;
  const double lit = std::round(level * kVuLedCount);  // halves away from zero
  if (lit <= 0) return 0;
  if (lit >= kVuLedCount) return kVuLedCount;
  return static_cast<int>(lit);
}

void draw_vu_leds(cairo_t* cr, double level, double /*width*/, double height) {
  const int lit = vu_lit_count(level);
  const double y0 = (height - kVuLedHeight) / 2;
  for (int i = 0; i < kVuLedCount; ++i) {
    const Rgb c = led_colour(i, i < lit);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    rounded_rect(cr, kVuLedPitch * i, y0, kVuLedWidth, kVuLedHeight, 1.5);
    cairo_fill(cr);
  }
}

}  // namespace ov
