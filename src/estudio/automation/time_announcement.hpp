#pragma once
// The time of day announced from recorded files in `panel/Time` of the data folder: HRShh.mp3 then
// MINmm.mp3, or HRShh_O.mp3 (capital O) at a full hour, on the one-shot pipeline at full level.
// thread: air.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/task.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// The time files for the local time now that exist in `folder`, in playing order (0 to 2 paths).
std::vector<std::filesystem::path> hora_audio_paths(const std::filesystem::path& folder);

// "🕐 hh:mm" of the local time now.
std::string hora_label();

// Plays the time files one after the other; `stop` ends it (the stop of the run it belongs to).
Task play_hora(SharedAppState state, CancelToken stop);
Task play_hora(SharedAppState state);

// The announcement of a queue marker, then the queue at `index` (modulo its length); a stop during
// the announcement starts no music, nor does an announcement that no longer holds the air (`item`, the item
// it took).
Task play_hora_then_next(SharedAppState state, std::size_t index, std::uint64_t item);

// The toolbar's time button: the announcement over whatever plays.
void on_hora_clicked(const SharedAppState& state);

}  // namespace ov
