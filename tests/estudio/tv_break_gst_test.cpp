// The television break on the rig's null sink: the programme pauses, the commercial list plays with
// numbered labels and stays as it was, and the programme goes on from where it paused; "↩" ends the
// break early; "🎬" does nothing while an audio break runs; the operator's Play (remote or a deck's ▶) waits
// for the break's own hand-back.
#include <cmath>
#include <set>

#include "engine_test_support.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/tv_break.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

bool heard_between(const std::vector<ovtest::LevelWindow>& w, double freq, double from, double to) {
  for (const auto& x : w) {
    if (x.start_s >= from && x.start_s < to && x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) return true;
  }
  return false;
}

double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq, double after = 0) {
  for (const auto& x : w) {
    if (x.start_s >= after && x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

double last_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double t = -1;
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) t = x.start_s;
  }
  return t;
}

class TvBreakTest : public ovtest::EngineTest {
 protected:
  std::filesystem::path tone(const std::filesystem::path& rel, double freq, double secs) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  std::filesystem::path list() const { return ov::pending_list_path(home(), ov::PendingList::Comerciales); }

  // The programme on air: a long tone on deck A.
  void program_on_air() {
    const auto song = tone("music/song.wav", 330, 20);
    make_state({track(song)}, 0.3);
    ov::start_next_track(state_, 0);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          return st->on_air.title == "song" && !st->decks.track_starting && st->decks.at(st->decks.active).pipeline;
        },
        60));
    run_for(1.0);
  }
  double program_position() {
    auto st = state_->lock();
    return ov::query_secs(st->decks.at(st->decks.active).pipeline.get(), false).value_or(-1);
  }
  ov::DeckState program_state() {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).state;
  }
  // The commercials' pictures go to this record (no picture in it: the break plays without a window).
  ov::SharedVideoState video_ = std::make_shared<ov::VideoState>();
};

TEST_F(TvBreakTest, PausesPlaysTheListWithNumberedLabelsKeepsItAndResumesWhereItStopped) {
  const auto s1 = tone("spots/1/Spot.wav", 880, 1);
  const auto s2 = tone("spots/2/Spot.wav", 1320, 1);
  const std::string listed = s1.string() + "\t30\n" + s2.string() + "\t30\n";
  program_on_air();  // before the list: the track start would play it as an audio break
  write_file(list(), listed);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_tone(rec, 330));
  ov::on_tv_break_clicked(state_, video_);
  ASSERT_TRUE(run_until([&] { return program_state() == ov::DeckState::Paused; }, 60));
  const double paused_at = program_position();
  const ov::SharedElement paused_deck = [&] {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).pipeline;
  }();
  std::set<std::string> labels;
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        if (st->pipelines.comm) labels.insert(st->on_air.comm_label);
        return !st->sequencer.tv_break_running;
      },
      60));
  EXPECT_EQ(program_state(), ov::DeckState::Playing);
  // Just after PAUSED → PLAYING the sink may answer a position of 0 for a moment; the first position it
  // reports once running is where the programme picked up (a restart from the top would read near 0).
  const auto position_of_paused = [&] { return ov::query_secs(paused_deck.get(), false).value_or(-1); };
  double resumed_at = -1;
  ASSERT_TRUE(run_until(
      [&] {
        resumed_at = position_of_paused();
        return resumed_at > 0;
      },
      60))
      << resumed_at;
  EXPECT_TRUE(ovtest::run_until_heard(rec, [](const std::vector<ovtest::LevelWindow>& w) {
    const double spots_end = last_heard(w, 1320);
    return spots_end >= 0 && first_heard(w, 330, spots_end) >= 0;
  })) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  EXPECT_EQ(labels, (std::set<std::string>{"Spot (1/2)", "Spot (2/2)"}));
  EXPECT_EQ(read_file(list()), listed) << "the television break does not consume the list";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data() / "reporte", ec)) {
    EXPECT_EQ(e.path().filename().string().rfind("OV6-comercial-", 0), std::string::npos) << "no report line";
  }
  EXPECT_GE(resumed_at, paused_at - 0.05);
  EXPECT_LT(resumed_at, paused_at + 0.5);
  const double t1 = first_heard(w, 880), t2 = first_heard(w, 1320);
  ASSERT_GE(t1, 0);
  ASSERT_GT(t2, t1);
  EXPECT_FALSE(heard_between(w, 330, t1 + 0.1, last_heard(w, 1320))) << "the programme is silent under the spots";
  EXPECT_GE(first_heard(w, 330, last_heard(w, 1320)), 0) << "and plays again after them";
  auto st = state_->lock();
  EXPECT_FALSE(st->sequencer.break_running || st->sequencer.sequence_running || st->sequencer.stop_requested ||
               st->decks.resume);
}

