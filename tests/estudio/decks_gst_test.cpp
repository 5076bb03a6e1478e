// The two decks on the rig's null sink: tracks follow each other with crossfades or hard switches,
// entries that cannot play are skipped without touching what is on air, and released pipelines
// leave nothing behind.
#include <dirent.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/pipeline_release.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

class DecksTest : public ovtest::EngineTest {
 protected:
  double deck_volume(ov::ActiveDeck d) {
    ov::SharedElement p = state_->lock()->decks.at(d).pipeline;
    if (!p) return -1;
    GstElement* vol = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(p.get()));
    GValue item = G_VALUE_INIT;
    while (vol == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* e = GST_ELEMENT(g_value_get_object(&item));
      if (g_strcmp0(GST_OBJECT_NAME(gst_element_get_factory(e)), "volume") == 0) vol = e;
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    double v = -1;
    if (vol != nullptr) g_object_get(vol, "volume", &v, nullptr);
    return v;
  }

  bool queue_drained_and_silent() {
    auto st = state_->lock();
    return st->sequencer.queue.empty() && !st->decks.a.pipeline && !st->decks.b.pipeline;
  }

  // Plays the queue to its end through the advance tick, releasing a deck whose track ended with
  // nothing after it (the main tick's job).
  bool play_queue_to_end(double timeout) {
    ovtest::AdvanceTick tick(state_);
    return run_until(
        [this] {
          auto st = state_->lock();
          const ov::ActiveDeck on = st->decks.active;
          if (!st->sequencer.queue.empty() || !st->decks.at(on).bus.ended || !st->on_air.logged) return false;
          return !st->decks.at(ov::other_deck(on)).pipeline;
        },
        timeout);
  }
};

double first_window_with(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w)
    if (x.peak > 0.05 && std::abs(x.freq_hz - freq) < 15) return x.start_s;
  return -1;
}

double last_window_with(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double last = -1;
  for (const auto& x : w)
    if (x.peak > 0.05 && std::abs(x.freq_hz - freq) < 15) last = x.start_s;
  return last;
}

// Silence only between the first and the last sound (the recorder starts before the first track).
double silence_inside(const std::vector<ovtest::LevelWindow>& w) {
  std::size_t a = 0;
  std::size_t b = w.size();
  while (a < w.size() && w[a].peak < 0.01) ++a;
  while (b > a && w[b - 1].peak < 0.01) --b;
  return ovtest::longest_silence(std::vector<ovtest::LevelWindow>(w.begin() + a, w.begin() + b));
}

TEST_F(DecksTest, ThreeTonesCrossfadeInOrderAndEachLeavesQueueFileAndReport) {
  const auto t1 = tone("t440.wav", 440, 4);
  const auto t2 = tone("t660.wav", 660, 4);
  const auto t3 = tone("t880.wav", 880, 4);
  make_state({track(t1), track(t2), track(t3)}, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());

  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  {
    auto st = state_->lock();
    EXPECT_EQ(st->decks.active, ov::ActiveDeck::B) << "the first track goes to the deck that is not on air";
    EXPECT_EQ(st->decks.b.state, ov::DeckState::Playing);
    EXPECT_EQ(st->on_air.path, t1.string());
  }
  const auto remaining = queue_file_entries();
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(remaining[0].path, t2.string()) << "the started line left the queue file";

  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 880)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  const double s440 = first_window_with(w, 440), s660 = first_window_with(w, 660), s880 = first_window_with(w, 880);
  ASSERT_GE(s440, 0);
  ASSERT_GT(s660, s440);
  ASSERT_GT(s880, s660);
  // 660 is dominant from the middle of its 1 s crossfade, which starts 1 s before 440 ends.
  EXPECT_NEAR(s660 - s440, 3.5, 0.4);
  EXPECT_NEAR(s880 - s660, 3.0, 0.4);
  // Each tone is still heard after the next became dominant: the two overlap.
  EXPECT_GT(last_window_with(w, 440), s660 - 0.6);
  EXPECT_LT(silence_inside(w), 0.05);

  EXPECT_TRUE(queue_file_entries().empty());
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 3u);
  // Each plays to its end under the fade, so each aired its whole 4 s.
  EXPECT_NE(report[0].find(t1.string() + ",4,seg,parrilla"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find(t2.string() + ",4,seg,parrilla"), std::string::npos) << report[1];
  EXPECT_NE(report[2].find(t3.string() + ",4,seg,parrilla"), std::string::npos) << report[2];
}

