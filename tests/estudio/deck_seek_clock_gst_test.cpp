// A seek on a playing deck flushes its output, and the sound server's clock can come back from that flush run
// away (PulseAudio on a busy machine: it then stands at some absurd hour for good). A deck placed by that clock
// answered the seek target ever after and never told its end, so the air never went on. A clock that stands still
// from the seek on stands in for the run-away one here: the deck still plays from the target to its end, and its
// end reaches the air.
#include <gst/gst.h>

#include "engine_test_support.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"

namespace {
namespace seek_clock {

using ovtest::run_for;
using ovtest::run_until;

// A clock that never moves.
struct StillClock {
  GstSystemClock parent;
};
struct StillClockClass {
  GstSystemClockClass parent_class;
};
G_DEFINE_TYPE(StillClock, still_clock, GST_TYPE_SYSTEM_CLOCK)
GstClockTime still_internal_time(GstClock* /*clock*/) { return 5 * GST_SECOND; }
void still_clock_class_init(StillClockClass* klass) { GST_CLOCK_CLASS(klass)->get_internal_time = still_internal_time; }
void still_clock_init(StillClock* /*clock*/) {}

class DeckSeekClockTest : public ovtest::EngineTest {};

TEST_F(DeckSeekClockTest, ASeekPlaysOnToTheEndWhenTheOutputClockStopsAtTheFlush) {
  const auto a = home() / "music" / "a.wav";
  std::filesystem::create_directories(a.parent_path());
  ASSERT_TRUE(ovtest::make_tone(a, 330, 20));
  make_state({track(a)}, 2.0);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.title == "a"; }, 60));
  ASSERT_TRUE(await_start());
  run_for(0.3);
  const ov::ActiveDeck deck = state_->lock()->decks.active;
  const ov::SharedElement p = state_->lock()->decks.at(deck).pipeline;
  ASSERT_TRUE(p);
  // Taken by the pipeline when it plays again after the flush, as the run-away clock is.
  // (A pipeline chooses its clock again only once it was told its clock is lost.)
  GstClock* still = GST_CLOCK(g_object_new(still_clock_get_type(), nullptr));
  gst_pipeline_use_clock(GST_PIPELINE(p.get()), still);
  gst_object_unref(still);
  GstClock* used = gst_element_get_clock(p.get());
  ASSERT_NE(used, nullptr);
  GstElement* sink = ov::element_made_by(p.get(), "pulsesink");
  ASSERT_NE(sink, nullptr);
  gst_element_post_message(sink, gst_message_new_clock_lost(GST_OBJECT(sink), used));
  gst_object_unref(sink);
  gst_object_unref(used);
  ov::on_deck_seek(state_, deck, 16);
  // 4 s are left: what a deck whose end waits for the clock never gets to.
  const bool ended = run_until([&] { return state_->lock()->decks.at(deck).bus.ended; }, 30);
  const auto played = ov::played_secs(p.get());
  EXPECT_TRUE(ended) << "played " << played.value_or(-1);
  ASSERT_TRUE(played.has_value());
  EXPECT_GT(*played, 19.0);
}

}  // namespace seek_clock
}  // namespace
