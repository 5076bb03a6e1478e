/*
 * Builds the window parts that are used in several places and wires them to their handlers.
 * Encoded image bytes are decoded, scaled to a square texture and placed in a button; when that
 * fails the button is still made, without a picture. build_deck_frame arranges the caller's labels
 * and slider around such buttons and connects each control with a captured copy of the state and,
 * where needed, the deck. meter_area joins a meter cell to a drawn widget that also reports its
 * value.
 */
#include "estudio/ui/widget_kit.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "common/log.hpp"
#include "common/vu_leds.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/config_dialog.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/valued_area.hpp"
#include "ovpautaje/ui/accesible.hpp"

namespace ov {

namespace {

// Null when the bytes give no texture, so callers must test it before setting a child.
Gtk::Widget* icon_image(std::string_view bytes, int pixels) {
  auto texture = texture_from_bytes(bytes, pixels);
  if (!texture) return nullptr;
  auto* image = Gtk::make_managed<Gtk::Image>(texture);
  image->set_pixel_size(pixels);
  return image;
}

// Shared by plain and toggle buttons; the caller passes the icon size because the two kinds
// compute it differently.
template <class B>
B* make_icon_button(std::string_view bytes, const Glib::ustring& tooltip, int size, int pixels) {
  auto* button = Gtk::make_managed<B>();
  button->set_tooltip_text(tooltip);
  button->set_size_request(size, size);
  // Expansion is switched off so a roomy container does not stretch the button beyond its square
  // through this flag.
  button->set_hexpand(false);
  button->set_vexpand(false);
  if (auto* image = icon_image(bytes, pixels)) button->set_child(*image);
  ui::nombrar_botones(*button);
  return button;
}

}  // namespace

// Returns the picture as a PNG without colour, or an empty string when decoding, copying or
// encoding fails.
std::string grey_png(std::string_view bytes) {
  GdkPixbuf* colour = decode_pixbuf(bytes);
  if (colour == nullptr) return {};
  // The copy serves as destination, which must match the source in size and format; saturation 0
  // then overwrites its pixels with grey ones.
  GdkPixbuf* grey = gdk_pixbuf_copy(colour);
  std::string out;
  if (grey != nullptr) {
    gdk_pixbuf_saturate_and_pixelate(colour, grey, 0.0f, FALSE);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(grey, &buffer, &size, "png", nullptr, nullptr)) out.assign(buffer, size);
    // The buffer is still null if encoding failed, which g_free accepts.
    g_free(buffer);
    g_object_unref(grey);
  }
  g_object_unref(colour);
  return out;
}

// Leaves 5 pixels around the icon but never goes below 16: 44 gives 34, 27 gives 17, and 26 or 20
// give 16.
int icon_pixel_size(int size) { return size >= 27 ? size - 10 : 16; }
// Has no lower limit: 24 gives 14, and a size of 10 or less gives a value texture_from_bytes
// refuses, so the button has no icon.
int toggle_icon_pixel_size(int size) { return size - 10; }

Glib::RefPtr<Gdk::Texture> texture_from_bytes(std::string_view image_bytes, int pixels) {
  if (pixels <= 0) return {};
  GdkPixbuf* pixbuf = decode_pixbuf(image_bytes);
  if (pixbuf == nullptr) return {};
  // Both sides become `pixels`, so a picture that is not square is stretched to fit.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, pixels, pixels, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  if (scaled == nullptr) return {};
  GdkTexture* texture = gdk_texture_new_for_pixbuf(scaled);
  // The texture keeps what it needs of the pixels, so this reference can go; Glib::wrap then takes
  // over the texture's own.
  g_object_unref(scaled);
  return Glib::wrap(texture);
}

Gtk::Button* icon_button(std::string_view image_bytes, const Glib::ustring& tooltip, int size) {
  return make_icon_button<Gtk::Button>(image_bytes, tooltip, size, icon_pixel_size(size));
}

Gtk::ToggleButton* icon_toggle_button(std::string_view image_bytes, const Glib::ustring& tooltip, int size) {
  return make_icon_button<Gtk::ToggleButton>(image_bytes, tooltip, size, toggle_icon_pixel_size(size));
}

void set_button_icon(Gtk::Button& button, std::string_view image_bytes, int size) {
  // If the new image cannot be decoded, the button keeps the icon it had.
  if (auto* image = icon_image(image_bytes, icon_pixel_size(size))) button.set_child(*image);
}

