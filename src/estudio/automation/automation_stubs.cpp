#include "estudio/automation/automation_stubs.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {

Task play_commercials_then_track(std::vector<Commercial> /*commercials*/, std::vector<Commercial> /*eventos*/,
                                 SharedAppState /*state*/, std::size_t /*track_index*/) {
  co_return;
}

Task play_hora_then_next(SharedAppState /*state*/, std::size_t /*index*/) { co_return; }

Task play_stream_entry(SharedAppState state, double /*duration*/, std::string title, std::size_t index,
                       std::string uri) {
  // Streams are not played yet: the queue must not stop on one, so it goes on with the entry after it.
  log().warn("play_stream_entry: flujos aún no disponibles, se salta '{}'", title);
  {
    auto st = state->lock();
    // The entry's line is gone from the queue file already; without a reload it is still in the queue.
    if (index < st->queue.size() && path_to_uri(st->queue[index].path) == uri) {
      st->queue.erase(st->queue.begin() + static_cast<std::ptrdiff_t>(index));
      ++st->queue_version;
    }
    if (st->queue.empty()) {
      st->advance_pending = false;  // nothing to hand back to
      co_return;
    }
    index = std::min(index, st->queue.size() - 1);
  }
  start_next_track(std::move(state), index);
  co_return;
}

bool should_play_auto_pisador(AppState& /*state*/, std::string_view /*path*/) { return false; }

std::string pisador_dir_hora_actual() { return {}; }

Task play_auto_pisador(std::string /*folder*/, SharedAppState /*state*/) { co_return; }

}  // namespace ov