TEST_F(TvBreakTest, BackToProgramDuringTheFirstSpotEndsTheBreakAndResumes) {
  // Longer than the wait for the break's end: a break that only looked at the button between its items would run
  // this spot to its end, and never end in time.
  const auto s1 = tone("spots/1/Spot.wav", 880, 90);
  const auto s2 = tone("spots/2/Spot.wav", 1320, 1);
  program_on_air();
  write_file(list(), s1.string() + "\n" + s2.string() + "\n");
  ov::on_tv_break_clicked(state_, video_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "Spot (1/2)"; }, 60));
  run_for(0.5);
  ov::on_back_to_program_clicked(state_);
  bool second = false;
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        second = second || st->on_air.comm_label == "Spot (2/2)";
        return !st->sequencer.tv_break_running;
      },
      60))
      << "the break ran its first spot to its end";
  EXPECT_FALSE(second) << "the second spot does not play";
  EXPECT_EQ(program_state(), ov::DeckState::Playing);
  auto st = state_->lock();
  EXPECT_FALSE(st->pipelines.comm);
  EXPECT_FALSE(st->sequencer.stop_requested) << "the stop ends with the break";
}

TEST_F(TvBreakTest, DoesNothingDuringAnAudioBreakAndResumesAtOnceOnAnEmptyList) {
  const auto spot = tone("spots/a.wav", 880, 2);
  make_state({}, 0.3);
  write_file(list(), spot.string() + "\n");
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  ov::on_tv_break_clicked(state_, video_);
  run_for(0.3);
  {
    auto st = state_->lock();
    EXPECT_FALSE(st->sequencer.tv_break_running);
    EXPECT_EQ(st->on_air.comm_label, "a") << "the audio break's item plays on";
  }
  ASSERT_TRUE(run_until([&] { return !state_->lock()->sequencer.sequence_running; }, 60));

  // An empty list: the programme pauses and plays on at once.
  program_on_air();
  write_file(list(), "# nada\n");
  ov::on_tv_break_clicked(state_, video_);
  ASSERT_TRUE(run_until([&] { return !state_->lock()->sequencer.tv_break_running; }, 60));
  run_for(0.2);
  EXPECT_EQ(program_state(), ov::DeckState::Playing);
  EXPECT_FALSE(state_->lock()->sequencer.sequence_running);
}

// Play from the remote and from either deck's ▶ while a spot airs: the paused programme stays silent under it and
// goes on only when the break hands back.
TEST_F(TvBreakTest, PlayDuringTheBreakWaitsForItsEnd) {
  const auto spot = tone("spots/Spot.wav", 880, 2.5);
  program_on_air();
  write_file(list(), spot.string() + "\n");
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_tone(rec, 330));
  ov::on_tv_break_clicked(state_, video_);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "Spot (1/1)"; }, 60));
  const ov::ActiveDeck program = state_->lock()->decks.active;
  run_for(0.3);

  write_file(data() / "tmp" / "cmd_play", "");
  ov::AirTickMemory memory;
  ov::run_air_tick(home(), state_, true, memory);
  ov::on_deck_play_clicked(state_, program);
  ov::on_deck_play_clicked(state_, ov::other_deck(program));
  run_for(0.3);
  {
    auto st = state_->lock();
    EXPECT_TRUE(st->sequencer.tv_break_running);
    EXPECT_EQ(st->decks.at(program).state, ov::DeckState::Paused) << "the programme stays paused under the spot";
    EXPECT_EQ(st->decks.active, program);
  }
  ASSERT_TRUE(run_until([&] { return !state_->lock()->sequencer.tv_break_running; }, 60));
  EXPECT_TRUE(ovtest::run_until_heard(rec, [](const std::vector<ovtest::LevelWindow>& w) {
    const double spot_end = last_heard(w, 880);
    return spot_end >= 0 && first_heard(w, 330, spot_end) >= 0;
  })) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double spot_start = first_heard(w, 880);
  const double spot_end = last_heard(w, 880);
  ASSERT_GE(spot_start, 0);
  EXPECT_FALSE(heard_between(w, 330, spot_start + 0.1, spot_end)) << "music sounded under the spot";
  EXPECT_EQ(program_state(), ov::DeckState::Playing) << "the hand-back resumes the programme";
}

}  // namespace
