#pragma once
// Stand-ins for the handlers and timers that the window connects but whose modules come later: deck
// controls, the break and commercial players' buttons, time announcements and sweepers, queue panel
// actions and the video controls. Each has its final name and arguments and does nothing yet; the
// module that builds it replaces its declaration here (delete it from this file when it lands there).
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/main_tick.hpp"
#include "estudio/ui/widget_kit.hpp"

namespace ov {

// Toolbar.
void on_start_clicked(const SharedAppState& state);
void on_stop_general_clicked(const SharedAppState& state);
void on_next_clicked(const SharedAppState& state);
void on_duck_toggled(Gtk::ToggleButton& toggle, const SharedAppState& state);
void on_tv_break_clicked(const SharedAppState& state);

// Deck frames.
void on_deck_play_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_pause_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_restart_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_next_clicked(const SharedAppState& state);
void on_deck_stop_after_clicked(const SharedAppState& state);
void on_deck_stop_clicked(const SharedAppState& state, ActiveDeck deck);
void on_deck_loop_clicked(Gtk::Button& button, const SharedAppState& state, ActiveDeck deck);
bool on_deck_seek(const SharedAppState& state, ActiveDeck deck, double value);
bool on_deck_drop(const SharedAppState& state, ActiveDeck deck, const Glib::ValueBase& value);
bool on_comm_seek(const SharedAppState& state, double value);

// Queue panel.
void on_queue_row_activated(const SharedAppState& state, Gtk::ListBoxRow* row);
void on_refill_pause_toggled(const std::filesystem::path& home, Gtk::ToggleButton& toggle);
void on_clear_queue_clicked(const std::filesystem::path& home, const SharedAppState& state);
bool on_queue_drop(const std::filesystem::path& home, const SharedAppState& state, const Glib::ValueBase& value);
// Gives an events frame its context menu that empties `list_file` (labelled `label`).
void agregar_menu_vaciar(Gtk::Frame& frame, const std::filesystem::path& list_file, const Glib::ustring& label);


}  // namespace ov
