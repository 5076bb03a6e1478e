#pragma once
// Commercial breaks: the commercial list played on the one-shot pipeline between an opening and a
// closing jingle, then the waiting events, then back to music. One break run at a time: a break
// asked for while one (or an event run) is under way waits for its end. Each item's list line leaves
// its file when the item starts; only items that reached the air get a report line, with the seconds
// they really played.
// thread: air.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/task.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// The break before queue entry `track_index` (spawned by the track start); the queue then goes on
// at that index unless the run was stopped.
Task play_commercials_then_track(std::vector<Commercial> commercials, std::vector<Commercial> eventos,
                                 SharedAppState state, std::size_t track_index);

// Claims the one break run for a break about to start (false when a break or event run is under way).
// Called locked.
bool claim_break_run(AppState& st);
// The break of a track start that already claimed the run and took the air as `run_item`: it hands back to
// entry `track_index` only while it still holds the air. The song on air leaves as its crossfade would: it
// plays on to its fade point and fades out under the opening jingle, and nothing else of the break (an ad,
// a waiting event) starts before it is gone.
Task play_claimed_break(std::vector<Commercial> commercials, std::vector<Commercial> eventos, SharedAppState state,
                        std::size_t track_index, std::uint64_t run_item, CancelToken stop);

// A break or waiting event filled into its list while the next song's start `held_item` is still held: that start
// is taken back as the break command takes it (never heard, no report line, its entry back at the queue's head), the
// song it followed is heard out to its end, the commercials and the waiting events air, and the held song follows
// whole. Nothing happens when the start was heard meanwhile (its own break test is past: the lists wait for the next
// start) or the lists yield nothing.
Task play_break_over_held_start(SharedAppState state, std::uint64_t held_item);

// The break command: the deck on air fades out and the commercial list plays as a break (no waiting
// events). Nothing happens when the list is empty.
Task play_pending_tanda(std::filesystem::path home, SharedAppState state);

// The commercials and the waiting events of an emergent-event run that holds the one run (its
// `sequence_running`): the same break, where playlist items replace the queue (commercial list) or
// are inserted at the current entry (waiting list); its end clears `events_running` and the music
// goes on at `current_index`, unless `stop` was cancelled or the run no longer holds the air (`run_item`).
Task play_event_sections(std::vector<Commercial> commercials, std::vector<Commercial> eventos, SharedAppState state,
                         CancelToken stop, std::uint64_t run_item);

// Entry point of the break panel's play button and of `tmp/cmd_play_tanda`: spawns `play_pending_tanda`.
void start_break_run(const std::filesystem::path& home, const SharedAppState& state);

// Stops whatever the one-shot pipeline plays and the break and event runs under way; those runs end
// without starting music. A stop when nothing runs affects nothing later.
void interrupt_pautaje(const SharedAppState& state);

// The back-to-programme button: the same stop, for the television break.
void on_back_to_program_clicked(const SharedAppState& state);

}  // namespace ov
