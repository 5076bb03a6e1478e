// The processor on air: the player's own pipeline builder playing a full-scale noise file to the rig's
// null sink `ov_main`, heard on its monitor.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine_test_support.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "support/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Plays `pipeline` to its end (or 10 s) without a main loop.
bool play_to_end(GstElement* pipeline) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  // Blocks the calling thread until end of stream, an error or 60 seconds have passed. A null
  // message means the time ran out, which counts as failure.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  // Stopping also makes the elements close what they opened, so the noise file is complete before
  // anything reads it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ok;
}

// Makes a fresh noise file for each test, then measures the peak at the sink's monitor, so the
// whole way from file to output is covered. Settings must be saved and the master set up before a
// pipeline is built.
class ProcessorOnAirTest : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    noise_ = home() / "noise.wav";
    // 30 buffers of 1600 frames make 48000 frames, one second at 48 kHz.
    ov::GstElementPtr make(
        gst_parse_launch(("audiotestsrc wave=white-noise volume=1.0 num-buffers=30 samplesperbuffer=1600 "
                          "! audio/x-raw,format=S16LE,rate=48000,channels=2 ! wavenc ! filesink location=" +
                          noise_.string())
                             .c_str(),
                         nullptr));
    ASSERT_TRUE(make && play_to_end(make.get()));
  }
  void TearDown() override {
    // The switch is global and would otherwise carry over into the next test.
    ov::PROC_ENABLED = false;
    EngineTest::TearDown();
  }

  // Peak heard on the main output while the player's chain plays the noise file (1 s).
  double peak_on_air() {
    auto built = ov::build_pipeline(ov::path_to_uri(noise_.string()), nullptr, 1.0);
    EXPECT_TRUE(built);
    // The logarithm of -1 is NaN, and comparisons with NaN are false, so a failed build cannot
    // satisfy either kind of level check.
    if (!built) return -1;
    // Recording starts before playback so that the first loud frames are heard too.
    ovtest::MonitorRecorder rec("ov_main");
    EXPECT_TRUE(rec.start());
    EXPECT_TRUE(play_to_end(built->get()));
    double peak = 0;
    for (const auto& w : rec.stop()) peak = std::max(peak, w.peak);
    return peak;
  }

  fs::path noise_;
};

TEST_F(ProcessorOnAirTest, LimiterHoldsTheOutputAndTheSwitchBypassesIt) {
  ov::ProcessorConfig cfg;
  cfg.enabled = true;
  cfg.limiter_threshold = -6;
  ASSERT_TRUE(cfg.guardar().ok());
  ov::setup_processor_master();
  ASSERT_TRUE(ov::PROC_ENABLED.load());
  // The ceiling is -6 dB; half a decibel is left for the path to the monitor.
  EXPECT_LE(20 * std::log10(peak_on_air()), -5.5);

  ov::PROC_ENABLED = false;
  EXPECT_GT(20 * std::log10(peak_on_air()), -1.0) << "switched off: the noise as it is";
}

// The full text asks for the processor on with a -6 dB ceiling, so taking any effect from the half
// that remains could show as a lower peak. The defaults apply instead, and the damaged file must
// not be overwritten by them.
TEST_F(ProcessorOnAirTest, ATruncatedSettingsFilePlaysUnprocessedAndStaysAsItWas) {
  ov::ProcessorConfig cfg;
  cfg.enabled = true;
  cfg.limiter_threshold = -6;
  const std::string text = ov::processor_config_text(cfg);
  const std::string truncated = text.substr(0, text.size() / 2);
  write_file(ov::ProcessorConfig::config_path(), truncated);
  ov::setup_processor_master();
  EXPECT_FALSE(ov::PROC_ENABLED.load()) << "the defaults say off";
  EXPECT_GT(20 * std::log10(peak_on_air()), -1.0);
  EXPECT_EQ(read_file(ov::ProcessorConfig::config_path()), truncated);
}

}  // namespace