// The labels and the slider come from the caller and are only styled, placed and connected here.
// The returned record also gives access to the stop-at-end button.
DeckFrame build_deck_frame(const Glib::ustring& title, const SharedAppState& state, int deck, Gtk::Label& title_label,
                           Gtk::Label& position_label, Gtk::Label& duration_label, Gtk::Scale& position_slider) {
  auto* frame = Gtk::make_managed<Gtk::Frame>(title);
  frame->add_css_class("deck-frame");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  box->set_margin(8);

  title_label.set_halign(Gtk::Align::START);
  title_label.add_css_class("track-title");
  // A long title is cut with an ellipsis instead of widening the frame.
  title_label.set_ellipsize(Pango::EllipsizeMode::END);
  box->append(title_label);

  auto* times = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  position_label.add_css_class("time-label");
  duration_label.add_css_class("time-label");
  // The slider takes the width the two time labels leave free.
  position_slider.set_hexpand(true);
  times->append(position_label);
  times->append(position_slider);
  times->append(duration_label);
  box->append(*times);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  buttons->set_halign(Gtk::Align::CENTER);
  // Deck 0 is A; any other number is treated as B.
  const ActiveDeck which = deck == 0 ? ActiveDeck::A : ActiveDeck::B;
  auto add = [&](const char* image, const char* tooltip) {
    auto* b = icon_button(icono(image), tooltip, 44);
    b->add_css_class("deck-icon-btn");
    buttons->append(*b);
    return b;
  };
  add("deck-play.svg", "Play")->signal_clicked().connect([state, which] { on_deck_play_clicked(state, which); });
  add("deck-pause.svg", "Pausa")->signal_clicked().connect([state, which] { on_deck_pause_clicked(state, which); });
  add("deck-repeat.svg", "Repetir")->signal_clicked().connect([state, which] {
    on_deck_restart_clicked(state, which);
  });
  // This button and the stop-at-end one pass no deck: their handlers get only the state.
  add("deck-next.svg", "Siguiente tema")->signal_clicked().connect([state] { on_deck_next_clicked(state); });
  auto* stop_at_end = add("deck-stop-end.svg", "Detener al final");
  stop_at_end->signal_clicked().connect([state] { on_deck_stop_after_clicked(state); });
  add("deck-stop.svg", "Stop")->signal_clicked().connect([state, which] { on_deck_stop_clicked(state, which); });
  auto* loop = add("deck-loop.svg", "Loop");
  // The handler also receives the button itself; the raw pointer is good here because the button's
  // own signal holds it.
  loop->signal_clicked().connect([state, which, loop] { on_deck_loop_clicked(*loop, state, which); });
  box->append(*buttons);

  // Connected ahead of the scale's default handler, so the returned bool decides whether the scale
  // still applies the value itself.
  position_slider.signal_change_value().connect(
      [state, which](Gtk::ScrollType, double value) { return on_deck_seek(state, which, value); }, false);

  // Text and file lists are different value types, so each gets its own drop target; both end in
  // on_deck_drop. The captured frame owns the two controllers.
  auto text_drop =
      Gtk::DropTarget::create(Glib::Value<Glib::ustring>::value_type(), Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
  text_drop->signal_drop().connect([state, which, frame](const Glib::ValueBase& value, double,
                                                         double) { return on_deck_drop(state, which, value, frame); },
                                   false);
  frame->add_controller(text_drop);
  auto file_drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
  file_drop->signal_drop().connect([state, which, frame](const Glib::ValueBase& value, double,
                                                         double) { return on_deck_drop(state, which, value, frame); },
                                   false);
  frame->add_controller(file_drop);

  frame->set_child(*box);
  return DeckFrame{frame, stop_at_end};
}

Gtk::Widget* meter_area(MeterCell cell) {
  // A minimum width of 0 with horizontal expansion lets the meter fill whatever room there is, at
  // 14 pixels high.
  auto* area = valued_area(GTK_ACCESSIBLE_ROLE_METER, 0, 14,
                           [cell](cairo_t* cr, int width, int height) { draw_vu_leds(cr, *cell, width, height); });
  area->set_hexpand(true);
  area->set_focusable(false);
  // Gives a screen reader a value from the start, before the first change of level.
  tell_lit_share(*area, vu_lit_count(*cell), kVuLedCount);
  return area;
}

// 49.6 gives "50%". -0.3 rounds to negative zero, printed as "-0", and is turned into "0%". A
// number too long for the buffer leaves just "%".
std::string format_scale_percent(double value) {
  char buf[64];
  const double rounded = std::round(value);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 0);
  if (ec != std::errc()) return "%";
  std::string out(buf, end);
  if (out == "-0") out = "0";
  return out + "%";
}

void on_row_menu_released(Gtk::Popover& popover, Gtk::GestureClick& gesture, double x, double y) {
  // Claiming the click keeps other gestures from acting on the same press.
  gesture.set_state(Gtk::EventSequenceState::CLAIMED);
  // Converting a double outside int's range is undefined, so it is limited first; NaN fails both
  // comparisons and needs its own test. 12.7 becomes 12.
  auto to_int = [](double v) -> int {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
  };
  popover.set_pointing_to(Gdk::Rectangle(to_int(x), to_int(y), 1, 1));
  popover.popup();
}

// close() goes through the window's close request, so a handler there can still refuse it.
void on_close_window_clicked(Gtk::Window& window) { window.close(); }

void on_config_clicked(Gtk::Window& main_window) { show_config_dialog(main_window); }

void on_vu_toggle_clicked(Gtk::Button& button, const SharedAppState& state) {
  bool on = false;
  {
    // The flag is flipped and copied under one lock, which ends before the widget changes, so
    // other users of the meters do not wait for GTK.
    auto meters = state->meters()->lock();
    meters->vu_on = !meters->vu_on;
    on = meters->vu_on;
  }
  if (on) {
    // The active class marks the meters as off; one class is removed as the other is added, so the
    // button never keeps both.
    button.remove_css_class("deck-icon-btn-active");
    button.add_css_class("global-icon-btn");
  } else {
    button.remove_css_class("global-icon-btn");
    button.add_css_class("deck-icon-btn-active");
  }
  log().info("VU meter: {}", on ? "activado" : "desactivado");
}

}  // namespace ov
