#pragma once
// The operator's hands on the decks: the deck frames' transport buttons, position sliders and drop
// targets, the toolbar's start, next, Stop General and duck controls, the commercial bar's slider, and
// the confirmation asked before a drop cuts a running break.
// thread: the window's loop. Each handler posts its command to the air's thread, which locks the state there; the
// window itself never waits for the state.

#include <gtkmm.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"

namespace ov {

// Toolbar.
void on_start_clicked(const SharedAppState& state);
void on_stop_general_clicked(const SharedAppState& state);
void on_next_clicked(const SharedAppState& state);
void on_duck_toggled(Gtk::ToggleButton& toggle, const SharedAppState& state);

// Deck frames.
void on_deck_play_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_pause_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_restart_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_next_clicked(const SharedAppState& state);
void on_deck_stop_after_clicked(const SharedAppState& state);
void on_deck_stop_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_loop_clicked(Gtk::Button& button, const SharedAppState& state, ActiveDeck deck);
// Slider change-value handlers: seek to the whole seconds of `value`; false, so the slider moves too.
bool on_deck_seek(const SharedAppState& state, ActiveDeck deck, double value);
bool on_comm_seek(const SharedAppState& state, double value);

// What a text dropped on a deck names: a queue row, or a file path (not yet checked).
struct DropRow {
  std::size_t index = 0;
};
struct DropPath {
  std::string path;
};
using DeckDropText = std::variant<DropRow, DropPath>;
// "playlist-row:" with an optional '+' and digits that fit 64 bits gives a row; any other text the
// first line with every leading "file://" removed (no percent-decoding). Nothing for a row payload
// whose number does not read.
std::optional<DeckDropText> parse_deck_drop_text(std::string_view text);

// The drop on a deck frame (text or file list). True when accepted. `parent` is the dropping frame,
// the confirmation dialog's parent while a break or events play; the target is the deck not on air.
bool on_deck_drop(const SharedAppState& state, ActiveDeck deck, const Glib::ValueBase& value,
                  Gtk::Widget* parent = nullptr);

// "Comerciales en curso": interrupt the automation and play the entry `entry` names on the deck not on air when
// the operator answers (nothing when the entry left the queue meanwhile), or cancel. Closing it without an answer
// does nothing.
Gtk::Window* show_confirm_interrupt_dialog(Gtk::Widget* parent, const SharedAppState& state,
                                           const QueueEntryRef& entry);

}  // namespace ov
