#pragma once
// What the deck engine's parts share: decks.cpp (the crossfade, the fades, a track's report line, the start not heard
// yet), decks_start.cpp (the start of a queue entry, from its look on disk to its taking the air) and
// decks_standby.cpp (the entry that comes next, prepared ahead). Only those include it.
// thread: the air's loop for everything here.

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/gst_holders.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {

// A local file prerolls in tens of milliseconds, but seconds on a busy machine or a slow disk: the next item
// is asked for well before it is due, and its start is waited for while the item on air plays on. The limit
// only bounds a source that never delivers (a stalled mount), so the queue goes on.
inline constexpr auto kPrerollLimit = kSourceLimit;

// A queue entry's path as the start reads it: a stream's address, or a folder written "folder/*".
bool entry_is_stream(std::string_view uri);
bool entry_is_folder(std::string_view path);

// A queue entry built for a deck, not started yet.
struct LoadedEntry {
  SharedElement pipeline;
  std::string path;  // the file that plays (a folder entry's random pick)
  std::string title;
};

// What a start finds on disk before it builds: the file a folder entry plays, and why a local file cannot play.
struct EntryLook {
  std::optional<std::string> pick;
  std::optional<std::string> refused;
};
// Whether `entry` must be looked at on disk before it is built: a folder's pick, or a local file not opened ahead
// (one opened ahead was looked at there).
bool entry_needs_look(const Track& entry);
// thread: any but the air's (it lists folders and stats files).
EntryLook look_at_entry(const Track& entry, const FolderPick& pick_from);
// Builds `entry` (at `index` in the queue) for `deck`, not started, from values copied out of the state and what
// `look` found on disk, so the state is never held meanwhile and the air touches no file. Logs why it cannot.
// thread: air.
std::optional<LoadedEntry> build_entry_from(const Track& entry, ActiveDeck deck, std::size_t index, double volume,
                                            const EntryLook& look);
// The same for the entry that comes next, prepared ahead of its start: said as a preparation, and nothing is said
// when it cannot be built (its own start says why).
std::optional<LoadedEntry> build_entry_ahead(const Track& entry, ActiveDeck deck, const EntryLook& look);

// The entry that comes next, when it was prepared for `entry` on `deck` at the settings now in force and is ready:
// taken out of the state for the start. Called locked.
std::optional<StandbyEntry> take_standby(AppState& st, const Track& entry, ActiveDeck deck);
// Whether the entry that comes next is being prepared for `entry` on `deck` at the settings now in force: the start
// waits for it rather than build a second one. Called locked.
bool standby_on_its_way(const AppState& st, const Track& entry, ActiveDeck deck);

// A track's report line, taken off the state once and written with what it aired.
struct EndedTrack {
  std::string path;
  double secs = 0;
};
// The report line of the track on air, taken once (under the lock); written by `write_ended`.
std::optional<EndedTrack> take_ended_track(AppState& st, GstElement* on_air);
// Written off the air, in airing order: a slow report folder or music folder never holds the air.
void write_ended(const std::optional<EndedTrack>& ended, bool with_history);

// Whether a started item's sound has reached the output: it plays and the output has taken more than a moment of
// it. What the sound server already holds is heard even when the pipeline is let go at once: a soak heard 0.2 s of
// a song taken back 0.23 s after it began, which then aired again whole.
bool reached_output(GstElement* pipeline);

// A started entry that was never heard goes back into the queue at `at`, in memory and in the file (after its
// removal, in order on the file worker), and the queue goes on there. Called locked.
void return_unheard_entry(AppState& st, const SharedAppState& state, const UnheardStart& u, std::size_t at);

// A start not heard yet leaves the air: its pipeline comes out of its slot (the caller releases it, so it never
// sounds and writes no report or history line), the item it followed is on air again until it is heard out (its
// fade or play-out writes its line), and its entry goes back where it stood. Nothing when there is none or it is
// heard already. Called locked.
struct TakenBack {
  SharedElement dropped;
  SharedElement followed;
  ActiveDeck followed_deck = ActiveDeck::A;
  std::size_t index = 0;  // where its entry went back
};
std::optional<TakenBack> take_unheard_off_air(AppState& st, const SharedAppState& state);

// Starts a deck's item that was held prerolled, `delay` seconds from now, timed off the air's loop, unless
// it left its deck meanwhile (a newer start, a stop, a hand-over that plays it out). An item with a picture
// starts at once: its picture keeps step with the clock. The clock thread takes the state's lock, which is
// only ever held over memory work (see app_state.hpp): a start falls due on time whatever the disk does.
void start_held_item(const SharedAppState& state, ActiveDeck deck, const SharedElement& pipeline, double delay);

// Starts the crossfade; `report` is the outgoing track's report line to write when it leaves. With
// `incoming_full` the incoming item (too short to crossfade) is already at its level and is not faded in. With
// `own_end` the outgoing track asked for this start itself, ahead of its fade point, and plays on at its level until
// then; otherwise (a command) it fades at once.
void begin_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                     double seconds, double target_volume, std::optional<EndedTrack> report, bool history,
                     bool incoming_full = false, bool own_end = true);

// A track that plays to its end while the next one already starts: released once its stream has ended (or, should
// the end never come, after `max_wait_secs`), its report line (when `report_path` is given) then written with what it
// aired; `volume` is where it ramps out from if it is let go before its end.
void release_when_ended(SharedElement pipeline, double max_wait_secs, std::string report_path, bool history,
                        double volume);

}  // namespace ov
