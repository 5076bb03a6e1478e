// The player's end with the air on its own thread, as the running player has it, over what may be on the air: a
// song, a crossfade, a break of one or two spots, an event run, a time announcement, a stream entry opened ahead.
// The end stops the air and bills what it aired (`release_all_pipelines`, as every way of ending does): afterwards
// no pipeline is left out of NULL, and every item heard has its one report line with the seconds it aired.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "air_tick_support.hpp"
#include "common/pipeline_release.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/ui/main_window.hpp"
#include "support/audio_fixtures.hpp"
#include "support/wav_over_http.hpp"

namespace {

namespace fs = std::filesystem;
using ovtest::heard_secs;
using ovtest::poll_until;
using namespace std::chrono_literals;

class PlayerEndAirTest : public ovtest::EngineTest {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    EngineTest::SetUp();
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n2\n");
    write_file(data() / "tmp" / "upvol", "100");
    ov::start_air_thread();
  }
  void TearDown() override {
    if (!ended_) end();
    ov::wait_for_song_reports();
    EngineTest::TearDown();
  }

  fs::path tone(const std::string& name, double freq, double secs) {
    const auto p = home() / "music" / name;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }

  // The player's air tick on the air's context, as the running player has it.
  void start_air_tick() { tick_stopped_ = ovtest::start_air_tick(home(), state_); }

  // Starts the recording and the queue, and waits until `path` is on air.
  void air_queue(const fs::path& path) {
    ASSERT_TRUE(rec_.start());
    start_air_tick();
    ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
    ASSERT_TRUE(poll_until(
        [&] {
          auto st = state_->lock();
          return st->on_air.path == path.string() && st->decks.at(st->decks.active).pipeline != nullptr &&
                 !st->decks.track_starting;
        },
        60));
  }

  // Waits until the recording holds `freq` for `secs` seconds at least.
  bool heard_for(double freq, double secs) {
    return poll_until([&] { return heard_secs(rec_.samples(), freq) >= secs; }, 60);
  }

  bool one_shot_is(const std::string& label) {
    auto st = state_->lock();
    return st->pipelines.comm != nullptr && st->on_air.comm_label.find(label) != std::string::npos;
  }

  // The player's end as the main window has it: the air's tick and thread stop, then what aired is billed and every
  // pipeline let go.
  void end() {
    ended_ = true;
    if (tick_stopped_) tick_stopped_->store(true);
    ov::stop_air_thread();
    if (state_) ov::release_all_pipelines(state_);
  }

  // Ends the player; then every pipeline made is let go (NULL) and the report lines are written.
  void end_and_settle() {
    end();
    rec_.stop();
    samples_ = rec_.samples();
    EXPECT_EQ(ov::wait_for_releases(10s), 0u);
    for (const auto& p : ov::live_pipelines()) {
      GstState now = GST_STATE_VOID_PENDING;
      gst_element_get_state(p.get(), &now, nullptr, 0);
      EXPECT_EQ(now, GST_STATE_NULL) << GST_OBJECT_NAME(p.get());
    }
    ov::wait_for_song_reports();
  }

  // Every report line written, as "kind path seconds".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(data() / "reporte", ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      const std::string text = read_file(f);
      std::size_t pos = 0;
      while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        const auto kind_at = line.rfind(',');
        const auto seg_at = line.rfind(',', kind_at - 1);
        const auto secs_at = line.rfind(',', seg_at - 1);
        const auto path_at = line.find(',', line.find(',') + 1);
        out.push_back(line.substr(kind_at + 1) + " " + line.substr(path_at + 1, secs_at - path_at - 1) + " " +
                      line.substr(secs_at + 1, seg_at - secs_at - 1));
      }
    }
    return out;
  }

  static std::string describe(const std::vector<std::string>& l) {
    std::string out;
    for (const auto& x : l) out += "  " + x + "\n";
    return out;
  }

  // The one line of `kind` for `path`: its seconds, or -1 when there is none (-2 when there are several).
  int billed(const std::vector<std::string>& l, const std::string& kind, const fs::path& path) const {
    int found = -1;
    const std::string prefix = kind + " " + path.string() + " ";
    for (const auto& x : l) {
      if (!x.starts_with(prefix)) continue;
      if (found != -1) return -2;
      found = std::stoi(x.substr(prefix.size()));
    }
    return found;
  }

  std::shared_ptr<std::atomic<bool>> tick_stopped_;
  bool ended_ = false;
  ovtest::MonitorRecorder rec_{"ov_main"};
  std::vector<float> samples_;
};

