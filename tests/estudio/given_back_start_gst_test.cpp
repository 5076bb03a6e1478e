// A command that overtakes the next song's start before it is heard (the start is committed about two seconds before
// its crossfade and held until then) gives that song back to the queue: it never sounds, not even as the outgoing
// side of the crossfade into what the operator asked for, and it is billed nothing until it really airs. Songs of
// 20 s on the rig's null sink, each command at several moments after the commit.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "engine_test_support.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "support/audio_fixtures.hpp"

namespace {
namespace given_back {

using ovtest::run_for;
using ovtest::run_until;

constexpr double kA = 220;
constexpr double kB = 440;
constexpr double kC = 660;

struct Case {
  const char* command;
  double after;  // seconds after the next song's commit
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.command) + "_" + std::to_string(static_cast<int>(info.param.after * 10));
}

class GivenBackStartTest : public ovtest::EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Where a deck's pipeline stands, for a failure that finds the air stalled.
  std::string deck_report(ov::ActiveDeck deck) {
    auto st = state_->lock();
    GstElement* p = st->decks.at(deck).pipeline.get();
    if (p == nullptr) return "no pipeline";
    GstState cur = GST_STATE_VOID_PENDING;
    GstState pend = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn r = gst_element_get_state(p, &cur, &pend, 0);
    const auto pos = ov::query_secs(p, false);
    const auto len = ov::item_length_secs(p);
    const auto played = ov::played_secs(p);
    return std::string("state ") + gst_element_state_get_name(cur) + " pending " + gst_element_state_get_name(pend) +
           " target " + gst_element_state_get_name(GST_STATE_TARGET(p)) + " ret " +
           gst_element_state_change_return_get_name(r) + " pos " + std::to_string(pos.value_or(-1)) + " len " +
           std::to_string(len.value_or(-1)) + " played " + std::to_string(played.value_or(-1)) + " deck " +
           std::to_string(static_cast<int>(st->decks.at(deck).state)) + " advance_pending " +
           std::to_string(st->sequencer.advance_pending) + " ended " + std::to_string(st->decks.at(deck).bus.ended);
  }
};

double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w) {
    if (x.peak >= 0.02 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

TEST_P(GivenBackStartTest, TheGivenBackSongNeverSoundsAndIsNotBilled) {
  const Case& c = GetParam();
  const auto a = tone("a.wav", kA);
  const auto b = tone("b.wav", kB);
  const auto cc = tone("c.wav", kC);
  make_state({track(a), track(b), track(cc)}, 2.0);
  ovtest::AdvanceTick advance(state_);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("a"); }, 60));
  ASSERT_TRUE(await_start());
  // Most of a is skipped: what matters is its end.
  run_for(0.3);
  const ov::ActiveDeck a_deck = state_->lock()->decks.active;
  ov::on_deck_seek(state_, a_deck, 13);
  ASSERT_TRUE(run_until([&] { return state_->lock()->decks.unheard.has_value(); }, 60))
      << "b's start committed; a: " << deck_report(a_deck);
  run_for(c.after);
  {
    auto st = state_->lock();
    ASSERT_TRUE(st->decks.unheard.has_value()) << "still not heard when the command comes";
  }
  const std::string command = c.command;
  if (command == "next") {
    ov::on_next_clicked(state_);
  } else if (command == "row") {
    ov::on_queue_row_play(state_, ov::QueueEntryRef{cc.string(), 0});
  } else {
    const ov::ActiveDeck free_deck = ov::other_deck(state_->lock()->decks.active);
    ov::play_track_to_deck(state_, 0, free_deck);
  }
  ASSERT_TRUE(run_until([&] { return on_air("c"); }, 60));
  ASSERT_TRUE(await_start());
  run_for(4.5);
  const auto w = rec.stop();

  EXPECT_LT(first_heard(w, kB), 0) << "b sounded before c, which replaced it: " << ovtest::describe(w);
  EXPECT_GE(first_heard(w, kC), 0) << ovtest::describe(w);
  // b is next, where it stood: it airs once, whole, after c.
  {
    auto st = state_->lock();
    ASSERT_FALSE(st->sequencer.queue.empty());
    EXPECT_EQ(st->sequencer.queue.front().path, b.string());
  }
  const auto entries = queue_file_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, b.string());
  // Nothing billed for b while it has not aired; a has its one line.
  std::size_t a_lines = 0;
  for (const auto& line : report_lines()) {
    EXPECT_EQ(line.find(b.string() + ","), std::string::npos) << line;
    if (line.find(a.string() + ",") != std::string::npos) ++a_lines;
  }
  EXPECT_EQ(a_lines, 1u);
  std::ifstream history(home() / "music" / ".historico.mus");
  for (std::string name; std::getline(history, name);) EXPECT_NE(name, "b.wav");
}

INSTANTIATE_TEST_SUITE_P(Commands, GivenBackStartTest,
                         ::testing::Values(Case{"next", 0.0}, Case{"next", 0.5}, Case{"next", 1.0}, Case{"next", 1.5},
                                           Case{"row", 0.0}, Case{"row", 0.5}, Case{"row", 1.0}, Case{"row", 1.5},
                                           Case{"deck", 0.0}, Case{"deck", 0.5}, Case{"deck", 1.0}, Case{"deck", 1.5}),
                         case_name);

}  // namespace given_back
}  // namespace
