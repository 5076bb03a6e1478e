#pragma once
// The main tick's decisions, kept apart from its widgets so they can be checked without a display:
// the request files other programs drop into `tmp/`, volumes, the timer-gap and silence/drift
// watchdogs, the queue panel's change test, the pending lists' entries and the status file.
// Nothing here takes the state lock; the clock is always handed in.
// thread: GTK main thread (the file helpers only touch small files in `tmp/`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estudio/core/app_state.hpp"
#include "estudio/core/track.hpp"

namespace ov {

// `v` with `decimals` digits after the point, whatever the locale.
std::string fixed_decimals(double v, int decimals);

// Whole seconds as "MM:SS" below an hour, else "HH:MM:SS"; negative or NaN counts 0.
std::string time_text(double seconds);

// "h:m:s" or "m:s"; any other number of fields is 0; a field that is not a number counts 0.
double parse_play_now_duration(std::string_view text);

// One `play_now` request: path, optional TAB and duration text.
struct PlayNowRequest {
  std::string path;
  std::string duration_text;  // as read, "00:00:00" when none was given
  double duration = 0;
  std::string title;  // file stem, "Audio" when it has none that is valid UTF-8
};
// Nothing for a void request (blank path) or one whose path holds a control character (it would
// split the queue line or smuggle a second one in).
std::optional<PlayNowRequest> parse_play_now(std::string_view text);

// Takes a request file (`play_now`, `botonera_now`): its content once it is complete, and the file is
// deleted. An empty file is a writer still filling it and is left for the next tick; a missing or
// unreadable one is no request.
std::optional<std::string> take_request_file(const std::filesystem::path& file);

// Deletes `file` when it exists and says whether it did exist (a failed deletion still counts).
bool take_command_file(const std::filesystem::path& file);

// The remote commands, in the order one run carries them out.
enum class RemoteCommand { Play, Pause, Stop, StopAfter, Siguiente, StopGeneral };
// The command files present in `tmp`, each deleted, in carrying-out order.
std::vector<RemoteCommand> take_command_files(const std::filesystem::path& tmp);

// A newly read volume (`volume_from_percent`) replaces the held one only when it moved by more than half a percent.
bool volume_moved(double held, double read);

// Seconds of a stall between two runs longer than 2 s, else nothing.
std::optional<double> timer_gap(MonoTime last_tick, MonoTime now);

// The silence and drift watchdog of the deck on air.
struct WatchdogInput {
  bool on_air = false;
  bool playing = false;  // deck state 1
  bool break_running = false;
  bool events_running = false;
  bool advance_pending = false;
  double silence_max_secs = 0;
  double position = 0;  // seconds
  MonoTime now{};
  MonoTime track_started{};
  MonoTime last_level_at{};
  double rms_db_left = -100;
  double rms_db_right = -100;
  std::optional<MonoTime> silence_since;
  bool loop = false;
  bool stop_after = false;
};
enum class WatchAction { None, Restart, Stop, Advance };
enum class WatchTrigger { None, Silence, Drift };
struct WatchdogResult {
  std::optional<MonoTime> silence_since;  // the deck's new silence start
  WatchTrigger trigger = WatchTrigger::None;
  WatchAction action = WatchAction::None;
  double clock = 0;  // for the drift line
  double drift = 0;
};
WatchdogResult run_watchdog(const WatchdogInput& in);
// "reiniciando (loop)", "deteniendo" or "avanzando".
std::string_view action_word(bool loop, bool stop_after);

// Sum of the entries' durations.
double queue_total(const std::vector<Track>& queue);

// A pending list's entries: its non-blank lines without a NUL byte, untrimmed, without "\n" / "\r\n". Unreadable:
// none.
std::vector<std::string> pending_entries(const std::filesystem::path& file);
std::string join_lines(const std::vector<std::string>& lines);
// Whether a file read whole and trimmed holds anything (unreadable counts empty).
bool file_has_content(const std::filesystem::path& file);

}  // namespace ov
