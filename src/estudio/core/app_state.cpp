#include "estudio/core/app_state.hpp"

#include <algorithm>
#include <cmath>

#include "common/home.hpp"
#include "common/player_files.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/queue_lines.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

double volume_from_percent(double percent) {
  if (std::isnan(percent)) percent = 100;
  return std::clamp(percent, 0.0, 100.0) / 100.0;
}

AppState new_app_state(const AppStateSources& sources) {
  AppState s;
  s.sequencer.queue = sources.queue;
  s.settings.volume = volume_from_percent(sources.upvol_percent);
  s.settings.duck_volume = volume_from_percent(sources.downvol_percent);
  s.settings.station_name = sources.station_name;
  s.settings.crossfade_secs = sources.crossfade_secs;
  if (sources.settings) {
    s.settings.file = sources.settings;
    // The decks' builder takes the output from here on: it never reads the settings file on the air's thread.
    set_main_output_device(sources.settings->audio_main);
  }
  s.pipelines.dsp = sources.dsp;
  const MonoTime now = MonoClock::now();
  s.on_air.started = now;
  s.meters->lock()->last_level_at = now;
  s.last_tick = now;
  return s;
}

AppStateSources read_app_state_sources(SharedDsp dsp) {
  const OndivoConfig cfg = read_ondivo_config();
  AppStateSources src;
  if (const auto data = data_dir()) {
    const auto tmp = *data / "tmp";
    // Through the edits that wait for the disk: a start on a disk still full must not air again the entry the
    // last run took off before it stopped.
    if (auto read = read_queue_file(tmp / player_files::kQueue)) src.queue = std::move(read->entries);
    src.upvol_percent = read_f64_from_file(tmp / "upvol");
    src.downvol_percent = read_f64_from_file(tmp / "downvol");
  }
  src.station_name = cfg.medio_name;
  src.crossfade_secs = cfg.crossfade;
  src.settings = std::make_shared<const OndivoConfig>(cfg);
  src.dsp = std::move(dsp);
  return src;
}

}  // namespace ov
