// The air on its own thread: with the window's loop held still, the air tick still finds the end of the track
// on air, the next one starts when its crossfade is due and the two cross for the crossfade's length.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "air_tick_support.hpp"
#include "common/file_jobs.hpp"
#include "common/shared_file.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/processor/processor_config.hpp"
#include "support/audio_fixtures.hpp"
#include "support/slow_open.hpp"

namespace {

using ovtest::poll_until;

constexpr double kCrossfade = 2.0;
constexpr double kFirstLength = 6.0;
constexpr double kToneLevel = 0.5;  // `make_tone`'s amplitude

bool air_sounds(const ovtest::LevelWindow& w, double freq) { return w.peak > 0.05 && std::abs(w.freq_hz - freq) < 15; }

double air_first_with(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w)
    if (air_sounds(x, freq)) return x.start_s;
  return -1;
}

// Where a tone of `freq` Hz first stands at `fraction` of `full` in the recording, in 50 ms windows (440 and
// 660 Hz each fill one with whole periods) stepped by 10 ms; -1 when it never does.
double rises_to(const std::vector<float>& s, double freq, double full, double fraction, double from) {
  for (double t = from; t + 0.05 <= static_cast<double>(s.size()) / 48000; t += 0.01) {
    if (ovtest::tone_level(s, t, 0.05, freq) >= fraction * full) return t;
  }
  return -1;
}

double air_last_with(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double last = -1;
  for (const auto& x : w)
    if (air_sounds(x, freq)) last = x.start_s;
  return last;
}

class AirThreadTest : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The air tick reads the settings every run: the crossfade comes from them.
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n2\n");
    write_file(data() / "tmp" / "upvol", "100");
    ov::start_air_thread();
  }
  void TearDown() override {
    if (tick_stopped_) tick_stopped_->store(true);
    // Everything the air holds is let go on its own thread before the thread goes.
    if (state_) {
      EXPECT_TRUE(release_air());
    }
    ov::stop_air_thread();
    EngineTest::TearDown();
  }

  // Stops both decks on the air's own thread, where everything the air holds is let go, and waits until the
  // outgoing deck of a cancelled crossfade is released too (at its next step, on the air's loop).
  bool release_air() {
    std::atomic<bool> released{false};
    ov::post_to_air([state = state_, &released] {
      {
        auto st = state->lock();
        st->decks.fade_cancel.cancel();
        ov::action_stop(*st, ov::ActiveDeck::A);
        ov::action_stop(*st, ov::ActiveDeck::B);
      }
      released = true;
    });
    return poll_until([&] { return released.load(); }, 60) &&
           poll_until([&] { return ov::engine_work_in_flight() == 0; }, 60);
  }

  // The player's air tick, on the air's context.
  void start_air_tick() { tick_stopped_ = ovtest::start_air_tick(home(), state_); }

  std::shared_ptr<std::atomic<bool>> tick_stopped_;
};

