#include "estudio/ui/window_stubs.hpp"

namespace ov {

void on_start_clicked(const SharedAppState& /*state*/) {}
void on_stop_general_clicked(const SharedAppState& /*state*/) {}
void on_next_clicked(const SharedAppState& /*state*/) {}
void on_duck_toggled(Gtk::ToggleButton& /*toggle*/, const SharedAppState& /*state*/) {}
void on_tv_break_clicked(const SharedAppState& /*state*/) {}

void on_deck_play_clicked(const SharedAppState& /*state*/, ActiveDeck /*deck*/) {}
void on_deck_pause_clicked(const SharedAppState& /*state*/, ActiveDeck /*deck*/) {}
void on_deck_restart_clicked(const SharedAppState& /*state*/, ActiveDeck /*deck*/) {}
void on_deck_next_clicked(const SharedAppState& /*state*/) {}
void on_deck_stop_after_clicked(const SharedAppState& /*state*/) {}
void on_deck_stop_clicked(const SharedAppState& /*state*/, ActiveDeck /*deck*/) {}
void on_deck_loop_clicked(Gtk::Button& /*button*/, const SharedAppState& /*state*/, ActiveDeck /*deck*/) {}
bool on_deck_seek(const SharedAppState& /*state*/, ActiveDeck /*deck*/, double /*value*/) { return false; }
bool on_deck_drop(const SharedAppState& /*state*/, ActiveDeck /*deck*/, const Glib::ValueBase& /*value*/) {
  return false;
}
bool on_comm_seek(const SharedAppState& /*state*/, double /*value*/) { return false; }

void on_queue_row_activated(const SharedAppState& /*state*/, Gtk::ListBoxRow* /*row*/) {}
void on_refill_pause_toggled(const std::filesystem::path& /*home*/, Gtk::ToggleButton& /*toggle*/) {}
void on_clear_queue_clicked(const std::filesystem::path& /*home*/, const SharedAppState& /*state*/) {}
bool on_queue_drop(const std::filesystem::path& /*home*/, const SharedAppState& /*state*/,
                   const Glib::ValueBase& /*value*/) {
  return false;
}
void agregar_menu_vaciar(Gtk::Frame& /*frame*/, const std::filesystem::path& /*list_file*/,
                         const Glib::ustring& /*label*/) {}


}  // namespace ov
