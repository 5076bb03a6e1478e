#pragma once
// The player's one mutable state record: the queue, both decks, the one-shot, cue and button-panel
// pipelines, volumes, meter readings, the watchdog's clocks and the flags through which the automation
// tasks, the main tick and the handlers coordinate. One instance per window, shared by reference
// counting and guarded by one mutex: read and write it only through `GuardedAppState::lock()`.
//
// thread: the GTK main thread does nearly every access; streaming threads (level handlers) only
// `try_lock()` and skip their update when the lock is held. Never hold the lock across a wait, nor
// across a call into an operation that locks it itself (`start_next_track`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/gst_holders.hpp"
#include "common/task.hpp"
#include "estudio/core/track.hpp"
#include "estudio/processor/processor_hooks.hpp"

namespace ov {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// Deck states kept in `deck_a_state` / `deck_b_state`.
inline constexpr int kDeckStopped = 0;
inline constexpr int kDeckPlaying = 1;
inline constexpr int kDeckPaused = 2;

// What a deck's bus watch saw of the pipeline now in that deck's slot. The watch is the bus's only
// reader; the main tick reads (and clears) these instead of popping the bus. Reset whenever a new
// pipeline is stored in the slot.
struct DeckBusRecord {
  bool ended = false;                // end of stream
  std::optional<std::string> error;  // text of the first error
};

struct AppState {
  // Queue
  std::vector<Track> queue;
  std::size_t current_index = 0;
  std::uint64_t queue_version = 0;

  // On air
  std::string current_title;
  std::string current_path;
  MonoTime track_started = MonoClock::now();
  // The track named by `current_path` already has its report line (it ended on its own or was cut by a
  // fade), so the next start must not log it again.
  bool current_logged = false;
  std::string comm_label;
  std::string station_name;

  // Pipelines. A pipeline taken out of a slot always goes to `shutdown_pipeline`.
  SharedElement deck_a;
  SharedElement deck_b;
  SharedElement comm_pipeline;
  SharedElement cue_pipeline;
  SharedElement botonera_pipeline;
  SharedDsp dsp;  // the master processor while the processor is on

  // Decks
  ActiveDeck active_deck = ActiveDeck::A;
  int deck_a_state = kDeckStopped;
  int deck_b_state = kDeckStopped;
  DeckBusRecord deck_a_bus;
  DeckBusRecord deck_b_bus;
  OptionalDeck resume_deck;
  bool loop_a = false;
  bool loop_b = false;
  bool stop_after = false;
  bool stopped_after_a = false;
  bool stopped_after_b = false;
  CancelToken fade_cancel;  // each new crossfade cancels the stored token and stores a fresh one
  // The pipeline a running crossfade is taking off the air; that crossfade alone releases it.
  SharedElement fading_out;
  // Track starts: each request takes the next generation, and a start whose preroll finishes after a
  // newer request was made gives way to it. `track_starting` is set while one is being prepared.
  std::uint64_t start_generation = 0;
  bool track_starting = false;
  // The item on air: each start and each hand-over (a break, an event run, a stream, a time
  // announcement) takes a new number, and the deck that holds a started item keeps it. An advance names
  // the item it is about and is taken once per item, only for the item on air.
  std::uint64_t air_seq = 0;
  std::uint64_t air_item = 0;
  std::uint64_t deck_item_a = 0;
  std::uint64_t deck_item_b = 0;
  std::uint64_t advanced_item = 0;
  // An advance found the queue empty: the air waits, and the first entries that arrive start.
  bool queue_dry = false;
  // Edits of the queue file posted to the file worker and not yet written: the queue is not reloaded
  // from the file meanwhile (it would bring back a line whose removal is still on its way).
  std::uint32_t queue_edits_in_flight = 0;

  // Volume
  double volume = 1.0;
  double duck_volume = 1.0;
  bool duck_on = false;
  double crossfade_secs = 3.0;

  // Meters and watchdog
  double vu_left = 0;
  double vu_right = 0;
  double rms_db_left = -100;
  double rms_db_right = -100;
  MonoTime last_level_at = MonoClock::now();
  MonoTime last_tick = MonoClock::now();
  std::optional<MonoTime> silence_since_a;
  std::optional<MonoTime> silence_since_b;
  double silence_max_secs = 5.0;
  bool vu_on = true;

