#pragma once
// The break panel: the commercials waiting in `tmp/comercialeslist4` (the active-queue card) and the
// next commercial breaks of the slot files within four hours that are active on their day and not yet
// started by hand, each with its play button and per-item move and delete buttons. The panel keeps no
// state: every rebuild reads the files again. Also the right-button "empty" menu of the event lists.
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

struct BreakItem {
  std::string path;
  std::string display_name;
  double duration = 0;
  std::size_t line_index = 0;  // among all lines of the slot file
};

struct UpcomingBreak {
  std::vector<BreakItem> break_items;
  double total_secs = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::string date;  // YYYYmmdd of the minute the break airs (tomorrow's for a break after midnight)
};

// The breaks of the minutes now+1 … now+240 (at most four), in time order. `now` is local time.
std::vector<UpcomingBreak> find_upcoming_breaks(const std::filesystem::path& home, const Glib::DateTime& now);

// What the break panel shows: the commercial list as it stands, each line with its header length, and the
// coming breaks. Gathering it reads the list, the played breaks, the slot files of four hours and every item's
// header: a slow disk or a hung mount would freeze the window, so the window gathers it off its loop.
struct BreakPanelData {
  std::vector<std::string> list_lines;
  std::vector<double> list_secs;
  std::vector<UpcomingBreak> breaks;
};
// thread: any but a loop that must not wait (it reads files).
BreakPanelData gather_break_panel(const std::filesystem::path& home, const Glib::DateTime& now);
// Empties `container` and fills it from `data`. thread: the window's.
void show_break_panel(Gtk::Box& container, const std::filesystem::path& home, const SharedAppState& state,
                      const BreakPanelData& data);
// Gathers off the window's loop, then shows what it found; a newer refresh of the same panel supersedes an older
// one still on its way, and a panel that is gone meanwhile gets nothing. thread: the window's.
void refresh_tandas_box(Gtk::Box& container, const std::filesystem::path& home, const SharedAppState& state);

// Gathers and shows on the calling thread, which waits on the files (a test that sets the clock). `now` defaults
// to the local clock.
void rebuild_tandas_box(Gtk::Box& container, const std::filesystem::path& home, const SharedAppState& state,
                        std::optional<Glib::DateTime> now = std::nullopt);

// The play button of a break card: the items go to the commercial list (replacing it, or after it
// while a break or events already run), the break is marked played with its own date, and the main
// tick is asked to play the list (`tmp/cmd_play_tanda`) unless a run already drains it.
void on_break_play_clicked(const std::filesystem::path& home, const SharedAppState& state, const UpcomingBreak& tanda);
// Its second half, once the air said whether a break or events run (`running`). thread: main loop.
void queue_break_items(const std::filesystem::path& home, const UpcomingBreak& tanda, bool running);

// Empties the pending `list` (atomically). Only an emergent-event run under way stops with its list;
// a commercial break plays on when the waiting events are emptied. False, with a warn line and
// nothing stopped, when the list cannot be written.
bool vaciar_lista_pendiente(const std::filesystem::path& home, PendingList list, const SharedAppState& state);

// A right-button menu on `widget` that empties the pending `list` through `vaciar_lista_pendiente`.
void agregar_menu_vaciar(Gtk::Widget& widget, const std::filesystem::path& home, PendingList list,
                         const Glib::ustring& label, const SharedAppState& state);

}  // namespace ov
