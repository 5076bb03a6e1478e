// Next pressed in the first moments of a song's fade-in: the skipped song fades out from the level it had reached
// and never swells first, and the song after it is started at once, not once the skipped song's rise would have
// ended. Songs of 20 s crossfading over 2 s on the rig's null sink; the skipped song's level is read from its own
// volume element (what its controller set), and "at once" is an order of events on its own stream.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine_test_support.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"

namespace {
namespace next_in_fade_in {

using ovtest::run_for;
using ovtest::run_until;

// Seconds of the skipped song's own (heard) stream when Next comes.
struct Case {
  double into_fade_in;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return "at_" + std::to_string(static_cast<int>(info.param.into_fade_in * 100)) + "cs";
}

// What the skipped song does after the press, sampled every few milliseconds on the air's loop.
struct Watch {
  ov::SharedAppState state;
  ov::SharedElement skipped;
  std::string next_title;
  double loudest = 0;
  // The skipped song's stream time (at its volume element) when what follows it was first found playing.
  double skipped_at_next_start = -1;
};

gboolean sample(gpointer data) {
  auto& w = *static_cast<Watch*>(data);
  w.loudest = std::max(w.loudest, ov::pipeline_volume(w.skipped.get(), 0.0));
  if (w.skipped_at_next_start < 0) {
    auto st = w.state->lock();
    GstElement* p = st->decks.at(st->decks.active).pipeline.get();
    if (st->on_air.title == w.next_title && p != nullptr && GST_STATE(p) == GST_STATE_PLAYING) {
      w.skipped_at_next_start = ov::volume_stream_time(w.skipped.get()).value_or(-1);
    }
  }
  return G_SOURCE_CONTINUE;
}

class NextInFadeInTest : public ovtest::EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  ov::SharedElement on_air_pipeline() {
    auto st = state_->lock();
    return st->decks.at(st->decks.active).pipeline;
  }
};

TEST_P(NextInFadeInTest, TheSkippedSongNeverRisesAndTheNextStartsAtOnce) {
  const double into = GetParam().into_fade_in;
  const auto a = tone("a.wav", 220);
  const auto b = tone("b.wav", 440);
  const auto c = tone("c.wav", 660);
  make_state({track(a), track(b), track(c)}, 2.0);
  ovtest::AdvanceTick advance(state_);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("a"); }, 60));
  ASSERT_TRUE(await_start());
  run_for(0.3);
  // Most of a is skipped: what matters is b's fade-in at its end.
  const ov::ActiveDeck a_deck = state_->lock()->decks.active;
  ov::on_deck_seek(state_, a_deck, 13);
  ASSERT_TRUE(run_until([&] { return on_air("b"); }, 60));
  const ov::SharedElement b_pipeline = on_air_pipeline();
  ASSERT_NE(b_pipeline, nullptr);
  // A short timer keeps the loop turning, so the press comes within a few milliseconds of the moment.
  const guint spin = g_timeout_add(
      2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool reached = run_until(
      [&] {
        const auto pos = ov::query_secs(b_pipeline.get(), false);
        return GST_STATE(b_pipeline.get()) == GST_STATE_PLAYING && pos && *pos >= into;
      },
      60);
  g_source_remove(spin);
  ASSERT_TRUE(reached) << "b never played";
  const auto rise = ov::volume_rise_left(b_pipeline.get());
  ASSERT_TRUE(rise.has_value()) << "b is still fading in when Next comes";
  const double rise_end = *ov::volume_ramp_end(b_pipeline.get());

  Watch watch{state_, b_pipeline, "c"};
  const guint sampler = g_timeout_add(3, sample, &watch);
  // Without an air thread the command runs here, at once: the level b has right after it is where the command found
  // it (its stream runs ahead by a few buffers meanwhile, so the level read before the press is no bound).
  ov::on_next_clicked(state_);
  const double level_at_command = ov::pipeline_volume(b_pipeline.get(), 0.0);
  // Read where the start of c is read too (b's volume element): the sink's own position lags it by what it holds.
  const double b_at_command = ov::volume_stream_time(b_pipeline.get()).value_or(-1);
  ASSERT_LT(level_at_command, 0.9);
  const bool c_on_air = run_until([&] { return on_air("c"); }, 60);
  // Past where b's rise would have ended, and past its fade-out: a swell would have shown by then.
  run_for(2.5 + rise->seconds_left);
  g_source_remove(sampler);
  ASSERT_TRUE(c_on_air);

  EXPECT_LE(watch.loudest, level_at_command + 1e-6)
      << "b swelled after Next: from " << level_at_command << " to " << watch.loudest;
  ASSERT_GE(watch.skipped_at_next_start, 0) << "c never played";
  EXPECT_LT(watch.skipped_at_next_start, rise_end)
      << "c waited for b's fade-in to end (b's stream at " << watch.skipped_at_next_start << " s, its rise ends at "
      << rise_end << " s)";
  // How long after Next c came in, in b's own stream time: the figure a listener hears.
  std::printf("Next %.2f s into b's fade-in: c started %.3f s of b's stream later\n", into,
              watch.skipped_at_next_start - b_at_command);
  // b was heard and skipped: it is not given back, and c is followed by nothing.
  EXPECT_TRUE(state_->lock()->sequencer.queue.empty());
}

