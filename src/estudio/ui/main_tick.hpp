#pragma once
// The player's 200 ms heartbeat and its 2 s status snapshot. The tick consumes the request files other
// programs drop into `tmp/`, follows the volume and settings files, runs the watchdogs and the
// end-of-track advance of the deck on air, writes `~/CurrentSong.txt` and keeps the queue and the
// pending-list panels current. It runs in two parts: the air's (files, watchdogs, advance, queue reload) on
// the air's context and the window's (labels, sliders, meters, panels) on the window's. Its decisions live
// in main_tick_core.hpp.
// thread: as each function says.

#include <gtkmm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/queue_panel.hpp"
#include "estudio/ui/tick_files.hpp"
#include "estudio/ui/widget_kit.hpp"
#include "estudio/video/video_state.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

// What the air's part of the tick remembers from one run to the next.
struct AirTickMemory {
  std::string now_playing;
  std::filesystem::file_time_type queue_file_time{};  // the queue file's time when its entries were last taken
  std::optional<QueueRead> queue_read;                // a read of it held while a start is under way
  TickFilesMemory files;  // what reads on the tick's own thread keep (without an air thread)
  OndivoConfig config;    // the settings as last read
  // The same, as handed to the state (replaced when a read differs, so the state's copy is a pointer swap).
  std::shared_ptr<const OndivoConfig> handed_config;
  std::string stream_ahead;  // the stream entry connected ahead of its turn
  // The queue as the last view handed it to the window, and its version then.
  std::shared_ptr<const std::vector<Track>> view_queue;
  std::uint64_t view_queue_version = 0;
};

// What the window's part of the tick remembers from one run to the next.
struct MainTickMemory {
  // The queue's version and length when the panel last took its entries (none yet).
  std::optional<std::uint64_t> queue_version;
  std::size_t queue_length = 0;
  std::string waiting_list;
  std::string emergent_list;
  std::uint64_t video_version = std::numeric_limits<std::uint64_t>::max();
  bool back_sensitive = false;
  bool start_on_air = false;
  std::string commercial_list;                              // the commercial list as the break panel last showed it
  std::uint32_t breaks_runs = 0;                            // runs since the break panel was last rebuilt
  static constexpr std::uint32_t kBreaksRebuildRuns = 150;  // 30 s of 200 ms runs
  bool breaks_built = false;
  // Set while the lists are read off the loop: its answer is taken only while it is the one set.
  std::shared_ptr<int> lists_reading;
  // The start button's image off air [0] and on air [1], each decoded once (none when it does not decode).
  std::optional<Glib::RefPtr<Gdk::Texture>> start_icon[2];
};

// The data folder's `tmp/` as GLib watches it: the tick reads its request, volume, settings and list files
// after a change there (and for a second after it, as a writer may still be filling a file), and otherwise
// once a second, the poll a watch that stays silent (a network folder) falls back on.
// thread: main loop.
class TmpWatch {
 public:
  // `on_change` (optional) is called on the watch's thread at each change it sees.
  explicit TmpWatch(const std::filesystem::path& tmp, std::function<void()> on_change = {});
  TmpWatch(const TmpWatch&) = delete;
  TmpWatch& operator=(const TmpWatch&) = delete;
  // Whether this run reads the files.
  bool should_look();

 private:
  Glib::RefPtr<Gio::FileMonitor> monitor_;
  std::function<void()> on_change_;
  bool changed_ = true;
  int settle_ = 0;
  int since_look_ = 0;
};