TEST_F(DecksTest, ThreeSecondCrossfadeMeetsAtHalfVolume) {
  const auto a = tone("a.wav", 440, 8);
  const auto b = tone("b.wav", 660, 8);
  make_state({track(a), track(b)}, 3.0, 0.8);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  run_for(0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  // Where the outgoing deck's own stream stands as the ramps begin: the release is judged on that stream's time.
  const double out_from = [&] {
    const ov::SharedElement out = state_->lock()->decks.b.pipeline;
    return ov::query_secs(out.get(), false).value_or(0);
  }();
  // Deck B (on air) goes out, deck A comes in: at every moment the two add up to the target (each ramp runs
  // on its own pipeline's stream time, so the two may stand a buffer apart).
  double out_at_half = -1;
  ASSERT_TRUE(run_until(
      [&] {
        const double in = deck_volume(ov::ActiveDeck::A);
        if (in >= 0.4 - 1e-9) {
          out_at_half = deck_volume(ov::ActiveDeck::B);
          return true;
        }
        return false;
      },
      60));
  // Each deck's ramp follows the stream its volume element processes, which runs ahead of what is heard by
  // as much as its output buffers (up to about half a second on a busy machine): they meet near half, not to
  // the step.
  EXPECT_NEAR(out_at_half, 0.4, 0.2);
  // The ramp spans 3 s of audio; the release follows once the outgoing deck's stream time passed its end, long
  // before the outgoing track's own end (8 s).
  double out_last = out_from;
  bool out_ended = false;
  ASSERT_TRUE(run_until(
      [&] {
        ov::SharedElement out;
        {
          auto st = state_->lock();
          if (!st->decks.b.pipeline) return true;
          out = st->decks.b.pipeline;
          out_ended = out_ended || st->decks.b.bus.ended;
        }
        out_last = ov::query_secs(out.get(), false).value_or(out_last);
        return false;
      },
      60));
  EXPECT_GT(out_last - out_from, 2.5) << "released before its ramp's end";
  EXPECT_FALSE(out_ended) << "the outgoing deck played to its end";
  EXPECT_LT(out_last, 8.0 - 0.5) << "released only at the outgoing track's end";
  // The incoming rise spans the whole crossfade of its own stream, which it began a little after the outgoing one.
  EXPECT_TRUE(run_until([&] { return std::abs(deck_volume(ov::ActiveDeck::A) - 0.8) < 1e-6; }, 60));
  EXPECT_EQ(state_->lock()->decks.b.state, ov::DeckState::Stopped) << "a released deck is not left 'playing'";
}

TEST_F(DecksTest, ItemShorterThanCrossfadeCutsIn) {
  const auto jingle = tone("jingle.wav", 880, 2);
  const auto song = tone("song.wav", 440, 4);
  make_state({track(jingle), track(song)}, 3.0, 0.7);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  run_for(0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  {
    auto st = state_->lock();
    EXPECT_FALSE(st->decks.b.pipeline) << "the short item leaves its deck at once";
    EXPECT_EQ(st->decks.b.state, ov::DeckState::Stopped);
    EXPECT_EQ(st->decks.a.state, ov::DeckState::Playing);
    EXPECT_EQ(st->decks.active, ov::ActiveDeck::A);
  }
  EXPECT_NEAR(deck_volume(ov::ActiveDeck::A), 0.7, 1e-6) << "no fade-in after a hard switch";
}

TEST_F(DecksTest, BadEntriesAreSkippedWithoutSilenceOrReportLines) {
  const auto first = tone("first.wav", 440, 2);
  const auto next = tone("next.wav", 660, 1.5);
  const auto text_mp3 = write_file("music/notes.mp3", "these are not the sounds you are looking for\n");
  const auto mp3 = home() / "music" / "full.mp3";
  ASSERT_TRUE(ovtest::make_tone(mp3, 550, 2, ovtest::AudioFormat::Mp3));
  const std::string whole = ovtest::TempHomeTest::read_file(mp3);
  const auto truncated = write_file("music/truncated.mp3", whole.substr(0, std::min<std::size_t>(whole.size(), 600)));
  const auto missing = home() / "music" / "missing.mp3";

  ovtest::EngineLogCapture logs;
  make_state({track(first), ov::Track{"", "vacío", 0}, track(missing), track(text_mp3), track(truncated), track(next)},
             1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  EXPECT_EQ(logs.count("ruta vacía en playlist[0]"), 1);
  EXPECT_EQ(logs.count("start_next_track: track[0] no pudo cargarse, saltando"), 4);
  EXPECT_GE(first_window_with(w, 660), 0) << "the next good track played";
  EXPECT_LT(silence_inside(w), 1.0);
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(first.string() + ","), std::string::npos);
  EXPECT_NE(report[1].find(next.string() + ","), std::string::npos);
  EXPECT_TRUE(queue_file_entries().empty());
}

TEST_F(DecksTest, FailedLoadLeavesTheTrackOnAir) {
  const auto playing = tone("playing.wav", 440, 3);
  const auto broken = write_file("music/broken.wav", "RIFF....WAVEjunk");
  make_state({track(playing), track(broken), track(broken)}, 1.0);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  run_for(0.3);
  ov::SharedElement on_air = state_->lock()->decks.b.pipeline;
  ASSERT_TRUE(on_air);

  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"start_next_track", [&] { ov::start_next_track(state_, 0); }},
      {"play_track_to_deck on the deck on air", [&] { ov::play_track_to_deck(state_, 0, ov::ActiveDeck::B); }},
  };
  for (const auto& c : cases) {
    c.act();
    ASSERT_TRUE(await_start()) << c.what;
    auto st = state_->lock();
    EXPECT_EQ(st->decks.b.pipeline, on_air) << c.what;
    EXPECT_EQ(st->decks.active, ov::ActiveDeck::B) << c.what;
    EXPECT_EQ(st->decks.b.state, ov::DeckState::Playing) << c.what;
    EXPECT_EQ(st->on_air.path, playing.string()) << c.what;
    EXPECT_FALSE(st->decks.a.pipeline) << c.what;
    GstState gs = GST_STATE_NULL;
    gst_element_get_state(on_air.get(), &gs, nullptr, 0);
    EXPECT_EQ(gs, GST_STATE_PLAYING) << c.what;
  }
  EXPECT_TRUE(state_->lock()->sequencer.queue.empty()) << "each failed entry was dropped";
  EXPECT_TRUE(report_lines().empty()) << "nothing ended, nothing is logged";
}

