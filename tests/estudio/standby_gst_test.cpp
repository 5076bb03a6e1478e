// What comes next stands prerolled while a song airs: Next takes that very pipeline instead of building one while the
// listener waits, and one prepared for an entry that left the queue (another writer's edit) never airs. Songs of
// 20 s crossfading over 2 s on the rig's null sink.
#include <algorithm>

#include "engine_test_support.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"

namespace {
namespace standby {

using ovtest::run_for;
using ovtest::run_until;

class StandbyTest : public ovtest::EngineTest {
 protected:
  // The pipeline prepared for what comes next, once it is ready.
  ov::SharedElement ready_standby(const std::filesystem::path& path) {
    ov::SharedElement out;
    run_until(
        [&] {
          auto st = state_->lock();
          const auto& sb = st->decks.standby;
          if (sb && sb->ready && sb->entry_path == path.string()) out = sb->pipeline;
          return out != nullptr;
        },
        60);
    return out;
  }
  ov::SharedElement on_air_pipeline() {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).pipeline;
  }
};

TEST_F(StandbyTest, NextSetsPlayingWhatWasPreparedForIt) {
  const auto a = tone("a.wav", 220);
  const auto b = tone("b.wav", 440);
  make_state({track(a), track(b)}, 2.0);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("a"); }, 60));
  ASSERT_TRUE(await_start());
  const ov::SharedElement prepared = ready_standby(b);
  ASSERT_NE(prepared, nullptr) << "b was never prepared while a aired";
  EXPECT_NE(GST_STATE(prepared.get()), GST_STATE_PLAYING) << "what is prepared waits, silent, for its start";

  ov::on_next_clicked(state_);
  ASSERT_TRUE(run_until([&] { return on_air("b"); }, 60));
  ASSERT_TRUE(await_start());
  EXPECT_EQ(on_air_pipeline(), prepared) << "Next built b again instead of taking what stood ready";
  ASSERT_TRUE(run_until([&] { return GST_STATE(prepared.get()) == GST_STATE_PLAYING; }, 10));
  // Nothing follows b: nothing more is prepared.
  EXPECT_FALSE(state_->lock()->decks.standby.has_value());
}

// Another writer takes the prepared entry out of the queue (the tick reads the file and its queue changes), or the
// operator changes the level it was prepared at: Next airs what stands next now, at the level now set.
struct Change {
  const char* name;
  bool remove_b;
  double volume;
};

class StandbyChangeTest : public StandbyTest, public ::testing::WithParamInterface<Change> {};

TEST_P(StandbyChangeTest, WhatWasPreparedForAnotherEntryOrLevelNeverAirs) {
  const Change& c = GetParam();
  const auto a = tone("a.wav", 220);
  const auto b = tone("b.wav", 440);
  const auto cc = tone("c.wav", 660);
  make_state({track(a), track(b), track(cc)}, 2.0);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("a"); }, 60));
  ASSERT_TRUE(await_start());
  const ov::SharedElement prepared = ready_standby(b);
  ASSERT_NE(prepared, nullptr);
  {
    auto st = state_->lock();
    if (c.remove_b) {
      auto& q = st->sequencer.queue;
      q.erase(std::find_if(q.begin(), q.end(), [&](const ov::Track& t) { return t.path == b.string(); }));
      ++st->sequencer.queue_version;
    }
    st->settings.volume = c.volume;
  }
  ov::on_next_clicked(state_);
  const char* expected = c.remove_b ? "c" : "b";
  ASSERT_TRUE(run_until([&] { return on_air(expected); }, 60));
  ASSERT_TRUE(await_start());
  EXPECT_NE(on_air_pipeline(), prepared) << "what was prepared for another entry or level went on air";
  EXPECT_NE(GST_STATE(prepared.get()), GST_STATE_PLAYING);
  // Let go once the next preparation (or the tick) finds it stale: it is never left holding its output.
  ov::keep_next_prerolled(state_, nullptr);
  EXPECT_TRUE(run_until([&] { return prepared.use_count() == 1; }, 10))
      << "the stale preparation is still held: " << prepared.use_count();
}

INSTANTIATE_TEST_SUITE_P(Changes, StandbyChangeTest,
                         ::testing::Values(Change{"EntryRemoved", true, 1.0}, Change{"LevelChanged", false, 0.5}),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace standby
}  // namespace