TEST_F(AirThreadTest, ACrossfadeStartsOnTimeAndRunsItsLengthWhileTheWindowIsHeld) {
  const auto a = tone("a.wav", 440, kFirstLength);
  const auto b = tone("b.wav", 660, 8);
  make_state({track(a), track(b)}, kCrossfade);
  ovtest::EngineLogCapture log;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  const ov::MonoTime made_at = state_->lock()->last_tick;
  start_air_tick();
  ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 60)) << ovtest::describe(rec.heard());

  // The tick's first run may find the state made a while ago: only a gap while the window is held counts.
  ASSERT_TRUE(poll_until([&] { return state_->lock()->last_tick != made_at; }, 60));
  const int gaps_before = log.count("Timer gap");
  // The window's loop (this thread's) stands still for 10 s from here: the crossfade falls due meanwhile.
  const auto held_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - held_from).count();

  ASSERT_TRUE(poll_until([&] { return air_last_with(rec.heard(), 660) >= 0; }, 60));
  const auto w = rec.stop();
  const auto samples = rec.samples();
  const double a_first = air_first_with(w, 440);
  ASSERT_GE(a_first, 0) << ovtest::describe(w);
  // The two tones as they cross: the second rises from a tenth to nine tenths of its level over 0.8 of the
  // crossfade when the ramp is straight.
  const double b_rises = rises_to(samples, 660, kToneLevel, 0.1, a_first);
  const double b_full = rises_to(samples, 660, kToneLevel, 0.9, a_first);
  ASSERT_GE(b_rises, 0) << "nothing followed while the window was held " << held << " s\n" << ovtest::describe(w);
  ASSERT_GE(b_full, 0) << ovtest::describe(w);
  // Due where the first track has its crossfade's length left.
  const double due = a_first + kFirstLength - kCrossfade;
  const double late = b_rises - due;
  const double length = (b_full - b_rises) / 0.8;
  RecordProperty("crossfade_start_vs_due_s", std::to_string(late));
  RecordProperty("crossfade_length_s", std::to_string(length));
  EXPECT_LT(std::abs(late), 0.5) << "the next track came in " << late << " s from its due time\n"
                                 << ovtest::describe(w);
  EXPECT_NEAR(length, kCrossfade, 0.5) << ovtest::describe(w);
  // Nothing falls silent from the first track's start to the second's full level.
  const auto from = w.begin() + static_cast<std::ptrdiff_t>(a_first / 0.05);
  const auto to = w.begin() + static_cast<std::ptrdiff_t>(std::min<double>(w.size(), (b_full + 0.5) / 0.05));
  EXPECT_LT(ovtest::longest_silence(std::vector<ovtest::LevelWindow>(from, to)), 0.1) << ovtest::describe(w);
  // The air's own tick kept its pace: the held window is no gap of the air's.
  EXPECT_EQ(log.count("Timer gap"), gaps_before);
  std::printf("[air] crossfade began %.3f s from due, lasted %.3f s, window held %.2f s\n", late, length, held);
}

// A slow disk under the settings file and the processor's file (each open blocks 2 s; the window's processor
// switch is saving meanwhile): the next track still comes in on time, as the air reads neither to start it, and
// the window never waits for the state while the air works: no thread touches a file or waits while it holds the
// state, and the air's thread touches none at all.
TEST_F(AirThreadTest, ASlowSettingsFileAndProcessorFileNeitherDelayTheNextTrackNorHoldTheState) {
  (void)ov::setup_processor_master();
  const auto a = tone("a.wav", 440, 8);
  const auto b = tone("b.wav", 660, 6);
  make_state({track(a), track(b)}, kCrossfade);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_air_tick();
  ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 60)) << ovtest::describe(rec.heard());
  // The settings as the tick took them have settled (it reads them on every run for a second after a change).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const std::uint64_t held_before = ovtest::slow_opens_held();
  // What would keep the window waiting for the state is a file call or a wait made while the state is held, by
  // any thread (the fixture's watch notes each one, however fast the machine runs it), and the air's own thread
  // touches no file at all.
  ov::post_to_air([] { ovtest::watch_file_work_on_this_thread(true); });
  ovtest::slow_open({"ovtv.config", "processor.json"}, std::chrono::milliseconds(2000));
  ov::post_file_job("processor.json", [] {
    (void)ov::ProcessorConfig{}.guardar();
    (void)ov::ProcessorConfig::cargar();
  });
  const bool heard = poll_until([&] { return air_last_with(rec.heard(), 660) >= 0; }, 60);
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  std::atomic<bool> unwatched{false};
  ov::post_to_air([&unwatched] {
    ovtest::watch_file_work_on_this_thread(false);
    unwatched = true;
  });
  EXPECT_TRUE(poll_until([&] { return unwatched.load(); }, 60));
  ASSERT_TRUE(heard);
  const auto w = rec.stop();
  const auto samples = rec.samples();
  EXPECT_GT(ovtest::slow_opens_held(), held_before) << "the slow disk never held an open";

  const double a_first = air_first_with(w, 440);
  const double b_rises = rises_to(samples, 660, kToneLevel, 0.1, a_first);
  ASSERT_GE(b_rises, 0) << ovtest::describe(w);
  const double late = b_rises - (a_first + 8 - kCrossfade);
  // How late the clock's start ran is the machine's as much as the code's: noted, not judged. A start that waited
  // for the slow disk would be heard seconds late.
  const double held_start_late = ov::last_held_start_lateness_secs();
  RecordProperty("held_start_late_s", std::to_string(held_start_late));
  EXPECT_LT(std::abs(late), 0.5) << "the next track came in " << late << " s from its due time\n"
                                 << ovtest::describe(w);
  std::string found;
  for (const auto& note : ovtest::file_work_under_locks()) found += "  " + note + "\n";
  EXPECT_TRUE(found.empty()) << "file work or a wait under the state, or on the air's thread:\n" << found;
  std::printf("[air] slow disk: held start %.3f s late, heard %.3f s from due\n", held_start_late, late);
}