TEST_F(DecksTest, FolderEntryPlaysARandomFileOfTheFolder) {
  const auto pick = tone("folder/only.wav", 550, 1);
  write_file("music/folder/readme.txt", "not audio");
  make_state({ov::Track{(home() / "music" / "folder").string() + "/*", "*", 0}}, 1.0);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  auto st = state_->lock();
  EXPECT_EQ(st->on_air.path, pick.string());
  EXPECT_EQ(st->on_air.title, "only");
  EXPECT_TRUE(st->decks.b.pipeline);
}

TEST_F(DecksTest, FadeoutReleasesTheDeckAndLogsTheCutTrack) {
  const auto song = tone("song.wav", 440, 6);
  make_state({track(song)}, 1.0);
  // The rig's null sink only runs in real time while its monitor is read.
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  // The fade begins at what the deck processes, its output's buffer (up to 0.4 s) ahead of what is heard, and
  // the cut comes once the fade is heard out: after about 2.3 s, whole seconds 2, with room for late timers.
  ASSERT_TRUE(ovtest::run_until_tone(rec, 440, 1.4));
  bool done = false;
  ov::spawn([](ov::SharedAppState s, bool* flag) -> ov::Task {
    co_await ov::fadeout_active_deck(std::move(s), 0.5);
    *flag = true;
  }(state_, &done));
  ASSERT_TRUE(run_until([&] { return done; }, 60));
  {
    auto st = state_->lock();
    EXPECT_FALSE(st->decks.b.pipeline);
    EXPECT_EQ(st->decks.b.state, ov::DeckState::Stopped);
  }
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(song.string() + ",2,seg,parrilla"), std::string::npos) << report[0];
  EXPECT_NE(ovtest::TempHomeTest::read_file(home() / "music" / ".historico.mus").find("song.wav\n"), std::string::npos);
}

