#pragma once
// The player's mutable state, in records by owner: the sequencer's queue and flags, what is on air, the
// deck pair, the other pipelines, the settings cache and the meters. One instance per window, shared by
// reference counting and guarded by one mutex: read and write it only through `GuardedAppState::lock()`.
// The meters have a lock of their own (`GuardedAppState::meters()`), so a level reading never waits for
// the rest of the state nor is lost while the air holds it.
//
// thread: the air thread (decks, sequencer, automation, the air tick) does nearly every access; the window
// sends commands to the air and shows the view the air hands it (`latest_view`); streaming threads (level handlers)
// only `try_lock()` the meters and skip their update when that lock is held. GStreamer's clock thread (a held start)
// takes the lock only for a look at its deck, which the rule below keeps short.
//
// What may run while the state is held: reading and changing the record, copying values out, asking a
// pipeline for its position, length or volume, setting a volume or a ramp, posting work to the file worker
// or to a loop, and handing a pipeline to `shutdown_pipeline` (it returns at once). What never runs under it,
// on any thread: a file read or write (the settings file, processor.json, the queue and pending lists, the
// report logs), a folder listing or a `stat` of a file that may sit on a slow disk, the build of a pipeline,
// a state change that opens a source or a device, and any wait. Settings come from `SettingsCache`, which the
// air tick fills from a read done with the state let go; a start copies out what it needs, builds with the
// state let go and takes it again to commit; what it writes is written after unlocking. Never hold the lock
// across a call into an operation that locks it itself (`start_next_track`).
//
// Lock order (a lock on the left may be held while one on its right is taken, never the reverse):
//   a crossfade's outgoing cell → the state → the meters
//   the state → the processor's slot and processors (only tried while the state is held)
// The meters' lock is a leaf: nothing else is taken while it is held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/gst_holders.hpp"
#include "common/guarded.hpp"
#include "common/task.hpp"
#include "estudio/core/track.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// What a deck is doing with the pipeline in its slot.
enum class DeckState { Stopped, Playing, Paused };

// What a deck's bus watch saw of the pipeline now in that deck's slot. The watch is the bus's only
// reader; the main tick reads (and clears) these instead of popping the bus. Reset whenever a new
// pipeline is stored in the slot.
struct DeckBusRecord {
  bool ended = false;                // end of stream
  std::optional<std::string> error;  // text of the first error
};

// One deck: its pipeline slot and what belongs to the pipeline in it. A pipeline taken out of the slot
// always goes to `shutdown_pipeline`.
struct DeckRecord {
  SharedElement pipeline;
  DeckState state = DeckState::Stopped;
  DeckBusRecord bus;
  // The number of the item this deck's pipeline holds (see `SequencerRecord::air_item`).
  std::uint64_t item = 0;
  bool loop = false;
  // The deck stopped at the end of its item because "stop after" was on.
  bool stopped_after = false;
  // Since when the watchdog hears silence on this deck while it is on air.
  std::optional<MonoTime> silence_since;
};

// A queue entry that took the air but is not heard yet: held prerolled until the fade (or the end) of the item
// before it is heard. A run or a command that takes the air before then hands the entry back to the queue, with no
// report line: it never aired.
struct UnheardStart {
  std::uint64_t item = 0;  // the item number its deck holds
  // Not owned: the record keeps no pipeline alive once its deck, its fade or its play-out let it go.
  std::weak_ptr<GstElement> incoming;
  std::weak_ptr<GstElement> outgoing;  // the item it follows, heard out by its fade or to its end (none when cut)
  ActiveDeck outgoing_deck = ActiveDeck::A;
  Track entry;
  std::size_t index = 0;  // where it stood in the queue
  std::filesystem::path queue_file;
  // What was on air before it, as the window and the report showed it.
  std::string before_title;
  std::string before_path;
  MonoTime before_started{};
};

// A command came over the song on air while its fade-in still rose: its level stays where the command found it
// until what the command starts takes it out, and when nothing starts after all it rises on from there.
struct HeldRise {
  std::weak_ptr<GstElement> pipeline;  // not owned, like `UnheardStart`'s
  double level = 0;
  double to = 0;
  double seconds_left = 0;  // of its stream, of the rise it had left
};

struct FollowGate;      // core/decks.hpp
struct ShortItemLevel;  // core/pipeline_start.hpp

// The entry that comes next, built and prerolled at no level for the free deck while the song on air plays: the start
// that comes for it (a command, or the song's own end) only sets it playing, instead of opening, building and
// prerolling it while the listener waits. A start that finds it for another entry, another deck or other settings
// builds its own as before, and the next tick lets this one go.
struct StandbyEntry {
  StandbyEntry() = default;
  StandbyEntry(StandbyEntry&&) noexcept = default;
  StandbyEntry& operator=(StandbyEntry&&) noexcept = default;
  StandbyEntry(const StandbyEntry&) = delete;
  StandbyEntry& operator=(const StandbyEntry&) = delete;
  // A pipeline still held (the state let go with it, as a test's or the player's end does) goes to NULL on a release
  // thread: dropped while prerolled, it would wait for its own streaming thread forever.
  ~StandbyEntry();

