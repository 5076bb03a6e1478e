#include "estudio/automation/time_announcement.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "common/civil_clock.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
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

// The files that say the time now, looked for off the air's thread: a slow folder delays the announcement, never
// what airs meanwhile.
OffLoopAwaiter<std::vector<std::filesystem::path>> look_up_hora_files() {
  return off_loop([] { return hora_audio_paths(time_folder()); });
}

Task play_hora_files(SharedAppState state, CancelToken stop, std::vector<std::filesystem::path> paths,
                     bool follower_prerolled = false) {
  if (paths.empty()) {
    log().warn("play_hora: no se encontraron archivos en {}", time_folder().string());
    co_return;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop.cancelled()) co_return;
    // The minutes are opened while the hour is said, so the two follow each other without a gap.
    std::string then = i + 1 < paths.size() ? path_to_uri(paths[i + 1].string()) : std::string();
    // Played to its end of stream: the file's own length, never a guess that could cut it or leave silence.
    OneShotItem item{
        path_to_uri(paths[i].string()), hora_label(), 1.0, 0, false, StreamVoice::Break, nullptr, std::move(then)};
    item.follower_prerolled = follower_prerolled && i + 1 == paths.size();
    auto out = std::make_shared<OneShotResult>();
    co_await play_one_shot(state, std::move(item), stop, out);
    if (out->stopped) co_return;
  }
}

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
  // Named, not a temporary inside the co_await: GCC 12 frees such temporaries twice across the suspension.
  auto looking = look_up_hora_files();
  auto paths = co_await looking;
  co_await play_hora_files(std::move(state), std::move(stop), std::move(paths));
}

Task play_hora(SharedAppState state) {
  CancelToken stop = current_stop_token(state);
  co_await play_hora(std::move(state), std::move(stop));
}

Task play_hora_then_next(SharedAppState state, std::size_t index, std::uint64_t item) {
  CancelToken stop = current_stop_token(state);
  // The song before the marker leaves as its crossfade would, under the announcement, and the entry after it
  // starts once the song is gone: alone, at its level, never rising from nothing.
  auto looking = look_up_hora_files();
  auto paths = co_await looking;
  if (!paths.empty()) prepare_one_shot(path_to_uri(paths.front().string()), 1.0);
  auto gone = std::make_shared<bool>(false);
  const double xfade = state->lock()->settings.crossfade_secs;
  co_await begin_song_fade(state, xfade, stop, gone);
  // The entry after the marker opens and prerolls while the time is said, and airs as the announcement ends (and the
  // song is gone), instead of only beginning to open then.
  std::shared_ptr<FollowGate> ahead = stop.cancelled() ? nullptr : hand_back_ahead(state, item, index);
  co_await play_hora_files(state, stop, std::move(paths), ahead != nullptr);
  co_await until_song_gone(gone, stop);
  {
    auto st = state->lock();
    st->sequencer.entry_run = EntryRun::None;
    if (stop.cancelled() || st->sequencer.queue.empty()) {
      st->sequencer.advance_pending = false;  // nothing is handed back
      st->sequencer.operator_choice.reset();
      // The first entries that arrive start the air again.
      if (!stop.cancelled() && st->sequencer.air_item == item) note_queue_dry(*st);
      st.unlock();
      withdraw_start_ahead(state, ahead);
      co_return;
    }
    index %= st->sequencer.queue.size();
  }
  finish_hand_back(state, item, ahead, index);
}

void on_hora_clicked(const SharedAppState& state) { spawn(play_hora(state), air_context()); }

}  // namespace ov