std::size_t count_dir(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(DecksTest, TwoHundredShortTracksLeakNoThreadsOrDescriptors) {
  const auto blip = tone("blip.wav", 440, 0.05);
  make_state(std::vector<ov::Track>(200, track(blip)), 0.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  // Both counts are taken in the same situation: the track on air has ended, nothing else plays.
  auto on_air_ended = [this] {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).bus.ended && !st->decks.at(ov::other_deck(st->decks.active)).pipeline;
  };
  auto settle_and_count = [&](std::size_t* threads, std::size_t* fds) {
    ASSERT_TRUE(run_until([&] { return on_air_ended() && ov::engine_work_in_flight() == 0; }, 60));
    // Idle threads that GLib keeps for reuse (a pool holds a finished one for half a second, then
    // parks it) belong to nobody: stop them before counting.
    run_for(0.7);
    g_thread_pool_stop_unused_threads();
    run_for(0.1);
    *threads = count_dir("/proc/self/task");
    *fds = count_dir("/proc/self/fd");
  };
  std::size_t threads0 = 0, fds0 = 0, threads1 = 0, fds1 = 0;
  {
    ov::on_startup_timer(state_);
    settle_and_count(&threads0, &fds0);
  }
  {
    ovtest::AdvanceTick tick(state_, 10);
    ASSERT_TRUE(run_until(
        [&] {
          const bool drained = state_->lock()->sequencer.queue.empty();
          return drained && on_air_ended();
        },
        60));
  }
  settle_and_count(&threads1, &fds1);
  EXPECT_EQ(threads1, threads0);
  EXPECT_EQ(fds1, fds0);
}

// One advance per item: the deck's second request for the same item, a request while the start is in
// flight and a request for an item that left the air are all refused; nothing is loaded twice and no
// other entry's line leaves the queue file.
TEST_F(DecksTest, EachItemAdvancesOnceAndOnlyWhileOnAir) {
  const auto a = tone("a.wav", 440, 4);
  const auto b = tone("b.wav", 660, 4);
  const auto c = tone("c.wav", 880, 4);
  make_state({track(a), track(b), track(c)}, 1.0);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  const std::uint64_t first = state_->lock()->sequencer.air_item;
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(ov::request_advance(state_, first, ov::AdvanceCause::NearEnd));
  EXPECT_FALSE(ov::request_advance(state_, first, ov::AdvanceCause::Watchdog)) << "the same item twice";
  ASSERT_TRUE(await_start());
  const std::uint64_t second = state_->lock()->sequencer.air_item;
  EXPECT_NE(second, first);
  EXPECT_FALSE(ov::request_advance(state_, first, ov::AdvanceCause::EndOfStream)) << "an item no longer on air";
  EXPECT_EQ(state_->lock()->on_air.path, b.string());
  const auto left = queue_file_entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, c.string()) << "only the started lines left the file";
  ASSERT_EQ(state_->lock()->sequencer.queue.size(), 1u);
}

// An empty queue leaves the air waiting, said once however often the deck asks; entries that arrive
// start at once.
TEST_F(DecksTest, AnEmptyQueueWaitsQuietlyAndEntriesThatArriveStart) {
  const auto a = tone("a.wav", 440, 1.5);
  const auto b = tone("b.wav", 660, 1.5);
  make_state({track(a)}, 1.0);
  ovtest::EngineLogCapture logs;
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.queue_dry; }, 60));
    run_for(1.0);  // the deck keeps asking every 20 ms
  }
  EXPECT_EQ(logs.count("Cola vacía"), 1);
  state_->lock()->sequencer.queue.push_back(track(b));
  EXPECT_TRUE(ov::resume_dry_queue(state_));
  ASSERT_TRUE(await_start());
  EXPECT_EQ(state_->lock()->on_air.path, b.string());
  EXPECT_FALSE(state_->lock()->sequencer.queue_dry);
}

// Music that resumes on an output where nothing else sounds is heard when it starts. The recording reads the
// monitor with a large buffer, as an encoder does: an idle sink then renders seconds ahead of the clock, and a
// stream opened on it alone was heard that much late (1.7-2 s of dead air at every hand-back). So the output is
// never left idle: between the two songs, with nothing of them left, a stream of the player's is still on it.
TEST_F(DecksTest, MusicResumedOnAnIdleOutputIsHeardAtOnce) {
  const auto a = tone("a.wav", 440, 1.0);
  const auto b = tone("b.wav", 660, 1.5);
  make_state({track(a)}, 1.0);
  ovtest::MonitorRecorder rec("ov_main", 50, 2000);
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->decks.at(st->decks.active).bus.ended;
      },
      60));
  {
    // Released as the main tick does once nothing follows: no song of the player is left on the output.
    auto st = state_->lock();
    ov::action_stop(*st, st->decks.active);
  }
  ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }, 60)) << "the first song was never let go";
  EXPECT_EQ(ovtest::streams_playing("ov_main"), 1) << "the output was left idle between the songs";
  state_->lock()->sequencer.queue.push_back(track(b));
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  // The recorder's large buffer reaches the test late.
  EXPECT_TRUE(ovtest::run_until_tone(rec, 660, 0.2)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double a_last = last_window_with(w, 440), b_first = first_window_with(w, 660);
  ASSERT_GE(a_last, 0);
  ASSERT_GT(b_first, a_last) << ovtest::describe(w);
}

