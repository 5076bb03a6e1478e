#pragma once
// Music plays on two alternating decks, A and B. Starting a queue entry loads it on the deck that is
// not on air and brings it in with a crossfade or a hard switch; the track that ends gets its report
// line. A new track takes the air only once its pipeline really plays: a load that fails changes
// nothing on air, and the entry is dropped with its log line.
// thread: the air's loop for everything here.

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "common/task.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {

// Picks the file a folder entry ("folder/*") plays; nothing when the folder has none.
using FolderPick = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

// --- One start of a queue entry, as the sequencer drives it ---

// A start: the queue index, the operator's deck (none: the free deck, from the queue), its generation (a
// newer start supersedes it) and how a folder entry is resolved.
// A start asked for ahead of the end of a run that holds the air off the decks (a time announcement, a stream): it
// opens, builds and prerolls its entry meanwhile, and takes the air only once the run opens the gate at its end, so
// the entry plays as the run ends instead of only beginning to open then. Anything but a file entry (a break that
// fell due, another marker, a stream) waits for the gate before it starts. thread: air.
struct FollowGate {
  bool open = false;
  std::uint64_t generation = 0;  // of the start that waits
  // Resumes the start waiting at the gate (set while it waits): the gate opened, or its start was withdrawn or
  // superseded.
  std::function<void()> wake;
};
// The run opens the gate at its end: the start waiting there takes the air. Called locked.
void open_gate(FollowGate& gate);
// A newer start, or a run's withdrawal, supersedes the start in flight: its generation moves on, and a start waiting
// at a run's gate is woken to find itself superseded and let its preroll go. Called locked.
void supersede_start(DeckPair& decks);
struct StartRequest {
  std::size_t index = 0;
  std::optional<ActiveDeck> deck;
  std::uint64_t generation = 0;
  FolderPick pick_folder;
  std::shared_ptr<FollowGate> follows;
};
// Takes the next generation and marks a start in flight (`track_starting`). Call it unlocked.
StartRequest open_start(const SharedAppState& state, std::size_t index, std::optional<ActiveDeck> deck,
                        FolderPick pick_folder, std::shared_ptr<FollowGate> follows = nullptr);
// Completes once `req`'s gate is open (at once without one); `current` is false when a newer start superseded it
// meanwhile.
Task until_gate_open(SharedAppState state, StartRequest req, std::shared_ptr<bool> current);
// Whether no newer start was opened since.
bool start_is_current(const SharedAppState& state, std::uint64_t generation);
// Ends the start (when still current); `handed` keeps `advance_pending`: the run the entry went to (a
// break, a time announcement, a stream) hands back to music itself.
void finish_start(const SharedAppState& state, std::uint64_t generation, bool handed = false);

// Keeps the queue's current entry (the one that comes next) built and prerolled, at no level, for the deck that is
// not on air, while a song plays there: a Next, a row, or that song's own end then only sets it playing. One prepared
// for an entry no longer next, another deck or other settings is let go first. Nothing while a start is under way
// (what comes next is not known until it took its entry), nor for the time, a stream or an empty line. Called
// unlocked. thread: air.
void keep_next_prerolled(const SharedAppState& state, FolderPick pick_folder);
// Lets the entry prepared ahead go (a run holds the air, or the player closes). Called unlocked.
void release_standby(const SharedAppState& state);

enum class StartOutcome { Started, Dropped, Nothing };
// The entry at `req.index` as a file on a deck: built for the free deck (or the operator's), prerolled on a
// worker with the air's loop free, and once it plays it takes the air with a crossfade, or at once after a
// track that plays to its end; an item too short to crossfade is never faded in. An entry that cannot
// play is dropped (logged, its line removed). From the queue, the started entry's line leaves the queue
// file on the file worker; onto the operator's deck, the queue file is rewritten from the queue.
Task start_file_entry(SharedAppState state, StartRequest req, std::filesystem::path queue_file,
                      std::shared_ptr<StartOutcome> outcome);

// Posts the removal of the line of the entry that left the queue at `index` (named by `path`) to the file
// worker, counted in `queue_edits_in_flight` until it is written. Called locked.
void post_line_removal(AppState& st, const SharedAppState& state, const std::filesystem::path& queue_file,
                       std::size_t index, std::string path);
// Nothing more to play: said once, until entries arrive. Called locked.
void note_queue_dry(AppState& st);

// Fades `incoming` (already in its slot) in and `outgoing` out over `seconds` of their own stream time,
// then empties the outgoing deck's slot and releases it. A newer crossfade takes the picture over; the
// sound of this one still runs out on its own.
void do_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                  double seconds, double target_volume);