// What the main tick reads and writes each 200 ms.
struct MainTickWidgets {
  std::filesystem::path home;
  SharedAppState state;
  // The video record whose reveal the video area follows (none: the area stays as it is).
  SharedVideoState video;
  // Set by the window that runs the tick on its timer; without it every run reads the files.
  std::shared_ptr<TmpWatch> watch;
  SharedClientOrigin client_origin;
  Gtk::Window* window = nullptr;
  Gtk::Label* clock = nullptr;
  Gtk::Label* now_playing = nullptr;
  Gtk::Label* status = nullptr;
  Gtk::Label* station_name = nullptr;
  Gtk::Revealer* video_revealer = nullptr;
  Gtk::Button* back_to_program = nullptr;
  Gtk::Label* client_origin_label = nullptr;
  Gtk::Label* volume = nullptr;
  Gtk::Button* start = nullptr;
  Gtk::Label* comm_title = nullptr;
  Gtk::Label* comm_position = nullptr;
  Gtk::Label* comm_duration = nullptr;
  Glib::RefPtr<Gtk::Adjustment> comm_adjustment;
  MeterCell meter_left;
  MeterCell meter_right;
  Gtk::Widget* meter_left_area = nullptr;
  Gtk::Widget* meter_right_area = nullptr;
  Gtk::Button* stop_at_end_a = nullptr;
  Gtk::Button* stop_at_end_b = nullptr;
  Gtk::Label* deck_title[2] = {nullptr, nullptr};
  Gtk::Label* deck_position[2] = {nullptr, nullptr};
  Gtk::Label* deck_duration[2] = {nullptr, nullptr};
  Glib::RefPtr<Gtk::Adjustment> deck_adjustment[2];
  QueuePanel* queue_list = nullptr;
  Gtk::Label* queue_total = nullptr;
  Gtk::ListBox* waiting_events = nullptr;
  Gtk::ListBox* emergent_events = nullptr;
  Gtk::Paned* events_pane = nullptr;
  Gtk::Box* breaks_box = nullptr;
  MainTickMemory memory;
  AirTickMemory air_memory;  // the air's part, when `on_main_tick` runs both on one loop
};

// The air's part of the tick, on the air's context: it owns no widget.
struct AirTick {
  std::filesystem::path home;
  SharedAppState state;
  std::shared_ptr<TmpWatch> watch;         // made on the air's thread, so its changes arrive there
  std::shared_ptr<TickFileReader> reader;  // reads the tick's files off the air's thread (made at the first run)
  AirTickMemory memory;
};

// The air's part of one run: the request and command files (same files, order and texts), the volume and
// settings files, the timer-gap watchdog, the emergent events, the decks' watchdog, bus and advance,
// `~/CurrentSong.txt` and the queue's reload from its file. False when a request or an advance ended the
// run. `files`: the tick's files as last read (none: this run takes nothing from them).
// thread: the air's; it touches no file.
bool run_air_tick_with(const std::filesystem::path& home, const SharedAppState& state, std::optional<TickFiles> files,
                       AirTickMemory& memory);
// The same, reading the files first on the caller's thread when `look`: without an air thread (tests).
bool run_air_tick(const std::filesystem::path& home, const SharedAppState& state, bool look, AirTickMemory& memory);
// The air thread's 200 ms timer; always asks to run again.
bool on_air_tick(AirTick& tick);
// One run of it, reading the files when `look`; also what runs when the reader hands a command over between runs.
bool run_air_tick_of(AirTick& tick, bool look);
// Copies what the window shows out of the state and hands it over (`GuardedAppState::publish_view`); the air
// tick does it at the end of every run. thread: the air's.
void publish_air_view(const SharedAppState& state, AirTickMemory& memory);
// The window's 200 ms timer: it shows the view the air last handed over, never taking the state's lock, and
// decides nothing.
bool on_window_tick(MainTickWidgets& widgets);
// Both parts on one loop, the air's first; always asks to run again. Without an air thread (tests).
bool on_main_tick(MainTickWidgets& widgets);

// Copies the status fields under the lock, then counts the lists and writes `tmp/estado.json` outside it, on the
// file worker. thread: the air's (the window's loop while there is no air thread).
bool on_status_snapshot_tick(const std::filesystem::path& home, const SharedAppState& state);

// Rebuilds a pending-list panel when `entries` (as `pending_entries` reads `file`) changed since `last_text`.
void show_pending_list(Gtk::ListBox& list, const std::filesystem::path& file, const std::vector<std::string>& entries,
                       std::string& last_text);

}  // namespace ov
