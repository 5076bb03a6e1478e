#include "estudio/automation/time_announcement.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "common/civil_clock.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {
namespace {

std::string two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::filesystem::path time_folder() { return data_folder(home_dir_or_root()) / "panel" / "Time"; }

}  // namespace

std::vector<std::filesystem::path> hora_audio_paths(const std::filesystem::path& folder) {
  const CivilTime now = civil_now();
  std::vector<std::filesystem::path> candidates;
  if (now.minute != 0) {
    candidates = {folder / ("HRS" + two(now.hour) + ".mp3"), folder / ("MIN" + two(now.minute) + ".mp3")};
  } else {
    candidates = {folder / ("HRS" + two(now.hour) + "_O.mp3")};
  }
  std::vector<std::filesystem::path> out;
  for (auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) out.push_back(std::move(c));
  }
  return out;
}

std::string hora_label() {
  const CivilTime now = civil_now();
  return "🕐 " + two(now.hour) + ":" + two(now.minute);
}

Task play_hora(SharedAppState state, CancelToken stop) {
  const auto folder = time_folder();
  const auto paths = hora_audio_paths(folder);
  if (paths.empty()) {
    log().warn("play_hora: no se encontraron archivos en {}", folder.string());
    co_return;
  }
  for (const auto& path : paths) {
    if (stop.cancelled()) co_return;
    // Played to its end of stream: the file's own length, never a guess that could cut it or leave silence.
    OneShotItem item{path_to_uri(path.string()), hora_label(), 1.0, 0, false, StreamVoice::Break, nullptr, {}};
    auto out = std::make_shared<OneShotResult>();
    co_await play_one_shot(state, std::move(item), stop, out);
    if (out->stopped) co_return;
  }
}

Task play_hora(SharedAppState state) {
  CancelToken stop = current_stop_token(state);
  co_await play_hora(std::move(state), std::move(stop));
}

Task play_hora_then_next(SharedAppState state, std::size_t index, std::uint64_t item) {
  CancelToken stop = current_stop_token(state);
  co_await play_hora(state, stop);
  {
    auto st = state->lock();
    st->sequencer.entry_run = EntryRun::None;
    if (stop.cancelled() || st->sequencer.queue.empty()) {
      st->sequencer.advance_pending = false;  // nothing is handed back
      st->sequencer.operator_choice.reset();
      // The first entries that arrive start the air again.
      if (!stop.cancelled() && st->sequencer.air_item == item) note_queue_dry(*st);
      co_return;
    }
    index %= st->sequencer.queue.size();
  }
  hand_back(state, item, index);
}

void on_hora_clicked(const SharedAppState& state) { spawn(play_hora(state), air_context()); }

}  // namespace ov