// Start (or resume) and stop one deck. Called with the state locked; the start itself runs off the
// air's loop (thread: air).
void action_play(AppState& state, ActiveDeck deck);
void action_stop(AppState& state, ActiveDeck deck);

// Completes at the end of the pipeline's stream, at its error (logged), or when a stop is requested.
// A pipeline with a deck watch is followed through the watch's record, never by popping its bus.
Task wait_pipeline_eos(SharedElement pipeline, SharedAppState state);

// A run (a break, an event) or a command takes the air from the music: a start still opening gives way (its entry
// never left the queue), and a started entry not heard yet (held for the fade before it) leaves its deck and goes back
// to the queue where it stood, in memory and in the file, with no report line. Returns the item that entry followed,
// still being heard out by its own fade or to its end (its deck in `followed_deck`), or null. Call it unlocked.
SharedElement take_back_unheard_start(const SharedAppState& state, ActiveDeck* followed_deck = nullptr);
// Whether the start that took the air as `item` is still held, not heard yet: taken back, it would never sound.
// Called locked.
bool unheard_start_held(const AppState& st, std::uint64_t item);
// Completes once `pipeline`, the item a start taken back had followed (on `deck`), is heard out: its fade is about to
// end, its stream ended, or it left its deck; its own fade or play-out releases it and writes its report line. `gone`
// is set then.
Task until_heard_out(SharedAppState state, SharedElement pipeline, ActiveDeck deck, std::shared_ptr<bool> gone);

// Fades the deck on air out over `seconds` of its stream time (at once when it already ended), logs the track it cut
// (when it played at least 1 s) and releases the deck; a start not heard yet is handed back first
// (`take_back_unheard_start`), and then only the item it followed is waited for. `gone`, when given, is set as the fade
// has only a new output's start-up time (`kOutputStartSecs`) left to be heard, so that what follows can start then and
// enter as the fade ends, not that long after it.
Task fadeout_active_deck(SharedAppState state, double seconds, std::shared_ptr<bool> gone = {});

// The deck on air leaves as its crossfade would when what follows it is not music (a break, a waiting event,
// the time): asked for just ahead of its fade point (the near-end ask comes early), it plays on at its level
// until then; then its fade of `seconds` begins, on its own stream time, and this returns, so that what
// follows enters as the fade is heard. Asked for far from its end (an operator's command), it fades at once.
// `gone` is set as its fade is about to end (see `fadeout_active_deck`; at once when nothing airs). A track that plays
// to its end is waited for to its end instead.
Task begin_song_fade(SharedAppState state, double seconds, CancelToken stop, std::shared_ptr<bool> gone);
// Completes once `gone` is set (at once when it is null) or `stop` is cancelled.
Task until_song_gone(std::shared_ptr<bool> gone, CancelToken stop);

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
  double since_start = 0;  // seconds since `on_air.started`
  bool ended = false;      // end of stream recorded by the deck watch
  bool failed = false;     // error recorded by the deck watch
};
// The near-end rule: advance at the end of stream or an error; a track that crossfades out also when
// at most max(crossfade, 0.1) + `kCrossfadeLead` s are left (position past the crossfade's length, once its own
// fade-in is through, and more than 0.5 s after its start); a track
// that plays to its end when at most `kPlayToEndLead` s are left (an item shorter than that as soon as it plays):
// the next one is held prerolled meanwhile and set playing as this one is heard out, which it is left to do on its
// own (nothing is cut). Asked for only just before its end, the next one's preroll on a busy machine was heard as
// silence after it.
inline constexpr double kPlayToEndLead = 1.5;
// A track that crossfades out asks for the next one that much before its crossfade is due: the next one
// prerolls meanwhile (longer on a busy machine, and the tick that asks may come a step late). Asking early
// costs nothing: the outgoing track plays on to its fade and the next one starts as the fade is heard.
inline constexpr double kCrossfadeLead = 2.0;
double crossfade_lead();
bool should_advance(const DeckClock& clock, double crossfade_secs);
// The deck's clock, read under the state lock. thread: air.
DeckClock read_deck_clock(AppState& state, ActiveDeck deck);

// Seconds a pipeline aired, for its report line: the furthest its own position reached (`played_secs`), rounded
// to the nearest second; nothing when unknown, under 1 s, or (once it reached its end of stream) rounding to 0.
std::optional<double> aired_secs(GstElement* pipeline);

// A queue entry for the time announcement: its file stem lower-cased is "hora", or it is "Hora".
bool is_hora_marker(std::string_view path);

}  // namespace ov
