// The time announcement of a queue marker on the rig's null sink: the song before it leaves as its crossfade
// would, under the announcement, and the entry after it comes in alone at its level.
#include <algorithm>
#include <chrono>
#include <string>

#include "engine_test_support.hpp"
#include "estudio/automation/sequencer.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_until;

class TimeMarkerTest : public ovtest::EngineTest {
 protected:
  std::filesystem::path tone(const std::filesystem::path& rel, double freq, double secs,
                             ovtest::AudioFormat format = ovtest::AudioFormat::Wav) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs, format));
    return p;
  }
  // Every hour and minute file, so the announcement finds its files whenever the test runs.
  void install_time_files() {
    const auto hour = tone("voice/hour.mp3", 440, 0.8, ovtest::AudioFormat::Mp3);
    const auto minute = tone("voice/minute.mp3", 660, 0.8, ovtest::AudioFormat::Mp3);
    const auto dir = data() / "panel" / "Time";
    std::filesystem::create_directories(dir);
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    for (int h = 0; h < 24; ++h) {
      std::filesystem::copy_file(hour, dir / ("HRS" + two(h) + ".mp3"));
      std::filesystem::copy_file(hour, dir / ("HRS" + two(h) + "_O.mp3"));
    }
    for (int m = 1; m < 60; ++m) std::filesystem::copy_file(minute, dir / ("MIN" + two(m) + ".mp3"));
  }
};

TEST_F(TimeMarkerTest, TheSongFadesUnderTheAnnouncementAndTheNextEntryStartsAtItsLevel) {
  constexpr double kSong = 7.0, kFade = 2.0, kLevel = 0.5;
  install_time_files();
  const auto song = tone("music/song.wav", 220, kSong);
  const auto next = tone("music/next.wav", 1320, 3);
  make_state({track(song), ov::Track{"Hora", "Hora", 0}, track(next)}, kFade);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          return st->on_air.title == "next" && !st->decks.track_starting;
        },
        60));
    EXPECT_TRUE(ovtest::run_until_tone(rec, 1320, 0.5)) << ovtest::describe(rec.heard());
  }
  rec.stop();
  const auto s = rec.samples();

  const double song_in = ovtest::tone_reaches(s, 220, kLevel, 0.5);
  const double voice_in = ovtest::tone_reaches(s, 440, kLevel, 0.5);
  ASSERT_GE(song_in, 0);
  ASSERT_GT(voice_in, song_in);
  // The announcement enters as the song's fade is heard, not over its last seconds at full level.
  EXPECT_GT(voice_in, song_in + kSong - kFade - 0.4);
  // The next entry follows silence: at its level within 50 ms of its first sound, not rising over a crossfade.
  const double next_in = ovtest::tone_reaches(s, 1320, kLevel, 0.1, voice_in);
  const double next_whole = ovtest::tone_reaches(s, 1320, kLevel, 0.9, voice_in);
  ASSERT_GE(next_in, 0);
  ASSERT_GE(next_whole, 0);
  EXPECT_LE(next_whole - next_in, 0.05 + 0.011) << "the next entry faded in from nothing";
  EXPECT_LT(ovtest::tone_level(s, next_in + 0.1, 0.3, 220), 0.05 * kLevel) << "the song still sounds";
}

// The entry after the marker opens and prerolls while the time is said (here slow to open, as on a busy disk), and is
// heard as the announcement ends; opened only then, its opens were heard as silence after the time.
TEST_F(TimeMarkerTest, TheEntryAfterTheMarkerIsReadyAsTheAnnouncementEnds) {
  constexpr double kLevel = 0.5;
  install_time_files();
  const auto song = tone("music/song.wav", 220, 4);
  const auto next = tone("music/next.wav", 1320, 2);
  make_state({track(song), ov::Track{"Hora", "Hora", 0}, track(next)}, 1.0);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  ovtest::slow_open({"next.wav"}, std::chrono::milliseconds(250));
  bool loaded_during_time = false;
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          if (st->sequencer.entry_run == ov::EntryRun::TimeAnnouncement && logs.count("cargando 'next'") > 0) {
            loaded_during_time = true;
          }
          return st->on_air.title == "next" && !st->decks.track_starting;
        },
        60));
    EXPECT_TRUE(ovtest::run_until_tone(rec, 1320, 0.5)) << ovtest::describe(rec.heard());
  }
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  rec.stop();
  EXPECT_TRUE(loaded_during_time) << "the next entry was opened only once the time was said";
  const auto s = rec.samples();
  // The minutes are said last; at a full hour only the hour is.
  const auto hour = ovtest::heard_span(s, 440, kLevel);
  const auto minutes = ovtest::heard_span(s, 660, kLevel);
  const double voice_end = std::max(hour.second, minutes.second);
  ASSERT_GE(voice_end, 0);
  const double next_in = ovtest::tone_reaches(s, 1320, kLevel, 0.5, std::max(0.0, hour.first));
  ASSERT_GE(next_in, 0);
  // It may meet the voice's last moment (the two starts differ by a few tens of milliseconds), never talk over it.
  EXPECT_GT(next_in, voice_end - 0.1) << "the next entry sounded over the time announcement";
  // Windows of 50 ms stepped by 10: the last one with the voice and the first with the next entry lie one window
  // apart when nothing silent comes between them.
  EXPECT_LT(next_in - voice_end, 0.05 + 0.1) << "silence after the time announcement";
}

}  // namespace
