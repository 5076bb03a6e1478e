#pragma once
// The processor window's rotary knob: drawn with cairo, turned with the wheel, by dragging or with the arrow keys,
// and shown to screen readers as a slider with its value.
// thread: GTK main thread.

#include <cairo.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace ov {

struct KnobState {
  std::string label;  // drawn above the knob ("THR")
  std::string unit;   // "dB", ":1" or "ms": chooses the value text's form
  float value = 0;    // always within min..max once the knob or the window has set it
  float min = 0;
  float max = 1;
  float drag_start_value = 0;             // value when the current drag began
  std::function<void(float)> on_changed;  // after each change the operator makes
};

// "3.0:1" / "12:1", "10.0ms" / "150ms", "-18.0dB": one decimal below 10 (ratio) or 100 (ms), none
// from there up; other units always one decimal.
std::string knob_value_text(const KnobState& s);

void draw_knob(cairo_t* cr, int width, int height, const KnobState& s);

// Operator input, as the knob's controllers apply it: each redraws `area` (when given) and calls the
// callback, even when the value was already at the end of its range.
void knob_scroll(KnobState& s, double dy, Gtk::Widget* area);
void knob_drag_begin(KnobState& s);
// `oy`: the pointer's offset from where the drag began (down is positive). The value follows the
// pointer: start value − oy × range / 200.
void knob_drag_update(KnobState& s, double oy, Gtk::Widget* area);

class Knob {
 public:
  Knob(const std::string& label, const std::string& unit, float min, float max, float value);

  Gtk::Widget& area() const { return *area_; }
  const std::shared_ptr<KnobState>& state() const { return state_; }
  float value() const { return state_->value; }

  // What a screen reader calls the knob ("Band 2: threshold"); the value it reads follows the knob.
  void set_accessible_name(const std::string& name);
  // Replaces the change callback.
  void connect_changed(std::function<void(float)> callback);
  // Sets the value from outside (limited to the range) and redraws; the callback does not run.
  void set_value(float v);

 private:
  Gtk::Widget* area_ = nullptr;  // managed: its container owns it
  std::shared_ptr<KnobState> state_;
};

}  // namespace ov