  std::uint64_t serial = 0;  // each preparation takes the next; one found stale as it ends lets its pipeline go
  std::string entry_path;    // the queue line's path (a folder entry's "folder/*")
  ActiveDeck deck = ActiveDeck::A;
  double volume = 0;  // the settings it was prepared for
  double crossfade_secs = 0;
  bool ready = false;
  bool failed = false;  // it could not be prepared: the start builds it and says why
  SharedElement pipeline;
  std::string played_path;  // the file that plays (a folder entry's pick)
  std::shared_ptr<ShortItemLevel> level;
};

// The two decks and the hand-over between them. Owner: the deck engine (`core/decks`) on the air thread;
// the automation reads it and sends its commands through the engine; the window sends them to the air.
struct DeckPair {
  DeckRecord a;
  DeckRecord b;
  ActiveDeck active = ActiveDeck::A;
  // The deck the television break paused, to be resumed when it ends.
  OptionalDeck resume;
  bool stop_after = false;
  CancelToken fade_cancel;  // each new crossfade cancels the stored token and stores a fresh one
  // The pipeline a running crossfade is taking off the air; that crossfade alone releases it.
  SharedElement fading_out;
  // Track starts: each request takes the next generation, and a start whose preroll finishes after a
  // newer request was made gives way to it. `track_starting` is set while one is being prepared.
  std::uint64_t start_generation = 0;
  bool track_starting = false;
  // The generation of a start that a run off the decks (a time announcement, a stream) asked for ahead of its own end
  // (see `FollowGate`): the run's own fade of the song before it leaves that start be.
  std::uint64_t run_start = 0;
  std::weak_ptr<FollowGate> run_gate;  // that start's gate, woken when a newer start supersedes it
  std::optional<UnheardStart> unheard;
  std::optional<HeldRise> held_rise;
  std::optional<StandbyEntry> standby;
  std::uint64_t standby_serial = 0;

  // The per-deck record by deck, so mirror code for A and B is written once.
  DeckRecord& at(ActiveDeck d) { return d == ActiveDeck::A ? a : b; }
  const DeckRecord& at(ActiveDeck d) const { return d == ActiveDeck::A ? a : b; }
};

// A queue entry that went to a run of its own (a stream, the time announcement): while it holds the air the
// run hands back itself.
enum class EntryRun { None, Stream, TimeAnnouncement };

// What the operator chose to air while a run (a break, an event run, the television break, a time
// announcement) held it: it airs when that run hands back. The entry is named the way it is found again
// after the queue changed (its path and which of the entries with that path it is).
struct OperatorChoice {
  bool current_entry = false;  // the queue's current entry (Next), not a named one
  std::string path;
  std::size_t occurrence = 0;
  bool on_free_deck = false;  // the operator's deck (a row, a drop), not the queue's own start (play-now)
  std::uint64_t id = 0;       // the entry's identity, when the choice named one
};

// The on-air sequencer's state: the queue and its cursor, the item on air and the flags through which
// the automation runs (breaks, events, the television break, sweepers) coordinate. Owner: the
// automation on the air thread.
struct SequencerRecord {
  std::vector<Track> queue;
  std::size_t current_index = 0;
  std::uint64_t queue_version = 0;
  // Edits of the queue file posted to the file worker and not yet written (a reload applies them to what it
  // reads, so a line whose removal is still on its way does not come back).
  std::uint32_t queue_edits_in_flight = 0;

  // The item on air: each start and each hand-over (a break, an event run, a stream, a time
  // announcement) takes a new number, and the deck that holds a started item keeps it. An advance names
  // the item it is about and is taken once per item, only for the item on air.
  std::uint64_t air_seq = 0;
  std::uint64_t air_item = 0;
  std::uint64_t advanced_item = 0;
  // The item whose own end (not the operator's Next) asked for the advance: a start it makes follows it, and
  // never overtakes it, however short it is.
  std::uint64_t own_end_item = 0;
  // An advance found the queue empty: the air waits, and the first entries that arrive start.
  bool queue_dry = false;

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
  EntryRun entry_run = EntryRun::None;
  std::optional<OperatorChoice> operator_choice;
  bool tanda_deferred = false;
  std::optional<std::size_t> deferred_start;

  std::uint64_t take_air() {
    air_item = ++air_seq;
    return air_item;
  }
};