// A command written just after the next song's start was committed (held until its crossfade), while the settings
// file hangs on every look: the command is read apart from that file, so it overtakes the start before it is heard,
// the song is given back, and it airs whole after what the command put first (the break's ad, or the song Next went
// to). Read behind the settings file, the command came seconds late: the song was heard, faded out and never aired
// again.
TEST_F(AirThreadTest, ACommandWrittenWhileTheSettingsFileHangsGivesTheHeldStartBack) {
  struct Case {
    const char* command;
    double first;  // the tone that airs in the held song's place
  };
  for (const Case c : {Case{"cmd_play_tanda", 880}, Case{"cmd_siguiente", 500}}) {
    SCOPED_TRACE(c.command);
    const auto a = tone("a.wav", 440, 7);
    const auto b = tone("b.wav", 660, 4);
    const auto next = tone("c.wav", 500, 3);
    const auto ad = tone("ad.wav", 880, 2);
    // The break card's ▶: its ad into the commercial list, then the card.
    const bool card = std::string(c.command) == "cmd_play_tanda";
    make_state(
        card ? std::vector<ov::Track>{track(a), track(b)} : std::vector<ov::Track>{track(a), track(b), track(next)},
        kCrossfade);
    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    start_air_tick();
    ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
    ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 60)) << ovtest::describe(rec.heard());
    ASSERT_TRUE(poll_until([&] { return state_->lock()->decks.unheard.has_value(); }, 60)) << "b's start never held";
    // From here every look at the settings file hangs; the command comes while the tick's read of it does.
    const std::uint64_t held_before = ovtest::slow_opens_held();
    ovtest::slow_open({"ovtv.config"}, std::chrono::milliseconds(4000));
    ASSERT_TRUE(poll_until([&] { return ovtest::slow_opens_held() > held_before; }, 60));
    if (card) write_file(ov::pending_list_path(home(), ov::PendingList::Comerciales), ad.string() + "\t0\n");
    write_file(data() / "tmp" / c.command, "1");
    // b, given back, airs after what took its place.
    const bool back = poll_until(
        [&] {
          const auto w = rec.heard();
          const double first = air_first_with(w, c.first);
          return first >= 0 && air_last_with(w, 660) > first;
        },
        60);
    ovtest::slow_open({}, std::chrono::milliseconds(0));
    if (back) std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    const auto w = rec.stop();
    ASSERT_TRUE(back) << "b never aired after the command's item\n" << ovtest::describe(w);
    const double first = air_first_with(w, c.first);
    const double b_first = air_first_with(w, 660);
    EXPECT_GT(b_first, first) << "b was heard before the command took the air from it\n" << ovtest::describe(w);
    EXPECT_GE(air_last_with(w, 660) - b_first, 4 - 0.5) << "b did not air whole\n" << ovtest::describe(w);
    // Each case starts from a quiet air and a queue of its own.
    if (tick_stopped_) tick_stopped_->store(true);
    ASSERT_TRUE(release_air());
  }
}

// Where an item's tone comes in, in seconds of the recording: where its level, rising straight, would leave 0.
// Measured from where it stands at a tenth and at nine tenths of `full` (50 ms windows, taken at their middle), so a
// sound that starts at full and one that fades in over seconds are placed alike, to within a few milliseconds.
double comes_in_at(const std::vector<float>& s, double freq, double full, double from) {
  const double tenth = rises_to(s, freq, full, 0.1, from);
  const double most = rises_to(s, freq, full, 0.9, from);
  if (tenth < 0 || most < 0) return -1;
  return tenth + 0.025 - (most - tenth) * 0.1 / 0.8;
}

