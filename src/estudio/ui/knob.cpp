/*
 * Holds a knob's value within its range, paints it and turns wheel, drag and key input into new
 * values. One KnobState, shared by the Knob object and the handlers on its widget, carries
 * everything. Operator input computes a new value, clamps it and ends in changed(), which redraws,
 * informs the screen reader and runs the callback; set_value() takes a separate path without the
 * callback. Drawing only reads the state, so a change shows once a redraw is queued.
 */
#include "estudio/ui/knob.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "estudio/ui/valued_area.hpp"

namespace ov {
namespace {

constexpr double kPi = std::numbers::pi;

// Needs min <= max, as std::clamp does. NaN is caught first because it would pass through
// std::clamp unchanged; infinities end at the nearer limit.
float clamp_to(const KnobState& s, double v) {
  if (std::isnan(v)) return s.min;
  return static_cast<float>(std::clamp(v, static_cast<double>(s.min), static_cast<double>(s.max)));
}

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "0";
  std::string out(buf, res.ptr);
  // Small negatives round to a signed zero: -0.04 with one decimal gives "-0.0", shown as "0.0".
  // Callers use zero or one decimal, so these two spellings are enough.
  if (out == "-0" || out == "-0.0") out.erase(0, 1);
  return out;
}

// Centred on cx, baseline at y; drawn from x = 2 when the text cannot be measured.
void centred_text(cairo_t* cr, double cx, double y, const std::string& text) {
  cairo_text_extents_t ext{};
  cairo_text_extents(cr, text.c_str(), &ext);
  const double x = cairo_status(cr) == CAIRO_STATUS_SUCCESS ? cx - ext.width / 2 : 2;
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// The value a screen reader reads, in the knob's own text ("-18.0dB").
void tell_value(const KnobState& s, Gtk::Widget* area) {
  if (area == nullptr) return;
  tell_area_value(*area, s.min, s.max, s.value, knob_value_text(s));
}

// Call it with the new value already stored: the callback comes last and receives s.value.
void changed(KnobState& s, Gtk::Widget* area) {
  if (area != nullptr) area->queue_draw();
  tell_value(s, area);
  if (s.on_changed) s.on_changed(s.value);
}

}  // namespace

std::string knob_value_text(const KnobState& s) {
  const double v = s.value;
  // The form is chosen before rounding, so 9.96 reads "10.0:1" while 10 reads "10:1".
  if (s.unit == ":1") return fixed(v, v < 10 ? 1 : 0) + ":1";
  if (s.unit == "ms") return fixed(v, v < 100 ? 1 : 0) + "ms";
  return fixed(v, 1) + s.unit;
}

void draw_knob(cairo_t* cr, int width, int height, const KnobState& s) {
  const double cx = width * 0.5;
  const double cy = (height - 16) * 0.5 + 8;
  // In a 64 by 80 area the centre is (32, 40) and the radius min(30, 28, 38) = 28, which leaves
  // the top for the label and the bottom for the value.
  const double r = std::min({cx - 2, 28.0, cy - 2});
  if (r <= 8) return;  // too small an area to draw anything meaningful

  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.22, 0.22, 0.26);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.38, 0.38, 0.44);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);

  // Cairo's angles grow clockwise on screen, so the track runs 270 degrees from lower left over
  // the top to lower right.
  constexpr double kStart = 3 * kPi / 4;
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r - 5, kStart, 9 * kPi / 4);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.18);
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);

  const double range = static_cast<double>(s.max) - s.min;
  double frac = range > 0 ? (static_cast<double>(s.value) - s.min) / range : 0;
  // std::clamp would let NaN through to the angle; the knob is drawn at its minimum instead.
  if (!std::isfinite(frac)) frac = 0;
  frac = std::clamp(frac, 0.0, 1.0);
  // Half the range gives 3π/4 + 3π/4 = 3π/2, straight up.
  const double a = frac * 3 * kPi / 2 + kStart;
  // Below about 0.4% of the range the lit arc is left out; the pointer is still drawn.
  if (a > kStart + 0.02) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r - 5, kStart, a);
    cairo_set_source_rgb(cr, 0.91, 0.51, 0.04);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
  }

  cairo_new_path(cr);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx + (r - 8) * std::cos(a), cy + (r - 8) * std::sin(a));
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.98);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);

  cairo_select_font_face(cr, "Monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 8.5);
  cairo_set_source_rgb(cr, 0.55, 0.6, 0.65);
  centred_text(cr, cx, 10, s.label);
  cairo_set_font_size(cr, 8);
  cairo_set_source_rgb(cr, 0.91, 0.51, 0.04);
  centred_text(cr, cx, height - 2, knob_value_text(s));
}

