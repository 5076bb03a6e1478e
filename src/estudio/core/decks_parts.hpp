#pragma once
// What the deck engine's two halves share: decks.cpp (the crossfade, the fades, a track's report line, the start not
// heard yet) and decks_start.cpp (the start of a queue entry, from its look on disk to its taking the air). Only those
// two include it.
// thread: the air's loop for everything here.

#include <gst/gst.h>

#include <cstddef>
#include <optional>
#include <string>

#include "common/gst_holders.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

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
// `incoming_full` the incoming item (too short to crossfade) is already at its level and is not faded in.
void begin_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                     double seconds, double target_volume, std::optional<EndedTrack> report, bool history,
                     bool incoming_full = false);

// A track that plays to its end while the next one already starts: released once its stream has ended (or, should
// the end never come, after `max_wait_secs`), its report line (when `report_path` is given) then written with what it
// aired; `volume` is where it ramps out from if it is let go before its end.
void release_when_ended(SharedElement pipeline, double max_wait_secs, std::string report_path, bool history,
                        double volume);

}  // namespace ov
