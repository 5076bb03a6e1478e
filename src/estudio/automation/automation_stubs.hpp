#pragma once
// Stand-ins for the automation that the track start hands work to: breaks, time announcements,
// stream entries and the automatic sweeper. Each has its final name and arguments and does nothing
// yet (the stream stand-in hands straight back to the queue with a warn line, so a stream in the
// queue never stops it); the modules that play them replace this file (delete the function here when it lands there).
// thread: main loop.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/task.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// The break that plays pending commercials and waiting events, then starts the queue at `track_index`.
Task play_commercials_then_track(std::vector<Commercial> commercials, std::vector<Commercial> eventos,
                                 SharedAppState state, std::size_t track_index);

// The time announcement of a queue marker, then the queue at `index`.
Task play_hora_then_next(SharedAppState state, std::size_t index);

// A stream entry of the queue on the one-shot pipeline, then the queue again. For now: the warn line
// "play_stream_entry: flujos aún no disponibles, se salta …", the entry leaves the queue, and the
// queue goes on at `index`.
Task play_stream_entry(SharedAppState state, double duration, std::string title, std::size_t index, std::string uri);

// Whether the track now starting (`path`, just recorded in `current_path`) gets an automatic sweeper.
// Called with the state locked.
bool should_play_auto_pisador(AppState& state, std::string_view path);

// The grid's sweeper folder for the current hour, or empty.
std::string pisador_dir_hora_actual();

// The automatic sweeper task.
Task play_auto_pisador(std::string folder, SharedAppState state);

}  // namespace ov