// Every file the air tick follows on a slow disk (each open or look blocks 2 s): the next song still comes in
// within 50 ms of its due time, as the tick never waits for a file itself.
TEST_F(AirThreadTest, TheNextSongStartsOnTimeWhileEachOfTheTicksFilesBlocks) {
  (void)ov::setup_processor_master();  // as the window makes it
  const auto a = tone("a.wav", 440, 8);
  const auto b = tone("b.wav", 660, 6);
  make_state({track(a), track(b)}, kCrossfade);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  // The recording runs before the first song starts, so its start is heard where it is.
  ASSERT_TRUE(poll_until([&] { return rec.seconds() >= 1.0; }, 60));
  start_air_tick();
  ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 60)) << ovtest::describe(rec.heard());
  const std::uint64_t held_before = ovtest::slow_opens_held();
  // From here to the next song's end the air's own thread touches no file at all.
  ovtest::watch_file_work_under_locks(true);
  ov::post_to_air([] { ovtest::watch_file_work_on_this_thread(true); });
  ovtest::slow_open({"ovtv.config", "upvol", "downvol", "eventoslist", "playlist4", "cmd_", "play_now", "botonera_now"},
                    std::chrono::milliseconds(2000));
  // Until the next song stands at its full level, the crossfade over.
  const bool heard = poll_until([&] { return air_first_with(rec.heard(), 660) >= 0; }, 60);
  if (heard) {
    const double b_first = air_first_with(rec.heard(), 660);
    EXPECT_TRUE(poll_until([&] { return rec.seconds() >= b_first + kCrossfade + 0.5; }, 60));
  }
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  std::atomic<bool> unwatched{false};
  ov::post_to_air([&unwatched] {
    ovtest::watch_file_work_on_this_thread(false);
    unwatched = true;
  });
  EXPECT_TRUE(poll_until([&] { return unwatched.load(); }, 60));
  ovtest::watch_file_work_under_locks(false);
  const auto w = rec.stop();
  ASSERT_TRUE(heard) << ovtest::describe(w);
  const auto samples = rec.samples();
  EXPECT_GT(ovtest::slow_opens_held(), held_before) << "the slow disk never held a file";

  // Each tone's full level as it airs (through the processor), where it plays alone.
  const double a_first = air_first_with(w, 440);
  const double b_last = air_last_with(w, 660);
  ASSERT_GE(a_first, 0) << ovtest::describe(w);
  const double a_full = ovtest::tone_level(samples, a_first + 1.0, 0.05, 440);
  const double b_full = ovtest::tone_level(samples, b_last - 0.1, 0.05, 660);
  const double a_in = comes_in_at(samples, 440, a_full, std::max(0.0, a_first - 0.1));
  ASSERT_GE(a_in, 0) << ovtest::describe(w);
  const double b_in = comes_in_at(samples, 660, b_full, a_in);
  ASSERT_GE(b_in, 0) << "nothing followed\n" << ovtest::describe(w);
  const double late = b_in - (a_in + 8 - kCrossfade);
  RecordProperty("next_song_vs_due_s", std::to_string(late));
  EXPECT_LT(std::abs(late), 0.05) << "the next song came in " << late << " s from its due time\n"
                                  << ovtest::describe(w);
  std::string found;
  for (const auto& note : ovtest::file_work_under_locks()) found += "  " + note + "\n";
  EXPECT_TRUE(found.empty()) << "file work on the air's thread or under the state:\n" << found;
  std::printf("[air] every tick file slow: next song %.3f s from due (a in at %.3f, b at %.3f)\n", late, a_in, b_in);
}

