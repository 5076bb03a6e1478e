#include "estudio/ui/meter.hpp"

#include <algorithm>
#include <cmath>

#include "estudio/ui/valued_area.hpp"

namespace ov {

int meter_lit_segments(float value) {
  if (!(value > 0)) return 0;  // NaN, zero and below
  const double v = std::min(static_cast<double>(value), 1.0);
  return static_cast<int>(std::lround(v * kMeterSegments));
}

void draw_meter(cairo_t* cr, int height, bool gain_reduction, float value) {
  const double seg = static_cast<double>(height) / kMeterSegments;
  const int n = meter_lit_segments(value);
  for (int i = 0; i < kMeterSegments; ++i) {
    double r = 0;
    double g = 0;
    double b = 0;
    if (gain_reduction) {
      if (i >= kMeterSegments - n) {
        r = 0.25, g = 0.45, b = 1.0;
      } else {
        r = 0.03, g = 0.054, b = 0.12;
      }
    } else {
      const double pos = static_cast<double>(i) / kMeterSegments;
      if (pos <= 0.75) {
        r = 0, g = 0.87, b = 0.25;
      } else if (pos <= 0.88) {
        r = 0.89, g = 0.78, b = 0;
      } else if (pos <= 0.95) {
        r = 0.91, g = 0.42, b = 0.02;
      } else {
        r = 0.88, g = 0.07, b = 0.04;
      }
      if (i >= n) r *= 0.12, g *= 0.12, b *= 0.12;
    }
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, 1.5, height - (i + 1) * seg + 0.75, 13, seg - 1.5);
    cairo_fill(cr);
  }
}

Gtk::Widget* build_meter(std::shared_ptr<AtomicF32> value, bool gain_reduction) {
  auto* area = valued_area(GTK_ACCESSIBLE_ROLE_METER, 16, 120, [value, gain_reduction](cairo_t* cr, int /*w*/, int h) {
    draw_meter(cr, h, gain_reduction, value->load());
  });
  area->set_focusable(false);
  refresh_meter(*area, value->load());
  return area;
}

void refresh_meter(Gtk::Widget& meter, float value) {
  // What is drawn is the lit segments alone: a value that lights the same ones costs no frame. Without a GPU a
  // frame of the processor window takes a good part of a core.
  if (tell_lit_share(meter, meter_lit_segments(value), kMeterSegments)) meter.queue_draw();
}

}  // namespace ov
