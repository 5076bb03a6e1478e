#pragma once
// Audio outside the decks: a web stream that stands in the queue (played on the one-shot pipeline,
// then back to the queue), and a sound fired from the remote button panel (on a pipeline of its own).
// thread: air.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/task.hpp"
#include "estudio/core/app_state.hpp"

namespace ov {

// The deck on air fades out and the stream plays for its listed duration (0: 60 s), reconnecting when
// it breaks; its end of stream, a skip, or its budget hands back to the queue at `index` (modulo its
// length), while the stream still holds the air (`item`, the item it took). A stop ends it without music.
Task play_stream_entry(SharedAppState state, double duration, std::string title, std::size_t index, std::string uri,
                       std::uint64_t item);

// One remote button sound on `pipelines.botonera`; a new one cuts the previous one.
Task play_botonera_file(std::string path, SharedAppState state);

}  // namespace ov