TEST_F(PlayerEndAirTest, ASongOnAirIsBilledOnceWithWhatItAired) {
  const auto a = tone("a.wav", 440, 30);
  make_state({track(a)}, 2.0);
  air_queue(a);
  ASSERT_TRUE(heard_for(440, 2.0));
  end_and_settle();
  const auto l = lines();
  EXPECT_EQ(l.size(), 1u) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", a), heard_secs(samples_, 440), 1.0) << describe(l);
}

// The end lets go of the stream that keeps the output open, with every other pipeline. An air started again in the
// same process (the next window, the next test) opens it again at its first build: kept as it was, it looked open and
// never was, and the output sat idle, every item starting on it heard late.
TEST_F(PlayerEndAirTest, TheOutputIsKeptOpenAgainByTheNextBuildAfterTheEnd) {
  const auto a = tone("a.wav", 440, 30);
  make_state({track(a)}, 2.0);
  air_queue(a);
  ASSERT_TRUE(heard_for(440, 0.5));
  end_and_settle();
  EXPECT_EQ(ovtest::streams_playing("ov_main"), 0) << "a stream of the player outlived its end";
  ov::keep_output_open(std::string("ov_main"));
  ASSERT_TRUE(poll_until([] { return ov::starts_in_flight() == 0; }, 60));
  EXPECT_TRUE(poll_until([] { return ovtest::streams_playing("ov_main") == 1; }, 60, 100ms))
      << "the output was left without its stream after the end";
}

// Both songs of a crossfade, each once with what it aired: the one going out, and the one coming in once it was heard
// long enough to be billed.
TEST_F(PlayerEndAirTest, BothSongsOfACrossfadeAreBilledOnce) {
  const auto a = tone("a.wav", 440, 7);
  const auto b = tone("b.wav", 660, 30);
  make_state({track(a), track(b)}, 3.0);
  air_queue(a);
  ASSERT_TRUE(poll_until([&] { return state_->lock()->decks.fading_out != nullptr; }, 60));
  ASSERT_TRUE(heard_for(660, 1.5));
  ASSERT_NE(state_->lock()->decks.fading_out, nullptr) << "the crossfade ended before the stop";
  end_and_settle();
  const auto l = lines();
  EXPECT_EQ(l.size(), 2u) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", a), heard_secs(samples_, 440), 1.0) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", b), heard_secs(samples_, 660), 1.0) << describe(l);
  // In airing order.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].starts_with("parrilla " + a.string())) << describe(l);
}

// A break of two spots (the second opened ahead while the first airs): the spot the end cut is billed with what it
// aired, the one never heard is not, the song the break faded out once.
TEST_F(PlayerEndAirTest, ASpotCutByTheEndIsBilledAndTheOneOpenedAheadIsNot) {
  const auto song = tone("song.wav", 440, 60);
  const auto s1 = tone("s1.wav", 880, 30);
  const auto s2 = tone("s2.wav", 1320, 30);
  make_state({track(song)}, 1.0);
  air_queue(song);
  ASSERT_TRUE(heard_for(440, 1.5));
  // Listed once the song airs: a list that waits at the start plays before the song.
  write_file(ov::pending_list_path(home(), ov::PendingList::Comerciales),
             s1.string() + "\t30\n" + s2.string() + "\t30\n");
  ov::post_to_air([home = home(), state = state_] { ov::start_break_run(home, state); });
  ASSERT_TRUE(poll_until([&] { return one_shot_is("s1"); }, 60));
  ASSERT_TRUE(poll_until(
      [&] {
        const ov::SharedElement comm = state_->lock()->pipelines.comm;
        return comm && ov::query_secs(comm.get(), false).value_or(0) >= 2.0;
      },
      60));
  end_and_settle();
  const auto l = lines();
  EXPECT_NEAR(billed(l, "parrilla", song), heard_secs(samples_, 440), 1.0) << describe(l);
  EXPECT_NEAR(billed(l, "comercial", s1), heard_secs(samples_, 880), 1.0) << describe(l);
  EXPECT_EQ(billed(l, "comercial", s2), -1) << describe(l);
  EXPECT_EQ(l.size(), 2u) << describe(l);
}

