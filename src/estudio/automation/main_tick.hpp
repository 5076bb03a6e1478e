#pragma once
// The air's part of the player's 200 ms heartbeat, on the air's context: it consumes the request files other
// programs drop into `tmp/`, follows the volume and settings files, runs the watchdogs and the end-of-track advance of
// the deck on air, writes `~/CurrentSong.txt`, reloads the queue from its file and hands the window a view of the air
// (the window's part, ui/window_tick.hpp, shows it). Its decisions live in main_tick_core.hpp.
// thread: as each function says.

#include <giomm.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "estudio/automation/tick_files.hpp"
#include "estudio/core/app_state.hpp"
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

// The data folder's `tmp/` as the kernel reports its changes: the tick reads its request, volume, settings and list
// files after a change there (and for a second after it, as a writer may still be filling a file), and otherwise
// once a second, the poll a watch that stays silent (a network folder) falls back on.
// thread: the one whose thread-default context it was made on; its changes are reported there.
class TmpWatch {
 public:
  // `on_change` (optional) is called on the watch's thread at each change it sees.
  explicit TmpWatch(const std::filesystem::path& tmp, std::function<void()> on_change = {});
  ~TmpWatch();
  TmpWatch(const TmpWatch&) = delete;
  TmpWatch& operator=(const TmpWatch&) = delete;
  // Whether this run reads the files.
  bool should_look();

 private:
  static gboolean on_events(gint fd, GIOCondition condition, gpointer self);

  int fd_ = -1;
  GSource* source_ = nullptr;
  std::function<void()> on_change_;
  bool changed_ = true;
  int settle_ = 0;
  int since_look_ = 0;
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
}  // namespace ov
