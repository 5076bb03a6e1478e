#pragma once
// A vertical bar of 30 segments drawn from a shared value: a level meter (green to red, from the
// bottom up) or a gain-reduction meter (blue, from the top down).
// thread: GTK main thread; the value is loaded with a relaxed atomic load.

#include <cairo.h>
#include <gtkmm.h>

#include <memory>

#include "estudio/processor/dsp_processor.hpp"

namespace ov {

inline constexpr int kMeterSegments = 30;

// Segments lit for `value`: value × 30 rounded (halves away from zero) within 0..30; NaN lights none.
int meter_lit_segments(float value);

// Draws the 30 segments into a 16-px wide column of `height`.
void draw_meter(cairo_t* cr, int height, bool gain_reduction, float value);

// The meter (16 × 120 px), drawing whatever `value` holds; a screen reader reads the lit share as a percentage.
Gtk::Widget* build_meter(std::shared_ptr<AtomicF32> value, bool gain_reduction);

// After `meter`'s value became `value`: redraws it and tells a screen reader, only when the lit segments changed.
void refresh_meter(Gtk::Widget& meter, float value);

}  // namespace ov