// An emergent event cut by the end is billed as an event, once.
TEST_F(PlayerEndAirTest, AnEventCutByTheEndIsBilledOnce) {
  const auto song = tone("song.wav", 440, 60);
  const auto ev = tone("ev.wav", 990, 30);
  make_state({track(song)}, 1.0);
  air_queue(song);
  ASSERT_TRUE(heard_for(440, 1.5));
  write_file(ov::pending_list_path(home(), ov::PendingList::Eventos), ev.string() + "\t30\n");
  ASSERT_TRUE(heard_for(990, 2.0));
  end_and_settle();
  const auto l = lines();
  EXPECT_NEAR(billed(l, "evento", ev), heard_secs(samples_, 990), 1.0) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", song), heard_secs(samples_, 440), 1.0) << describe(l);
  EXPECT_EQ(l.size(), 2u) << describe(l);
}

// A time announcement over the song: the song is billed once, the announcement (never billed) is let go.
TEST_F(PlayerEndAirTest, ATimeAnnouncementIsLetGoAndTheSongBilledOnce) {
  const auto song = tone("song.wav", 440, 60);
  const auto voice = tone("voice.wav", 700, 20);
  const fs::path folder = data() / "panel" / "Time";
  fs::create_directories(folder);
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  for (int h = 0; h < 24; ++h) {
    fs::copy_file(voice, folder / ("HRS" + two(h) + ".mp3"));
    fs::copy_file(voice, folder / ("HRS" + two(h) + "_O.mp3"));
  }
  for (int m = 0; m < 60; ++m) fs::copy_file(voice, folder / ("MIN" + two(m) + ".mp3"));
  make_state({track(song)}, 1.0);
  air_queue(song);
  ASSERT_TRUE(heard_for(440, 1.5));
  ov::post_to_air([state = state_] { ov::on_hora_clicked(state); });
  ASSERT_TRUE(heard_for(700, 1.0));
  end_and_settle();
  const auto l = lines();
  EXPECT_EQ(l.size(), 1u) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", song), heard_secs(samples_, 440), 1.0) << describe(l);
}

// A stream entry next connects while the song plays: the end lets it go unheard and unbilled.
TEST_F(PlayerEndAirTest, AStreamOpenedAheadIsLetGoUnbilled) {
  const auto song = tone("song.wav", 440, 11);
  const auto live = tone("live.wav", 660, 30);
  ovtest::WavOverHttp server(read_file(live));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({track(song), ov::Track{url, "live", 30}}, 1.0);
  air_queue(song);
  ASSERT_TRUE(poll_until([&] { return server.connections() > 0; }, 60));
  ASSERT_TRUE(heard_for(440, 2.0));
  end_and_settle();
  const auto l = lines();
  EXPECT_EQ(l.size(), 1u) << describe(l);
  EXPECT_NEAR(billed(l, "parrilla", song), heard_secs(samples_, 440), 1.0) << describe(l);
  EXPECT_EQ(heard_secs(samples_, 660), 0);
}

// A stream entry next connects while the song before it plays, and that connection is the one that airs: a start
// under way as the tick looks (what comes next is then not known) does not let it go. Let go, the stream was opened
// again at its turn and aired only what its server sent from then on (a soak heard a stream that sends ahead lose
// all but its first second).
TEST_F(PlayerEndAirTest, TheStreamOpenedAheadIsTheOneThatAirsThoughAStartWasUnderWay) {
  const auto song = tone("song.wav", 440, 6);
  const auto live = tone("live.wav", 660, 30);
  ovtest::WavOverHttp server(read_file(live));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  make_state({track(song), ov::Track{url, "live", 30}}, 1.0);
  air_queue(song);
  ASSERT_TRUE(poll_until([&] { return server.connections() > 0; }, 60));
  // A start under way across several of the tick's runs, as one for the stream itself is at the song's end.
  state_->lock()->decks.track_starting = true;
  std::this_thread::sleep_for(600ms);
  state_->lock()->decks.track_starting = false;
  ASSERT_TRUE(heard_for(660, 1.0));
  EXPECT_EQ(server.connections(), 1) << "the stream was opened a second time at its turn";
  end_and_settle();
}

}  // namespace