  // Automation flags
  bool break_running = false;
  bool events_running = false;
  bool skip_requested = false;
  bool stop_requested = false;
  bool tv_break_running = false;
  bool advance_pending = false;
  std::uint32_t pisador_count = 0;
  // The stop of the runs now under way: `interrupt_pautaje` cancels it and stores a fresh one, so a
  // stop reaches only the runs that were started before it.
  CancelToken automation_stop;
  // One break run at a time; a break asked for meanwhile waits for its end.
  bool sequence_running = false;
  bool tanda_deferred = false;
  std::optional<std::size_t> deferred_start;

  // The per-deck fields by deck, so mirror code for A and B is written once.
  SharedElement& deck(ActiveDeck d) { return d == ActiveDeck::A ? deck_a : deck_b; }
  int& deck_state(ActiveDeck d) { return d == ActiveDeck::A ? deck_a_state : deck_b_state; }
  DeckBusRecord& deck_bus(ActiveDeck d) { return d == ActiveDeck::A ? deck_a_bus : deck_b_bus; }
  std::uint64_t& deck_item(ActiveDeck d) { return d == ActiveDeck::A ? deck_item_a : deck_item_b; }
  std::uint64_t take_air() {
    air_item = ++air_seq;
    return air_item;
  }
  bool& stopped_after(ActiveDeck d) { return d == ActiveDeck::A ? stopped_after_a : stopped_after_b; }
  std::optional<MonoTime>& silence_since(ActiveDeck d) {
    return d == ActiveDeck::A ? silence_since_a : silence_since_b;
  }
};

// The record behind its mutex.
class GuardedAppState {
 public:
  explicit GuardedAppState(AppState initial) : state_(std::move(initial)) {}
  GuardedAppState(const GuardedAppState&) = delete;
  GuardedAppState& operator=(const GuardedAppState&) = delete;

  // Access while held; `unlock()` ends it early.
  class Lock {
   public:
    Lock(std::unique_lock<std::mutex> lk, AppState& s) : lk_(std::move(lk)), s_(&s) {}
    bool owns_lock() const { return lk_.owns_lock(); }
    explicit operator bool() const { return owns_lock(); }
    AppState* operator->() { return s_; }
    AppState& operator*() { return *s_; }
    void unlock() {
      if (lk_.owns_lock()) lk_.unlock();
    }

   private:
    std::unique_lock<std::mutex> lk_;
    AppState* s_;
  };

  Lock lock() { return Lock(std::unique_lock(mutex_), state_); }
  // thread: any; never blocks. Check `owns_lock()` before touching the record.
  Lock try_lock() { return Lock(std::unique_lock(mutex_, std::try_to_lock), state_); }

 private:
  std::mutex mutex_;
  AppState state_;
};

using SharedAppState = std::shared_ptr<GuardedAppState>;

inline SharedAppState make_shared_app_state(AppState initial) {
  return std::make_shared<GuardedAppState>(std::move(initial));
}

// What the record is created from (read by `read_app_state_sources`, or given by a test).
struct AppStateSources {
  std::vector<Track> queue;      // the queue file's entries
  double upvol_percent = 100;    // main volume file, as read (not clamped)
  double downvol_percent = 100;  // duck volume file, as read
  std::string station_name;      // settings line 3
  double crossfade_secs = 3.0;   // settings line 4
  SharedDsp dsp;                 // the master processor when the saved settings say it is on, else null
};

// A volume file's percentage as a 0..1 volume: limited to 0..100 and divided by 100. A value that is
// not a number counts as the 100 of a missing file.
double volume_from_percent(double percent);

// The record as the window construction creates it.
AppState new_app_state(const AppStateSources& sources);

// Reads the queue file `tmp/playlist4`, the volume files `tmp/upvol` and `tmp/downvol` and the settings
// file of the data folder (a missing volume file reads as 100); `dsp` is the master processor to keep
// in the record (null while the processor is off).
AppStateSources read_app_state_sources(SharedDsp dsp);

}  // namespace ov
