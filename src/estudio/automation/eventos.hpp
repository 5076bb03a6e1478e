#pragma once
// Emergent events: items that other programs (the remote control, the schedule tools) append to
// `tmp/eventoslist` interrupt the music at once. The deck on air fades out, each item plays on the
// one-shot pipeline (or, for a playlist, replaces the queue), then whatever commercials and waiting
// events are pending play as a break, and the music goes on at the queue's current entry. The run is
// the one run of the player while it lasts: breaks asked for meanwhile wait for its end.
// thread: air.

#include <filesystem>
#include <string>

#include "common/task.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// The emergent-event run. The main tick has set `events_running`; the run clears it at its end.
Task play_eventos_emergentes(SharedAppState state);

// Whether no run is under way (nothing runs, no break, no television break, no hand-over in flight) that an
// emergent event would have to wait for. Memory only: called with the state locked.
bool eventos_may_start(const AppState& state);

// Whether the emergent-event list `list` holds an item now. A list that yields no item (blank, comment-only or
// inactive lines) starts nothing; one that cannot be read as UTF-8 gets one warn line for each version of the file
// and starts nothing, and the file is left as it is. It reads the file: thread: air, with the state let go.
bool eventos_waiting(const std::filesystem::path& list);

// The air tick's step, given what `eventos_waiting` found before the state was locked: when `eventos_may_start`
// too, sets `events_running`, unlocks and spawns the run; true when it did.
bool start_eventos_if_due(GuardedAppState::Lock& locked, const SharedAppState& state, bool waiting);

// A playlist item of a pending list: a path whose extension, lower-cased, is "ondivo".
bool is_playlist_item(const Commercial& item);

enum class PlaylistMode { Replace, InsertAtCurrent };
// Replace: the queue becomes the playlist's entries and the music goes on at its first one.
// InsertAtCurrent: the entries go into the queue at `current_index`. An unreadable playlist changes
// nothing (its error line is logged). The playlist is read off the air's thread.
Task apply_event_playlist(SharedAppState state, std::string path, PlaylistMode mode);

// The operator emptied `list` from its panel's menu. Emptying the emergent-event list ends an
// emergent-event run under way (its items stop with it); emptying the waiting-event list or the
// commercial list stops nothing, so a commercial break under way plays on.
void on_pending_list_emptied(const SharedAppState& state, PendingList list);

}  // namespace ov
