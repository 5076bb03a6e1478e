#pragma once
// Small building blocks of the player's window: square icon buttons with embedded images, the deck
// frame both music decks use, the LED meter areas, the percent format of sliders, the row-menu popup
// and three small handlers.
// thread: GTK main thread for everything here.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <string_view>

#include "estudio/core/app_state.hpp"
#include "ovpautaje/ui/pixbuf.hpp"

namespace ov {

// Pixel size of the icon inside a button of size `s`: s − 10 from 27 up, else 16 (`icon_button`,
// `set_button_icon`); s − 10 always for toggles.
int icon_pixel_size(int size);
int toggle_icon_pixel_size(int size);

// A size × size button whose child is the image decoded from `image_bytes` (PNG or SVG) scaled to
// the icon size; a button without child when the bytes do not decode.
Gtk::Button* icon_button(std::string_view image_bytes, const Glib::ustring& tooltip, int size);
Gtk::ToggleButton* icon_toggle_button(std::string_view image_bytes, const Glib::ustring& tooltip, int size);

// Replaces the button's child with the new icon; the button keeps its present child when the bytes do
// not decode.
void set_button_icon(Gtk::Button& button, std::string_view image_bytes, int size);

// The image in grey (PNG bytes), or empty when it does not decode.
std::string grey_png(std::string_view bytes);

// The image scaled to a square texture of `pixels`, or null when it does not decode.
Glib::RefPtr<Gdk::Texture> texture_from_bytes(std::string_view image_bytes, int pixels);

struct DeckFrame {
  Gtk::Frame* frame = nullptr;
  Gtk::Button* stop_at_end = nullptr;
};

// The frame of one deck (0 = A, 1 = B) with the caller's title, position and duration labels and
// position slider, and the seven deck control buttons.
DeckFrame build_deck_frame(const Glib::ustring& title, const SharedAppState& state, int deck, Gtk::Label& title_label,
                           Gtk::Label& position_label, Gtk::Label& duration_label, Gtk::Scale& position_slider);

// A meter level held by the window, written by the main tick and read by its meter area.
using MeterCell = std::shared_ptr<double>;

// A drawing area that paints the 24-LED meter from `cell`.
Gtk::Widget* meter_area(MeterCell cell);

// "42%": the value without decimals followed by "%".
std::string format_scale_percent(double value);

// Release handler of right-button gestures on rows: points `popover` at the release position and pops
// it up.
void on_row_menu_released(Gtk::Popover& popover, Gtk::GestureClick& gesture, double x, double y);

void on_close_window_clicked(Gtk::Window& window);
void on_config_clicked(Gtk::Window& main_window);
// Switches the level meters on or off and swaps the button's class.
void on_vu_toggle_clicked(Gtk::Button& button, const SharedAppState& state);

}  // namespace ov