// A jingle too short to crossfade airs whole at its level from its first buffer; the song before it
// fades under it and is not cut short by the start after the jingle: its report line holds its whole length.
TEST_F(DecksTest, AShortItemAirsAtItsLevelAndTheSongBeforeItIsNotCut) {
  const auto song = tone("song.wav", 440, 6);
  const auto jingle = tone("jingle.wav", 880, 1);
  const auto next = tone("next.wav", 660, 3);
  make_state({track(song), track(jingle), track(next)}, 2.0, 0.8);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->on_air.path == jingle.string() && !st->decks.track_starting;
      },
      60));
  const ov::ActiveDeck on = state_->lock()->decks.active;
  EXPECT_NEAR(deck_volume(on), 0.8, 1e-6) << "the jingle is not faded in";
  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 880)) << ovtest::describe(rec.heard());
  rec.stop();
  // Heard whole: what it prerolled is heard first, and was processed at the level it starts with.
  const auto span = ovtest::heard_span(rec.samples(), 880, 0.5 * 0.8);  // the tone's level at the deck's volume
  EXPECT_GE(span.second - span.first, 0.97) << "the jingle heard from " << span.first << " to " << span.second << " s";
  EXPECT_TRUE(run_until([&] { return report_lines().size() >= 2; }, 60));
  std::string report;
  for (const auto& l : report_lines()) report += l + "\n";
  EXPECT_NE(report.find(song.string() + ",6,seg,parrilla"), std::string::npos) << report;
  EXPECT_NE(report.find(jingle.string() + ",1,seg,parrilla"), std::string::npos) << report;
}

// The next track is asked for well before the crossfade is due (it prerolls meanwhile); the song on air still
// plays on to its fade, which ends with it, and the next one comes in as the fade is heard.
TEST_F(DecksTest, ASongAskedForEarlyPlaysOnToItsFadeAndTheNextComesInWithIt) {
  const auto song = tone("song.wav", 440, 7);
  const auto next = tone("next.wav", 660, 6);
  make_state({track(song), track(next)}, 2.0, 0.8);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double s440 = first_window_with(w, 440), s660 = first_window_with(w, 660);
  ASSERT_GE(s440, 0);
  ASSERT_GT(s660, s440);
  // The dominant tone changes in the middle of the fade, which takes the song's last 2 s: at 6 s. A fade begun
  // when the next track was asked for (3 s before its end and more) would cross at 5 s or earlier.
  EXPECT_NEAR(s660 - s440, 6.0, 0.3);
  EXPECT_LT(silence_inside(w), 0.05);
  std::string report;
  for (const auto& l : report_lines()) report += l + "\n";
  EXPECT_NE(report.find(song.string() + ",7,seg,parrilla"), std::string::npos) << report;
}

