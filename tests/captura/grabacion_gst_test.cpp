// The recorder's engine on the rig's PulseAudio: the source list and a real take from the cue sink's monitor.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "captura/grabacion.hpp"
#include "captura/medios.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// Exercises recording against a running PulseAudio and GStreamer. The source list must hold the
// cue sink's monitor; a pipeline built on that monitor then records a tone, while a level watch
// fills a mutex-guarded state and reports end of stream or errors through callbacks. The finished
// MP3 is measured separately, so meters and file are both checked.
TEST(PulseSourcesOnRig, ListsTheCueMonitor) {
  const auto sources = ov::captura::list_pulse_sources();
  const ov::captura::PulseSource cue{"ov_cue.monitor", "Monitor of ov_cue"};
  EXPECT_NE(std::find(sources.begin(), sources.end(), cue), sources.end());
}

class Take : public ovtest::TempHomeTest {};

TEST_F(Take, ThreeSecondsOfToneMakeAStereo192kMp3) {
  ovtest::captura::Tono tono;
  const auto file = home() / "take.mp3";
  auto pipeline = ov::captura::build_pipeline("ov_cue.monitor", file.string());
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  auto state = std::make_shared<ov::captura::RecState>();
  bool eos = false;
  std::string error;
  ov::captura::RecEvents events;
  // The callbacks hold references to this test's locals, so the watch is detached before the test
  // ends.
  events.on_eos = [&] { eos = true; };
  events.on_error = [&](const std::string& e) { error = e; };
  ASSERT_NE(ov::captura::attach_level_watch(pipeline->get(), state, events), 0u);
  ASSERT_NE(gst_element_set_state(pipeline->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The change to PLAYING may complete asynchronously; this waits up to 60 s for its real outcome.
  ASSERT_EQ(gst_element_get_state(pipeline->get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

  double loudest = 0;
  // The predicate returns false every time, so the wait lasts the full 3 s and serves to sample
  // the levels.
  ovtest::run_until(
      [&] {
        std::lock_guard lock(state->mutex);
        // Taking the quieter side means a silent channel keeps the peak at 0: 0.87 and 0 count as
        // 0.
        loudest = std::max(loudest, std::min(state->left, state->right));
        return false;
      },
      3000ms);
  // End of stream lets the encoder and file writer finish; going straight to NULL could cut the
  // take short.
  gst_element_send_event(pipeline->get(), gst_event_new_eos());
  // An error also ends the wait, so a failure shows at once and not after 60 s.
  ASSERT_TRUE(ovtest::run_until([&] { return eos || !error.empty(); }, 60s));
  EXPECT_TRUE(error.empty()) << error;
  ov::captura::detach_level_watch(pipeline->get());
  gst_element_set_state(pipeline->get(), GST_STATE_NULL);

  // -9 dB RMS on the meters' scale is (−9 + 50) / 47 ≈ 0.87 on both sides.
  EXPECT_NEAR(loudest, 0.87, 0.05);
  const auto probe = ovtest::captura::sondear(file);
  EXPECT_EQ(probe.codec, "mp3");
  EXPECT_EQ(probe.channels, "2");
  EXPECT_EQ(probe.sample_rate, "44100");
  EXPECT_EQ(probe.bit_rate, "192000");
  EXPECT_NEAR(probe.duration, 3.0, 0.3);
  const auto mean = ovtest::captura::volumen_medio(file);
  ASSERT_TRUE(mean.has_value());
  EXPECT_NEAR(*mean, -9.0, 1.0);
}

TEST_F(Take, AMissingSourceRefusesToStart) {
  const auto file = home() / "none.mp3";
  auto pipeline = ov::captura::build_pipeline("ov_no_such_source", file.string());
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // The source fails once the stream is opened, after the call returned.
  gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
  EXPECT_EQ(gst_element_get_state(pipeline->get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
  // GStreamer requires an element to be in NULL before its last reference goes, even after a
  // failed start.
  gst_element_set_state(pipeline->get(), GST_STATE_NULL);
}

}  // namespace