// The scheduler appends to the queue file of a station that is on (just started, or Start pressed) with an empty
// queue: what it appends airs, as the air tick finds it, without anyone pressing anything again.
// Songs that cross with sweepers over their starts, a break between two of them with its jingles, an emergent
// event, a line another program appends to the queue, the air tick and the processor: the air touches no file and no
// folder while it holds the state or the meters. On a slow disk such a look would stall every thread that wants them,
// the clock's held start of the next song and the window included.
TEST_F(AirThreadTest, TheAirTouchesNoFileWhileItHoldsTheState) {
  (void)ov::setup_processor_master();
  const auto at = [&](const std::string& rel, double freq, double secs) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  };
  at("Ondivo/inicio-espacio-pub/open.wav", 1100, 0.6);
  at("Ondivo/fin-espacio-pub/close.wav", 1210, 0.6);
  const auto spot = at("spots/spot.wav", 880, 1.0);
  const auto event = at("eventos/aviso.wav", 1320, 1.0);
  const auto a = tone("a.wav", 440, 5);
  const auto b = tone("b.wav", 660, 5);
  const auto c = tone("c.wav", 550, 6);
  const auto d = tone("d.wav", 770, 4);
  // A sweeper over every song's start, from its folder.
  const auto sweeper = at("barridos/uno.wav", 2000, 0.5);
  write_file(data() / "tmp" / "ovtv.config",
             "ov_main\nov_cue\nTest FM\n2\n1\n" + sweeper.parent_path().string() + "\n1\n");
  make_state({track(a), track(b), track(c)}, kCrossfade);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ovtest::watch_file_work_under_locks(true);
  start_air_tick();
  ov::post_to_air([state = state_] { ov::on_startup_timer(state); });
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 60)) << ovtest::describe(rec.heard());
  // Due at the next song's start, as the scheduler appends it.
  write_file(ov::pending_list_path(home(), ov::PendingList::Comerciales), spot.string() + "\t0\n");
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 660) >= 0; }, 60)) << ovtest::describe(rec.heard());
  // An emergent event cuts the song after the break, and another program appends to the queue.
  write_file(ov::pending_list_path(home(), ov::PendingList::Eventos), event.string() + "\n");
  ASSERT_TRUE(ov::edit_shared_file(queue_file(), [&](std::optional<std::string>& text) -> ov::Result<bool> {
    text = text.value_or("") + d.string() + "\t00:04\n";
    return true;
  }));
  ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 770) >= 0; }, 60)) << ovtest::describe(rec.heard());
  ovtest::watch_file_work_under_locks(false);
  const auto w = rec.stop();
  EXPECT_GE(air_first_with(w, 880), 0) << "the break never aired\n" << ovtest::describe(w);
  EXPECT_GE(air_first_with(w, 1320), 0) << "the event never aired\n" << ovtest::describe(w);
  EXPECT_GE(air_first_with(w, 550), 0) << ovtest::describe(w);
  EXPECT_GE(air_first_with(w, 2000), 0) << "no sweeper aired\n" << ovtest::describe(w);

  std::string found;
  for (const auto& note : ovtest::file_work_under_locks()) found += "  " + note + "\n";
  EXPECT_TRUE(found.empty()) << "file work while the state or the meters were held:\n" << found;
}

TEST_F(AirThreadTest, EntriesTheSchedulerAppendsToAnEmptyQueueAirOnceTheStationIsOn) {
  const auto song = tone("agenda.wav", 440, 3);
  for (const bool start_pressed : {false, true}) {
    SCOPED_TRACE(start_pressed ? "Start pressed" : "just started");
    make_state({}, kCrossfade);
    start_air_tick();
    ov::post_to_air([state = state_, start_pressed] {
      if (start_pressed) {
        ov::command_start(state);
      } else {
        ov::on_startup_timer(state);
      }
    });
    ASSERT_TRUE(poll_until([&] { return state_->lock()->sequencer.queue_dry; }, 60)) << "the air waits for entries";

    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    // As `ov-agenda` writes: an append under the file's lock, to the text as it stands.
    ASSERT_TRUE(ov::edit_shared_file(queue_file(), [&](std::optional<std::string>& text) -> ov::Result<bool> {
      text = text.value_or("") + song.string() + "\t00:03\n";
      return true;
    }));
    ASSERT_TRUE(poll_until([&] { return air_first_with(rec.heard(), 440) >= 0; }, 30))
        << "the appended entry never aired\n"
        << ovtest::describe(rec.heard());
    EXPECT_EQ(state_->lock()->on_air.path, song.string());
    EXPECT_FALSE(state_->lock()->sequencer.queue_dry);
    ASSERT_TRUE(
        poll_until([&] { return air_last_with(rec.heard(), 440) >= 0 && state_->lock()->sequencer.queue_dry; }, 60));
    tick_stopped_->store(true);
    std::atomic<bool> released{false};
    ov::post_to_air([state = state_, &released] {
      auto st = state->lock();
      ov::action_stop(*st, ov::ActiveDeck::A);
      ov::action_stop(*st, ov::ActiveDeck::B);
      released = true;
    });
    ASSERT_TRUE(poll_until([&] { return released.load(); }, 60));
  }
}

}  // namespace