// An item that plays to its end asks for what follows it well before that end, at the player's own tick of 200 ms:
// the next song, slow to open, is prerolled and held meanwhile, and set playing as the item is heard out. Asked for
// only a quarter of a second before the end, the song's opens were heard as silence after the item.
TEST_F(DecksTest, WhatFollowsAnItemThatPlaysToItsEndIsReadyByItsEnd) {
  const auto jingle = tone("jingle.wav", 880, 2.4);  // too short for the 2 s crossfade: it plays to its end
  const auto song = tone("song.wav", 660, 2);
  make_state({track(jingle), track(song)}, 2.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::slow_open({"song.wav"}, std::chrono::milliseconds(250));
  {
    ovtest::AdvanceTick tick(state_, 200);
    ASSERT_TRUE(play_queue_to_end(60));
  }
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double jingle_last = last_window_with(w, 880), song_first = first_window_with(w, 660);
  ASSERT_GE(jingle_last, 0);
  ASSERT_GT(song_first, jingle_last) << ovtest::describe(w);
  EXPECT_LT(silence_inside(w), 0.1) << ovtest::describe(w);
  std::string report;
  for (const auto& l : report_lines()) report += l + "\n";
  EXPECT_NE(report.find(jingle.string() + ",2,seg,parrilla"), std::string::npos) << "the jingle aired whole\n"
                                                                                 << report;
}

// A crossfade lasts its length with the main loop held: the ramps run on the decks' stream time.
TEST_F(DecksTest, ACrossfadeRunsOutWhileTheMainLoopIsHeld) {
  const auto a = tone("a.wav", 440, 8);
  const auto b = tone("b.wav", 660, 8);
  make_state({track(a), track(b)}, 1.5, 1.0);
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  run_for(0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  const ov::ActiveDeck incoming = state_->lock()->decks.active;
  const ov::ActiveDeck outgoing = ov::other_deck(incoming);
  GstElement* in_pipe = state_->lock()->decks.at(incoming).pipeline.get();
  const double in_from = ov::query_secs(in_pipe, false).value_or(0);
  // Nothing of the main loop runs until the incoming deck has played 3 s of audio (a busy machine's
  // output may take longer than that in wall time): a fade made of main-loop steps would stand still. The
  // margin over the 1.5 s fade covers the two outputs' buffers (the incoming one's fills at once).
  EXPECT_TRUE(ovtest::poll_until([&] { return ov::query_secs(in_pipe, false).value_or(0) - in_from >= 3.0; }, 20,
                                 std::chrono::milliseconds(20)));
  EXPECT_NEAR(deck_volume(incoming), 1.0, 0.02);
  const double out = deck_volume(outgoing);
  EXPECT_TRUE(out < 0.02) << "outgoing deck still at " << out;
}

}  // namespace

namespace {

// Where a tone of `freq` Hz first stands at `fraction` of `full` in the recording, in 50 ms windows (440, 660
// and 880 Hz each fill one with whole periods, so one does not leak into another's reading) stepped by 10 ms.
double first_at_level(const std::vector<float>& s, double freq, double full, double fraction, double from = 0) {
  for (double t = from; t + 0.05 <= static_cast<double>(s.size()) / 48000; t += 0.01) {
    if (ovtest::tone_level(s, t, 0.05, freq) >= fraction * full) return t;
  }
  return -1;
}

// A VBR MP3 without a frame-count header: loud noise first (a high bit rate), then a quiet tone (a low one). The
// pipeline's early estimate of its length, from the first frames' bit rate, falls seconds short.
bool make_vbr_mp3(const std::filesystem::path& path) {
  const std::string desc = "concat name=c ! audioconvert ! lamemp3enc target=quality quality=0 ! filesink location=\"" +
                           path.string() +
                           "\" audiotestsrc wave=white-noise volume=0.8 num-buffers=150 samplesperbuffer=1024 ! "
                           "audio/x-raw,rate=44100,channels=2 ! c. audiotestsrc freq=440 volume=0.5 num-buffers=150 "
                           "samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! c.";
  GError* err = nullptr;
  ov::GstElementPtr p(gst_parse_launch(desc.c_str(), &err));
  if (!p) {
    g_clear_error(&err);
    return false;
  }
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  ov::GstBusPtr bus(gst_element_get_bus(p.get()));
  ov::GstMessagePtr msg(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  gst_element_set_state(p.get(), GST_STATE_NULL);
  return msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
}

}  // namespace

// The song plays to its real length (about 7 s) and its report says so; the crossfade into the next one is
// timed from the length its frames give, not from the bit-rate estimate.
TEST_F(DecksTest, AVariableBitRateMp3PlaysToItsRealEnd) {
  const auto song = home() / "music" / "vbr.mp3";
  std::filesystem::create_directories(song.parent_path());
  ASSERT_TRUE(make_vbr_mp3(song));
  const auto next = tone("next.wav", 660, 4);
  make_state({track(song), track(next)}, 2.0, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  rec.stop();
  const auto s = rec.samples();
  double begins = -1;
  for (double t = 0; t + 0.05 <= static_cast<double>(s.size()) / 48000 && begins < 0; t += 0.01) {
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(t * 48000); i < static_cast<std::size_t>((t + 0.05) * 48000); ++i)
      sum += double(s[i]) * s[i];
    if (std::sqrt(sum / 2400) > 0.05) begins = t;
  }
  ASSERT_GE(begins, 0);
  // The next song is half in at the middle of the 2 s crossfade, which takes the song's last 2 s: at 6 s.
  const double next_half = first_at_level(s, 660, 0.5, 0.5, begins);
  ASSERT_GT(next_half, begins);
  EXPECT_NEAR(next_half - begins, 6.0, 0.35);
  std::string report;
  for (const auto& l : report_lines()) report += l + "\n";
  EXPECT_NE(report.find(song.string() + ",7,seg,parrilla"), std::string::npos) << report;
}

namespace {

class CrossfadeIntoFormat : public DecksTest, public ::testing::WithParamInterface<ovtest::AudioFormat> {};

// Whatever the incoming song's format (an MP3's tags and decoder delay included), it rises over the whole
// crossfade, as heard on the output: not at its level within a few buffers.
TEST_P(CrossfadeIntoFormat, TheIncomingSongRisesOverTheCrossfade) {
  static const char* const kExt[] = {".wav", ".mp3", ".ogg", ".flac", ".m4a"};
  const auto song = tone("song.wav", 440, 6);
  const auto next = home() / "music" / (std::string("next") + kExt[static_cast<int>(GetParam())]);
  ASSERT_TRUE(ovtest::make_tone(next, 660, 5, GetParam()));
  make_state({track(song), track(next)}, 2.0, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == next.string(); }, 60));
  // Heard until the fade is over and the song plays on at its own level: the song is dominant from the fade's
  // middle, 1 s before its end.
  EXPECT_TRUE(ovtest::run_until_tone(rec, 660, 3.0)) << ovtest::describe(rec.heard());
  rec.stop();
  const auto s = rec.samples();
  // The level the file has of its own, once the fade is over.
  // Its level over 150 ms (a lossy codec's level of a pure tone wavers from window to window).
  const auto level = [&s](double t) {
    return (ovtest::tone_level(s, t, 0.05, 660) + ovtest::tone_level(s, t + 0.05, 0.05, 660) +
            ovtest::tone_level(s, t + 0.1, 0.05, 660)) /
           3;
  };
  const double end = static_cast<double>(s.size()) / 48000 - 0.2;
  // The level the file has of its own, once the fade is over: the recording ends 3 s into the song.
  const double full = (level(end - 0.6) + level(end - 0.4) + level(end - 0.2)) / 3;
  ASSERT_GT(full, 0.2);
  // Where it stays above a tenth of that: a click as the next item is made ready is not its start.
  double begins = -1;
  for (double t = 0; t < end && begins < 0; t += 0.01) {
    if (level(t) >= 0.1 * full && level(t + 0.15) >= 0.1 * full && level(t + 0.3) >= 0.1 * full) begins = t;
  }
  ASSERT_GE(begins, 0) << "the incoming song was never heard";
  double reaches = -1;
  for (double t = begins; t < end && reaches < 0; t += 0.01) {
    if (level(t) >= 0.9 * full) reaches = t;
  }
  ASSERT_GE(reaches, 0);
  // A linear rise over 2 s passes 10 % at 0.2 s and 90 % at 1.8 s; one at its level within a few buffers (as an MP3
  // came in) is far outside.
  EXPECT_NEAR(reaches - begins, 1.6, 0.55) << "rise from " << begins << " s";
}

std::string format_name(const ::testing::TestParamInfo<ovtest::AudioFormat>& info) {
  switch (info.param) {
    case ovtest::AudioFormat::Wav:
      return "Wav";
    case ovtest::AudioFormat::Mp3:
      return "Mp3";
    case ovtest::AudioFormat::OggVorbis:
      return "Ogg";
    case ovtest::AudioFormat::Flac:
      return "Flac";
    default:
      return "Other";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CrossfadeIntoFormat,
                         ::testing::Values(ovtest::AudioFormat::Wav, ovtest::AudioFormat::Mp3,
                                           ovtest::AudioFormat::OggVorbis, ovtest::AudioFormat::Flac),
                         format_name);

}  // namespace

namespace {

// A song barely longer than its two fades is asked for while its own fade-in runs: it still reaches its level
// before it fades out, instead of stopping where its rise stood when the next one was asked for.
TEST_F(DecksTest, AShortSongReachesItsLevelBeforeItFadesOut) {
  const auto first = tone("first.wav", 440, 6);
  const auto short_song = tone("short.wav", 660, 4.5);
  const auto last = tone("last.wav", 880, 5);
  make_state({track(first), track(short_song), track(last)}, 2.0, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ovtest::AdvanceTick tick(state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == last.string(); }, 60));
  // The short song has reached its level and faded out under the last one.
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660, 0.5)) << ovtest::describe(rec.heard());
  rec.stop();
  const auto s = rec.samples();
  double top = 0;
  for (double t = 0; t + 0.15 < static_cast<double>(s.size()) / 48000; t += 0.05) {
    top = std::max(top, (ovtest::tone_level(s, t, 0.05, 660) + ovtest::tone_level(s, t + 0.05, 0.05, 660) +
                         ovtest::tone_level(s, t + 0.1, 0.05, 660)) /
                            3);
  }
  // The file's own level is 0.5.
  EXPECT_GT(top, 0.45);
}

}  // namespace