INSTANTIATE_TEST_SUITE_P(Offsets, NextInFadeInTest, ::testing::Values(Case{0.05}, Case{0.1}, Case{0.2}, Case{0.3}),
                         case_name);

// Next a few seconds before a song's own fade point, before that song asked for what follows it: the song fades at
// once, as for a Next anywhere else, instead of playing on at its level to the fade point its own end would have
// used (a soak heard such a Next do nothing for 2.5 s); so too when a waiting event is pending and the Next begins
// its run, which fades the song under it. Songs of 8 s crossfading over 2 s.
struct NearEnd {
  double left;         // seconds of the song left when Next comes
  bool event_waiting;  // a waiting event is pending: the Next begins the event's run, which fades the song
};

class NextNearTheEndCases : public ovtest::EngineTest, public ::testing::WithParamInterface<NearEnd> {};

TEST_P(NextNearTheEndCases, TheSongFadesAtOnce) {
  const double left = GetParam().left;
  const auto a = tone("a.wav", 220, 8);
  const auto b = tone("b.wav", 440, 8);
  make_state({track(a), track(b)}, 2.0);
  // No near-end advance runs here: the song never asks for what follows it, so what happens is the command's alone.
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("a"); }, 60));
  ASSERT_TRUE(await_start());
  if (GetParam().event_waiting) {
    write_file(ov::pending_list_path(home(), ov::PendingList::EventosEspera),
               tone("ev.wav", 660, 2).string() + "\t0\n");
  }
  run_for(0.3);
  ov::SharedElement a_pipeline;
  ov::ActiveDeck a_deck = ov::ActiveDeck::A;
  {
    auto st = state_->lock();
    a_deck = st->decks.active;
    a_pipeline = st->decks.at(a_deck).pipeline;
  }
  ov::on_deck_seek(state_, a_deck, 8 - left);
  ASSERT_TRUE(run_until(
      [&] {
        const auto pos = ov::query_secs(a_pipeline.get(), false);
        return pos && *pos >= 8 - left;
      },
      30));
  const double a_at_command = ov::volume_stream_time(a_pipeline.get()).value_or(-1);
  ASSERT_GE(a_at_command, 0);
  ov::on_next_clicked(state_);
  // Half a second of a's own stream after the command: its fade has begun by then.
  ASSERT_TRUE(
      run_until([&] { return ov::volume_stream_time(a_pipeline.get()).value_or(0) >= a_at_command + 0.5; }, 30));
  EXPECT_LT(ov::pipeline_volume(a_pipeline.get(), 1.0), 0.95)
      << "a still plays at its level " << left << " s before its end, half a second after Next";
  EXPECT_TRUE(run_until([&] { return on_air("b"); }, 60));
}

INSTANTIATE_TEST_SUITE_P(Left, NextNearTheEndCases,
                         ::testing::Values(NearEnd{4.4, false}, NearEnd{3.5, false}, NearEnd{2.6, false},
                                           NearEnd{4.4, true}, NearEnd{2.6, true}),
                         [](const ::testing::TestParamInfo<NearEnd>& info) {
                           return "left_" + std::to_string(static_cast<int>(info.param.left * 10)) + "ds" +
                                  (info.param.event_waiting ? "_event_waiting" : "");
                         });

}  // namespace next_in_fade_in
}  // namespace
