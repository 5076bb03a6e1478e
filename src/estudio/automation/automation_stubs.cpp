#include "estudio/automation/automation_stubs.hpp"

namespace ov {

Task play_commercials_then_track(std::vector<Commercial> /*commercials*/, std::vector<Commercial> /*eventos*/,
                                 SharedAppState /*state*/, std::size_t /*track_index*/) {
  co_return;
}

Task play_hora_then_next(SharedAppState /*state*/, std::size_t /*index*/) { co_return; }

Task play_stream_entry(SharedAppState /*state*/, double /*duration*/, std::string /*title*/, std::size_t /*index*/,
                       std::string /*uri*/) {
  co_return;
}

bool should_play_auto_pisador(AppState& /*state*/, std::string_view /*path*/) { return false; }

std::string pisador_dir_hora_actual() { return {}; }

Task play_auto_pisador(std::string /*folder*/, SharedAppState /*state*/) { co_return; }

}  // namespace ov