// What is on air, as the window and the report log show it. Owner: the air thread.
struct OnAirRecord {
  std::string title;
  std::string path;
  MonoTime started = MonoClock::now();
  // The track named by `path` already has its report line (it ended on its own or was cut by a fade),
  // so the next start must not log it again.
  bool logged = false;
  std::string comm_label;  // the one-shot's label while it plays
};

// The pipelines beside the decks. A pipeline taken out of a slot always goes to `shutdown_pipeline`.
// Owner: the air thread.
struct PipelineSlots {
  SharedElement comm;      // the one-shot (commercials, sweepers, time announcements)
  SharedElement cue;       // the cue window's
  SharedElement botonera;  // the button panel's
  SharedDsp dsp;           // the master processor while the processor is on
};

// The settings as the player uses them: the volume files and the settings file, followed by the air tick,
// which reads them with the state let go and swaps the new values in. The air never reads the settings file
// for a start, a sweeper or a pipeline: it copies what it needs from here. Owner: the air.
struct SettingsCache {
  double volume = 1.0;
  double duck_volume = 1.0;
  bool duck_on = false;
  double crossfade_secs = 3.0;
  std::string station_name;
  double silence_max_secs = 5.0;
  // The whole settings file as last read (never null): replaced, never changed in place, so a copy of the
  // pointer taken under the lock can be read after it.
  std::shared_ptr<const OndivoConfig> file = std::make_shared<const OndivoConfig>();
};

// The meters: written by the level handlers (the one-shot's on its streaming thread), read and decayed
// by the main tick. Behind their own lock (see the lock order above).
struct MeterRecord {
  double vu_left = 0;
  double vu_right = 0;
  double rms_db_left = -100;
  double rms_db_right = -100;
  MonoTime last_level_at = MonoClock::now();
  bool vu_on = true;
};

using SharedMeters = std::shared_ptr<Guarded<MeterRecord>>;

struct AppState {
  SequencerRecord sequencer;
  OnAirRecord on_air;
  DeckPair decks;
  PipelineSlots pipelines;
  SettingsCache settings;
  // Made with the record and never replaced: `GuardedAppState` hands out this pointer without its lock.
  SharedMeters meters = std::make_shared<Guarded<MeterRecord>>();
  // The main tick's own clock: a long gap between two ticks means the machine slept.
  MonoTime last_tick = MonoClock::now();
};

// What the window shows, copied out by the air under the state's lock and handed over whole: the window
// reads the latest one and never takes the state's lock.
struct AirView {
  struct Deck {
    SharedElement pipeline;  // none when the deck airs nothing (empty, ended or failed)
    bool stopped_after = false;
  };
  bool tv_break = false;
  double volume = 0;
  double duck_volume = 0;
  double crossfade_secs = 0;
  bool on_air = false;  // a deck plays
  SharedElement comm;
  std::string comm_label;
  bool stop_after = false;
  Deck decks[2];
  ActiveDeck active = ActiveDeck::A;
  std::string title;  // the title on air, else the current entry's
  std::string path;
  std::string station_name;
  std::uint64_t queue_version = 0;
  // Shared between views while the queue does not change, so a long queue is copied once per change.
  std::shared_ptr<const std::vector<Track>> queue;
};

// The record behind its mutex, and the ways to its meters and to the air's latest view that do not take it.
class GuardedAppState : public Guarded<AppState> {
 public:
  explicit GuardedAppState(AppState initial) : Guarded(std::move(initial)), meters_(lock()->meters) {}

  // thread: any; never blocks. The same record as `AppState::meters`.
  const SharedMeters& meters() const { return meters_; }

  // thread: the air's. Replaces the view the window reads.
  void publish_view(std::shared_ptr<const AirView> view) { *view_.lock() = std::move(view); }
  // thread: any; waits at most for a pointer's copy. None until the air published one.
  std::shared_ptr<const AirView> latest_view() { return *view_.lock(); }

 private:
  const SharedMeters meters_;
  Guarded<std::shared_ptr<const AirView>> view_;  // a leaf lock, held only to swap or copy the pointer
};

using SharedAppState = std::shared_ptr<GuardedAppState>;

inline SharedAppState make_shared_app_state(AppState initial) {
  return std::make_shared<GuardedAppState>(std::move(initial));
}

// What the record is created from (read by `read_app_state_sources`, or given by a test).
struct AppStateSources {
  std::vector<Track> queue;                      // the queue file's entries
  double upvol_percent = 100;                    // main volume file, as read (not clamped)
  double downvol_percent = 100;                  // duck volume file, as read
  std::string station_name;                      // settings line 3
  double crossfade_secs = 3.0;                   // settings line 4
  std::shared_ptr<const OndivoConfig> settings;  // the whole settings file (none: its defaults)
  SharedDsp dsp;                                 // the master processor when the saved settings say it is on, else null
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
