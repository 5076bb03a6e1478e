#pragma once
// Music plays on two alternating decks, A and B. Starting a queue entry loads it on the deck that is
// not on air and brings it in with a crossfade or a hard switch; the track that ends gets its report
// line. A new track takes the air only once its pipeline really plays: a load that fails changes
// nothing on air, and the entry is dropped with its log line.
// thread: GTK main loop for everything here.

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "common/task.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {

// Starts the queue entry at `index`: a time-announcement marker goes to its task; pending commercials
// or waiting events play first; a stream goes to its task; a file is built for the free deck,
// prerolled on a worker thread (the main loop never waits for a source), and once it plays it takes
// the air with a crossfade, or at once after a track that plays to its end. Entries that cannot be
// played are dropped, each with its log line, and the next one is tried. Returns at once;
// `track_starting` stays set until the start is done, and a newer request supersedes an older one.
// Call it without holding the state lock.
void start_next_track(SharedAppState state, std::size_t index);

// Loads entry `index` into `deck`'s slot (its previous pipeline released) without starting it; a
// folder entry ("folder/*") loads a random audio file of that folder. False, logged, when it cannot.
// Called with the state locked.
bool load_track_to_deck(AppState& state, ActiveDeck deck, std::size_t index);

// Plays entry `index` on `deck` at once (the operator's choice of deck), asynchronously like
// `start_next_track`; the deck on air is crossfaded out, or ramped out within 100 ms after a short
// item. Choosing the deck on air starts the new track directly in its place.
void play_track_to_deck(SharedAppState state, std::size_t index, ActiveDeck deck);

// Fades `incoming` (already in its slot) in and `outgoing` out over `seconds` in 50 ms steps, then
// empties the outgoing deck's slot and releases it. A newer crossfade cancels this one at its next step.
void do_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                  double seconds, double target_volume);

// Start (or resume) and stop one deck. Called with the state locked.
void action_play(AppState& state, ActiveDeck deck);
void action_stop(AppState& state, ActiveDeck deck);

// Completes at the end of the pipeline's stream, at its error (logged), or when a stop is requested.
// A pipeline with a deck watch is followed through the watch's record, never by popping its bus.
Task wait_pipeline_eos(SharedElement pipeline, SharedAppState state);

// Fades the deck on air out over `seconds`, logs the track it cut (when it played at least 1 s) and
// releases the deck.
Task fadeout_active_deck(SharedAppState state, double seconds);

// Starts queue entry 0 when the queue is not empty (the first start after the window is built).
void on_startup_timer(SharedAppState state);
// Registers `on_startup_timer` to run once from the main loop.
guint add_startup_timer(SharedAppState state);

// The deck watch's call at the end of a stream: when `pipeline` is the deck on air, the track on air gets
// its report line now (once), so the last track before a pause or an empty queue is not lost.
void log_track_ended_on_air(GuardedAppState& state, GstElement* pipeline);

// --- Pieces with rules of their own ---

// 50 ms steps of a crossfade or fade of `seconds`: seconds × 20 cut to a whole number, at least 1,
// at most 4 294 967 295 (negative, NaN and infinite lengths included).
std::uint32_t crossfade_steps(double seconds);

// Volumes at step `n` of `steps` towards `target`: outgoing target − n·step (not below 0), incoming
// n·step (not above target).
double crossfade_out_volume(std::uint32_t n, std::uint32_t steps, double target);
double crossfade_in_volume(std::uint32_t n, std::uint32_t steps, double target);

// How a track leaves the air, one rule per track: it crossfades out (the next starts `crossfade` seconds
// before its end and it plays to its end under the fade) when its length is known, more than the
// crossfade plus 1 s and at least twice the crossfade (its fade-out never overlaps its own fade-in);
// too short for that (or of unknown length) it plays to its end and the next follows at once.
enum class TrackExit { CrossfadeOut, PlayToEnd };
TrackExit track_exit_rule(std::optional<double> duration_secs, double crossfade_secs);

// What the main tick reads of the deck on air for its near-end advance.
struct DeckClock {
  std::optional<double> position;  // seconds, when the pipeline answers
  std::optional<double> duration;
  double since_start = 0;  // seconds since `track_started`
  bool ended = false;      // end of stream recorded by the deck watch
  bool failed = false;     // error recorded by the deck watch
};
// The near-end rule: advance at the end of stream or an error; a track that crossfades out also when
// at most max(crossfade, 0.1) s are left (position > 0, more than 0.5 s after its start); a track that
// plays to its end when at most `kPlayToEndLead` s are left: the next one needs about that long to
// preroll and reach the output, and the track on air is left to end on its own (nothing is cut).
inline constexpr double kPlayToEndLead = 0.25;
bool should_advance(const DeckClock& clock, double crossfade_secs);
// The deck's clock, read under the state lock. thread: main loop.
DeckClock read_deck_clock(AppState& state, ActiveDeck deck);

// Seconds a pipeline aired, for its report line: its whole length rounded to the nearest second once it
// reached its end of stream (nothing when that rounds to 0), otherwise its position rounded to the
// nearest second (nothing when unknown or under 1 s).
std::optional<double> aired_secs(GstElement* pipeline);

// A queue entry for the time announcement: its file stem lower-cased is "hora", or it is "Hora".
bool is_hora_marker(std::string_view path);

// Removes the `index`-th queue line that the queue reader accepts (blank and malformed lines do not
// count) from the queue file, atomically. Nothing to remove when the file or the line is missing; an
// unreadable file is an error and stays as it was.
Status remove_queue_line(const std::filesystem::path& queue_file, std::size_t index);

}  // namespace ov