void knob_scroll(KnobState& s, double dy, Gtk::Widget* area) {
  // Scrolling down (positive dy) lowers the value. Over -60..0, one step of 1 moves it by 60 / 200
  // = 0.3.
  s.value = clamp_to(s, static_cast<double>(s.value) - dy * (static_cast<double>(s.max) - s.min) / 200);
  changed(s, area);
}

void knob_drag_begin(KnobState& s) { s.drag_start_value = s.value; }

void knob_drag_update(KnobState& s, double oy, Gtk::Widget* area) {
  // The offset is a total, so it is added to the start value, not the current one, or each update
  // would count the earlier movement again. From -18 in -60..0, 50 pixels up gives -18 + 15 = -3.
  s.value = clamp_to(s, static_cast<double>(s.drag_start_value) - oy * (static_cast<double>(s.max) - s.min) / 200);
  changed(s, area);
}

Knob::Knob(const std::string& label, const std::string& unit, float min, float max, float value)
    : state_(std::make_shared<KnobState>()) {
  state_->label = label;
  state_->unit = unit;
  state_->min = min;
  state_->max = max;
  // The limits must be stored before this clamp reads them.
  state_->value = clamp_to(*state_, value);

  area_ = valued_area(GTK_ACCESSIBLE_ROLE_SLIDER, 64, 80,
                      [st = state_](cairo_t* cr, int w, int h) { draw_knob(cr, w, h, *st); });
  // The key handler below runs only while the area can hold the focus.
  area_->set_focusable(true);

  auto scroll = Gtk::EventControllerScroll::create();
  scroll->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  Gtk::Widget* area = area_;
  scroll->signal_scroll().connect(
      [st = state_, area](double /*dx*/, double dy) {
        knob_scroll(*st, dy, area);
        return true;
      },
      false);
  area_->add_controller(scroll);

  auto drag = Gtk::GestureDrag::create();
  drag->signal_drag_begin().connect([st = state_](double, double) { knob_drag_begin(*st); });
  drag->signal_drag_update().connect(
      [st = state_, area](double /*ox*/, double oy) { knob_drag_update(*st, oy, area); });
  area_->add_controller(drag);

  // The keyboard turns a focused knob: arrows by a hundredth of its range, Page keys by a tenth, Home and End
  // to its ends.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [st = state_, area](guint key, guint, Gdk::ModifierType) {
        const double range = static_cast<double>(st->max) - st->min;
        double v = st->value;
        switch (key) {
          case GDK_KEY_Up:
          case GDK_KEY_Right:
          case GDK_KEY_KP_Up:
          case GDK_KEY_KP_Right:
            v += range / 100;
            break;
          case GDK_KEY_Down:
          case GDK_KEY_Left:
          case GDK_KEY_KP_Down:
          case GDK_KEY_KP_Left:
            v -= range / 100;
            break;
          case GDK_KEY_Page_Up:
            v += range / 10;
            break;
          case GDK_KEY_Page_Down:
            v -= range / 10;
            break;
          case GDK_KEY_Home:
            v = st->min;
            break;
          case GDK_KEY_End:
            v = st->max;
            break;
          default:
            // Unhandled keys pass on, so Tab still moves the focus.
            return false;
        }
        st->value = clamp_to(*st, v);
        changed(*st, area);
        return true;
      },
      false);
  area_->add_controller(keys);
  tell_value(*state_, area_);
}

void Knob::set_accessible_name(const std::string& name) {
  // The -1 ends the variable argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(area_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

void Knob::connect_changed(std::function<void(float)> callback) { state_->on_changed = std::move(callback); }

void Knob::set_value(float v) {
  // Clamped before the comparison: with a maximum of 20 already set, 25 becomes 20 and counts as
  // no change.
  const float value = clamp_to(*state_, v);
  // The same value draws the same knob, and the reader already has it: no frame for it.
  if (value == state_->value) return;
  state_->value = value;
  area_->queue_draw();
  tell_value(*state_, area_);
}

}  // namespace ov
