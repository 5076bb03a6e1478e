// Gain ramps follow the pipeline's own stream time: a ramp of one second spans one second of audio
// whatever the main loop does meanwhile (here it does not run at all).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "common/gst_holders.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/gain_ramp.hpp"

namespace {

struct Peak {
  double at_s;
  double peak;
};

struct Recorded {
  std::mutex mutex;
  std::vector<Peak> peaks;
};

GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* rec = static_cast<Recorded*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (buf == nullptr || !gst_buffer_map(buf, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const auto* samples = reinterpret_cast<const float*>(map.data);
  double peak = 0;
  for (std::size_t i = 0; i < map.size / sizeof(float); ++i) peak = std::max(peak, std::abs(double(samples[i])));
  gst_buffer_unmap(buf, &map);
  std::lock_guard lock(rec->mutex);
  rec->peaks.push_back({double(GST_BUFFER_PTS(buf)) / GST_SECOND, peak});
  return GST_PAD_PROBE_OK;
}

// A full-scale square wave through a volume element into a sink that does not wait for a clock: two
// seconds of audio are processed at once, with no main loop running.
struct RampRig {
  ov::GstElementPtr pipeline;
  Recorded rec;

  RampRig() {
    pipeline.reset(gst_parse_launch(
        "audiotestsrc wave=square volume=1.0 samplesperbuffer=480 num-buffers=200 ! "
        "audio/x-raw,format=F32LE,rate=48000,channels=1 ! volume name=v ! fakesink name=out sync=false",
        nullptr));
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline.get()), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, &rec, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
  }
  ~RampRig() { gst_element_set_state(pipeline.get(), GST_STATE_NULL); }

  void run_to_end() {
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ov::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    ov::GstMessagePtr msg(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(msg);
    ASSERT_EQ(GST_MESSAGE_TYPE(msg.get()), GST_MESSAGE_EOS);
  }

  // The peak of the buffer that starts nearest `t` seconds.
  double peak_at(double t) {
    std::lock_guard lock(rec.mutex);
    double best = -1, dist = 1e9;
    for (const auto& p : rec.peaks) {
      if (std::abs(p.at_s - t) < dist) {
        dist = std::abs(p.at_s - t);
        best = p.peak;
      }
    }
    return best;
  }
};

TEST(GainRamp, FollowsStreamTimeWithNoMainLoop) {
  struct Case {
    const char* what;
    double from, to, seconds;
    // Expected level at 0.25 s, 0.5 s, 0.75 s and 1.5 s of stream time.
    double at[4];
  };
  const Case cases[] = {
      {"fade in over 1 s", 0.0, 1.0, 1.0, {0.25, 0.5, 0.75, 1.0}},
      {"fade out over 1 s", 1.0, 0.0, 1.0, {0.75, 0.5, 0.25, 0.0}},
      {"short ramp out (0.1 s)", 0.8, 0.0, 0.1, {0.0, 0.0, 0.0, 0.0}},
      {"level set at once", 0.3, 0.6, 0.0, {0.6, 0.6, 0.6, 0.6}},
  };
  const double times[4] = {0.25, 0.5, 0.75, 1.5};
  for (const auto& c : cases) {
    RampRig rig;
    ASSERT_EQ(gst_element_set_state(rig.pipeline.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC) << c.what;
    ASSERT_EQ(gst_element_get_state(rig.pipeline.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(ov::ramp_pipeline_volume(rig.pipeline.get(), c.from, c.to, c.seconds)) << c.what;
    if (c.seconds > 0) {
      ASSERT_TRUE(ov::volume_ramp_end(rig.pipeline.get()).has_value()) << c.what;
      EXPECT_NEAR(*ov::volume_ramp_end(rig.pipeline.get()), c.seconds, 0.02) << c.what;
    }
    rig.run_to_end();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rig.peak_at(times[i]), c.at[i], 0.03) << c.what << " at " << times[i];
  }
}

TEST(GainRamp, SettingALevelReplacesARampInProgress) {
  RampRig rig;
  ASSERT_EQ(gst_element_set_state(rig.pipeline.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
  ASSERT_EQ(gst_element_get_state(rig.pipeline.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE(ov::ramp_pipeline_volume(rig.pipeline.get(), 0.0, 1.0, 1.0));
  ov::set_pipeline_volume(rig.pipeline.get(), 0.4);
  EXPECT_FALSE(ov::volume_ramp_end(rig.pipeline.get()).has_value());
  rig.run_to_end();
  EXPECT_NEAR(rig.peak_at(0.5), 0.4, 0.03);
  EXPECT_NEAR(rig.peak_at(1.5), 0.4, 0.03);
}

}  // namespace
