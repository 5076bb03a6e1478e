#pragma once
// What the queue panel's controls do: the row buttons and menu, row activation, the insert-stream
// dialog, the playlist chooser, emptying the queue, the refill-pause toggle, and drops of rows, files
// and text on the queue area. The controls run on the window's loop and hand each edit to the air, which does it
// on the entry the control named by its identity, where that entry stands then: it changes the queue under the
// state lock, raises `queue_version` and posts the same change as an edit of the current text of the queue file
// `tmp/playlist4` to the file worker (the edit finds the entry's line by its path and occurrence), so a line
// another program added meanwhile stays; the queue is reloaded from the file once it is written.
// thread: the window's loop, except where a function says the air's.

#include <gtkmm.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/track.hpp"

namespace ov {

// Inserts at min(index, queue length).
void queue_insert(const std::filesystem::path& home, const SharedAppState& state, std::size_t index, Track track);
// Empties the queue and logs `log_line`.
void queue_clear(const std::filesystem::path& home, const SharedAppState& state, std::string_view log_line);

// The time-announcement entry of the row menu.
Track hora_track();

// The stream entry of the insert dialog: the URL as typed, the seconds text (60 when it does not read
// as a number). Nothing for an empty URL; an error text for a URL that would break the queue line.
struct StreamEntry {
  std::optional<Track> track;
  std::string error;
};
StreamEntry stream_track_from_entry(const std::string& url, const std::string& seconds_text);

// A row's commands name the entry the row showed when it was clicked. They run on the air, on that entry where it
// stands then (a start may have taken the head off the queue meanwhile); an entry that left the queue is logged
// and nothing changes.
// Row number button and row activation: plays the entry on the deck not on air.
void on_queue_row_play(const SharedAppState& state, const QueueEntryRef& ref);
enum class RowStep { Up, Down };
// Up and down: the entry changes places with the one above or below it.
void on_queue_row_move(const std::filesystem::path& home, const SharedAppState& state, const QueueEntryRef& ref,
                       RowStep step);
void on_queue_row_remove(const std::filesystem::path& home, const SharedAppState& state, const QueueEntryRef& ref);
// `track` goes in before the entry.
void on_queue_row_insert(const std::filesystem::path& home, const SharedAppState& state, const QueueEntryRef& ref,
                         Track track);

// A row's drag offers "playlist-row:" and the index it shows; the entry it names is kept here while the drag is
// under way, so a drop finds that entry even when a start moved it before the drop.
void note_row_drag(std::size_t index, QueueEntryRef ref);
// The entry of the last row drag that offered `index` (nothing when no drag of ours offered it).
std::optional<QueueEntryRef> row_drag_entry(std::size_t index);
void forget_row_drag();

// Toolbar: empties the queue; the refill-pause toggle creates or deletes `tmp/pause_refill` (a failure
// logs a warn line and puts the toggle back).
void on_clear_queue_clicked(const std::filesystem::path& home, const SharedAppState& state);
void on_refill_pause_toggled(const std::filesystem::path& home, Gtk::ToggleButton& toggle);

// "📡 Insertar Streaming" for `position`, or before the entry `before` (a row's menu; nothing when it is gone by
// the confirmation). The dialog stays open while the URL is empty or refused.
Gtk::Window* show_insert_stream_dialog(Gtk::Window* parent, const std::filesystem::path& home,
                                       const SharedAppState& state, std::size_t position,
                                       std::optional<QueueEntryRef> before = std::nullopt);
// "Cargar lista .ondivo" for `position`, or before the entry `before` as above.
void show_playlist_chooser(Gtk::Window& parent, const SharedAppState& state, std::size_t position,
                           std::optional<QueueEntryRef> before = std::nullopt);

// The entry a row shows when its menu is used (nothing: the row shows none now).
struct QueueRowTarget {
  std::size_t index = 0;
  std::string path;
  std::string title;
  QueueEntryRef ref;
};
// The six entries of a row's menu, each acting on the entry `target` gives when it is clicked.
void connect_queue_row_menu(Gtk::Box& menu_box, Gtk::Popover& menu, Gtk::Window* main_window,
                            const std::filesystem::path& home, const SharedAppState& state,
                            std::function<std::optional<QueueRowTarget>()> target);

// The four drop areas of the queue, from the inside out.
enum class QueueDropArea { List, Scroll, Frame, ListsRow };
class QueuePanel;
struct QueueDropContext {
  QueueDropArea area = QueueDropArea::List;
  QueuePanel* list = nullptr;     // for List: the rows under the pointer (y in its list view's coordinates)
  Gtk::Widget* frame = nullptr;   // for ListsRow: the queue frame, whose right edge bounds the drop
  Gtk::Widget* widget = nullptr;  // the widget that got the drop (x, y are in its coordinates)
};

// Paths of a text drop: lines trimmed, leading "file://" removed, blank lines dropped.
std::vector<std::string> paths_from_drop_text(std::string_view text);
// Source index of a row-move payload, or nothing when the text is not one (or its number is bad).
bool is_row_move_text(std::string_view text);
std::optional<std::size_t> row_move_source(std::string_view text);
// Where a drop at `y` of the list lands: before the row under the pointer, or after it when the
// pointer is in its lower half; the end of the queue below the last row.
std::size_t list_drop_position(const QueuePanel& list, double y, std::size_t queue_length);
// The text a row's drag offers: "playlist-row:" and the index.
std::string queue_row_drag_text(std::size_t index);

// The dropped files, probed off the main loop, go in at `place` (found again when the probes are done);
// `area` names the drop area in the log line of a file drop.
void insert_dropped_files(const std::filesystem::path& home, const SharedAppState& state,
                          std::vector<std::string> paths, QueuePlace place, std::optional<QueueDropArea> area);

// The probed files in at `place` as it stands now, with the file-drop log line of `area`. thread: the air's.
void insert_probed_files(const std::filesystem::path& home, const SharedAppState& state, const QueuePlace& place,
                         std::optional<QueueDropArea> area, std::vector<Track> tracks);

// A file or text drop on the queue: its files are probed off the main loop and inserted when done (true when
// there was anything to probe); a row drop moves the row at once.
bool on_queue_drop(const std::filesystem::path& home, const SharedAppState& state, const QueueDropContext& where,
                   const Glib::ValueBase& value, double x, double y);

}  // namespace ov
