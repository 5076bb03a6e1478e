#pragma once
// A widget drawn by hand (a knob, a meter) that a screen reader reads as a value. GTK 4.8's AT-SPI bridge gives
// the value interface only to its own range-like widgets, whatever the accessible properties of a drawing area
// say, so the area is a range that draws with cairo, measures itself and leaves all input to its owner.
// thread: GTK main thread.

#include <cairo.h>
#include <gtkmm.h>

#include <functional>
#include <string>

namespace ov {

using AreaDraw = std::function<void(cairo_t* cr, int width, int height)>;

// A managed widget of `width` × `height` pixels, with `role` (a slider, a meter), drawn by `draw`. It takes no
// pointer or key of its own: the owner adds the controllers it wants.
Gtk::Widget* valued_area(GtkAccessibleRole role, int width, int height, AreaDraw draw);

// The value a screen reader reads: `now` within `min`..`max`, said as `text` ("-18.0dB").
void tell_area_value(Gtk::Widget& area, double min, double max, double now, const std::string& text);

// A meter of `count` segments with `lit` of them lit, read as a percentage. A reader hears it move when a segment
// lights or goes out, not at every redraw: the value is sent only when `lit` changed. True when it changed (or was
// never told).
bool tell_lit_share(Gtk::Widget& meter, int lit, int count);

}  // namespace ov