namespace {

// Opens of one file, as inotify reports them (no privilege needed, unlike slowing the opens down).
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool ok() const { return fd_ >= 0; }
  int opens() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if ((ev->mask & IN_OPEN) != 0) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class SongOpens : public DecksTest, public ::testing::WithParamInterface<bool> {};

// A file whose every open is slow (a busy disk, a network share) must be opened as few times as possible, and
// ahead of its start: the song is opened once, for its length and its playing alike, and one opened ahead
// while the song before it airs is not opened again by its start. Its length still comes from its header.
TEST_P(SongOpens, ASongIsOpenedOnceAndOpenedAheadWhileTheOneBeforeItAirs) {
  const bool ahead = GetParam();
  const auto first = tone("first.wav", 440, 4);
  const auto song = home() / "music" / "song.mp3";
  ASSERT_TRUE(ovtest::make_tone(song, 660, 3, ovtest::AudioFormat::Mp3));
  OpenCounter counter(song);
  ASSERT_TRUE(counter.ok());
  make_state({track(first), track(song)}, 1.0, 1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  if (ahead) {
    ov::open_ahead(song.string());
    ASSERT_TRUE(run_until([&] { return counter.opens() == 1; }, 60)) << "never opened ahead";
    EXPECT_EQ(state_->lock()->on_air.path, first.string()) << "opened ahead while the song before it airs";
  }
  ASSERT_TRUE(play_queue_to_end(60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  rec.stop();
  EXPECT_EQ(counter.opens(), 1);
  std::string report;
  for (const auto& l : report_lines()) report += l + "\n";
  EXPECT_NE(report.find(song.string() + ",3,seg,parrilla"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(OpenedBy, SongOpens, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ahead" : "ItsStart"; });

// Next pressed just after the next song was started, while it is still held for the fade before it: that song was
// never heard, so it is no airing. The entry Next asked for airs, and the held song comes back right after it, whole
// and with one report line.
TEST_F(DecksTest, NextOvertakingAnUnheardStartBringsThatSongBackAfterIt) {
  const auto first = tone("first.wav", 440, 8);
  const auto second = tone("second.wav", 660, 3);
  const auto third = tone("third.wav", 880, 3);
  make_state({track(first), track(second), track(third)}, 2.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  const std::uint64_t first_item = state_->lock()->sequencer.air_item;
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          return st->sequencer.air_item != first_item && !st->decks.track_starting;
        },
        60));
    run_for(0.5);
    ov::command_next(state_, ov::NextFrom::Toolbar);
    ASSERT_TRUE(await_start());
    EXPECT_EQ(state_->lock()->on_air.path, third.string());
    ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == second.string(); }, 60))
        << "the held song never came back";
    ASSERT_TRUE(ovtest::run_until_tone_ended(rec, 660, 0.3));
  }
  const auto samples = rec.samples();
  rec.stop();
  const auto second_heard = ovtest::heard_span(samples, 660, 0.5);
  const auto third_heard = ovtest::heard_span(samples, 880, 0.5);
  ASSERT_GE(third_heard.first, 0);
  EXPECT_GT(second_heard.first, third_heard.first) << "the held song sounded before the one Next asked for";
  EXPECT_GE(second_heard.second - second_heard.first, 3.0 - 0.5) << "it aired whole";
  ASSERT_TRUE(run_until([&] { return report_lines().size() >= 3; }, 60));
  run_for(0.3);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // One line each, written as each left the air. Next fades the first song at once, though it had already asked for
  // what follows it: it is billed what it aired, short of its 8 s.
  const auto first_line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(first.string() + ",") != std::string::npos;
  });
  ASSERT_NE(first_line, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(first_line->find(first.string() + ",8,seg"), std::string::npos)
      << "the first song played on to its own fade after Next: " << *first_line;
  for (const auto& [path, secs] : {std::pair{third, 3}, std::pair{second, 3}}) {
    const std::string line = path.string() + "," + std::to_string(secs) + ",seg,parrilla";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << line << " in " << ::testing::PrintToString(lines);
  }
  EXPECT_NE(lines[2].find(second.string() + ","), std::string::npos) << "the held song aired last";
  EXPECT_TRUE(queue_file_entries().empty());
}

}  // namespace
