#pragma once
// The on-air sequencer: what airs next. It owns the queue cursor and the hand-over between the decks, and
// runs breaks, events, time announcements, sweepers and stream entries as items, one at a time. The deck
// engine (core) plays what it is given; the window's tick only reports what a deck saw (its end, its near
// end, an error, a stall) as a request naming the item it is about, and the sequencer takes one advance
// per item, only for the item on air, never while a start is in flight.
// thread: the air's loop for everything here.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/track.hpp"

namespace ov {

struct FollowGate;

// Starts the queue entry at `index`: a time-announcement marker goes to its task; pending commercials
// or waiting events play first; a stream goes to its task; a file is built for the free deck,
// prerolled on a worker thread (the air's loop never waits for a source), and once it plays it takes
// the air with a crossfade, or at once after a track that plays to its end. Entries that cannot be
// played are dropped, each with its log line, and the next one is tried. Returns at once;
// `track_starting` stays set until the start is done, and a newer request supersedes an older one.
// Call it without holding the state lock.
void start_next_track(SharedAppState state, std::size_t index);

// Plays entry `index` on `deck` at once (the operator's choice of deck), asynchronously like
// `start_next_track`; the deck on air is crossfaded out, or ramped out within 100 ms after a short
// item. Choosing the deck on air starts the new track directly in its place.
void play_track_to_deck(SharedAppState state, std::size_t index, ActiveDeck deck);

// --- The operator's commands: every action that changes what airs goes through one of these ---

// Which run holds the air now.
enum class AirRun { Music, Break, TvBreak, Events, Stream, TimeAnnouncement };
AirRun air_run(const AppState& st);

// Where a Next comes from: a deck's own button, or the toolbar and the remote `Siguiente`, which also end a
// stream that airs (a break's stream item, a stream entry) as that stream's own skip does.
enum class NextFrom { Deck, Toolbar, Remote };
// Next: with music on air, the queue's current entry starts. A stream entry ends as its skip ends it and hands
// back to that entry. A break, an event run, the television break or a time announcement is not cut: it hands
// back itself to the queue's current entry, which is what Next asked for (the television break, which
// resumes the paused track, starts it then).
void command_next(const SharedAppState& state, NextFrom from);
// The start button: the queue's first entry, unless a run holds the air (it hands back itself).
void command_start(const SharedAppState& state);
// Airs queue entry `index` now: on `deck` (a row, a deck drop) or as the queue's own start (play-now). While a
// break, an event run, the television break or a time announcement holds the air, the choice waits for its
// hand-back and airs then; a stream entry ends (as its skip ends it) and hands back to the choice.
void command_play_entry(const SharedAppState& state, std::size_t index, std::optional<ActiveDeck> deck);
// Airs the queue entry `ref` names, wherever it now stands, on the deck that is not on air when the command runs
// (a row's number, a row dragged to a deck), as `command_play_entry` airs it. An entry that left the queue meanwhile
// is logged and nothing airs: the operator chose that entry, not its place.
void command_play_named(const SharedAppState& state, const QueueEntryRef& ref);
// The interrupt dialog's confirmation, decided against what airs when it comes: any break or event run stops, and
// the entry `ref` names airs on the deck not on air then (nothing, logged, when it is gone).
void command_interrupt_and_play(const SharedAppState& state, const QueueEntryRef& ref);
// Play (the remote's, a deck's ▶; `deck` none: the deck on air): the deck plays on, and when the deck on air has
// nothing left the queue goes on. While a run holds the air nothing may sound under it, so Play leaves the air to
// the run's own hand-back (the television break resumes the deck it paused).
void command_play(const SharedAppState& state, std::optional<ActiveDeck> deck);
// Play-now: `track` goes to the head of the queue and of the queue file (an edit of its current text,
// on the file worker) and airs as `command_play_entry` airs entry 0.
void command_play_now(const SharedAppState& state, const std::filesystem::path& queue_file, Track track);

// A run's hand-back to music, only while it still holds the air (`run_item` is the item on air; 0 skips
// that check, for the television break, which resumes a paused deck): the operator's choice made
// meanwhile airs, else the queue goes on at `index` when one is given. False when nothing was started.
bool hand_back(const SharedAppState& state, std::uint64_t run_item, std::optional<std::size_t> index);

// A run's hand-back asked for ahead of its end (while it still holds the air): the queue's entry at `index` opens and
// prerolls meanwhile, and airs once `finish_hand_back` opens the returned gate. Null when nothing was asked for (the
// air is no longer the run's, an operator's choice waits for its end, the queue is empty, a start is under way).
std::shared_ptr<FollowGate> hand_back_ahead(const SharedAppState& state, std::uint64_t run_item, std::size_t index);
// At the run's end: the start asked for ahead airs now, unless an operator's choice came meanwhile or it no longer
// waits (it found nothing to play, a command overtook it); then the run hands back as `hand_back` does.
bool finish_hand_back(const SharedAppState& state, std::uint64_t run_item, const std::shared_ptr<FollowGate>& gate,
                      std::optional<std::size_t> index);
// A run stopped before its end: the start it asked for ahead, while still waiting, never airs.
void withdraw_start_ahead(const SharedAppState& state, const std::shared_ptr<FollowGate>& gate);

// Starts queue entry 0 (the first start after the window is built); an empty queue waits for the first entries that
// arrive, which start then.
void on_startup_timer(SharedAppState state);
// Registers `on_startup_timer` to run once from the air's loop.
guint add_startup_timer(SharedAppState state);

// What asks for the next item.
enum class AdvanceCause { EndOfStream, NearEnd, Error, Watchdog, Next };
// The one way on to the next queue entry: taken once per item, only for `item` when it is the item on
// air (`AppState::air_item`), and never while a start is in flight or a run (break, event, stream, time
// announcement, television break) holds the air. An empty queue leaves the air waiting (said once).
// True when a start was requested. Call it without holding the state lock. thread: air.
bool request_advance(const SharedAppState& state, std::uint64_t item, AdvanceCause cause);
// The operator's Play when the deck on air has nothing left to play (its track ended or failed, or it holds
// none) while the queue has entries: the queue goes on at its current entry. False when something airs,
// a start is in flight or a run holds the air.
bool restart_air(const SharedAppState& state);
// Starts the queue's first entry when an advance found the queue empty and entries have arrived since.
bool resume_dry_queue(const SharedAppState& state);

}  // namespace ov
