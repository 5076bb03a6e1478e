// The pause button of a pre-listen goes by where the pipeline is headed: a playing pipeline that stands in
// PAUSED for a while (after a flushing seek, or while its output is slow to start) is still paused by a click.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "common/gst_holders.hpp"
#include "common/pipeline_release.hpp"

namespace {

ov::GstElementPtr pipeline(const char* desc) {
  GError* err = nullptr;
  ov::GstElementPtr p = ov::sink_element(gst_parse_launch(desc, &err));
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_clear_error(&err);
  }
  return p;
}

GstState target(GstElement* p) {
  GST_OBJECT_LOCK(p);
  const GstState t = GST_STATE_TARGET(p);
  GST_OBJECT_UNLOCK(p);
  return t;
}

GstState reached(GstElement* p) {
  GstState s = GST_STATE_VOID_PENDING;
  gst_element_get_state(p, &s, nullptr, 5 * GST_SECOND);
  return s;
}

TEST(TogglePause, APipelineHeadedForPlayingIsPausedBeforeItGetsThere) {
  // An app source that is never fed: the sink never prerolls, so the pipeline never stands in PLAYING.
  auto p = pipeline("appsrc ! fakesink");
  ASSERT_TRUE(p);
  ASSERT_EQ(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  EXPECT_TRUE(ov::toggle_pause(p.get()));
  EXPECT_EQ(target(p.get()), GST_STATE_PAUSED);
  EXPECT_FALSE(ov::toggle_pause(p.get()));
  EXPECT_EQ(target(p.get()), GST_STATE_PLAYING);
  gst_element_set_state(p.get(), GST_STATE_NULL);
}

TEST(TogglePause, PausesAndResumesAPlayingPipelineAndPlaysAStoppedOne) {
  auto p = pipeline("audiotestsrc ! fakesink sync=true");
  ASSERT_TRUE(p);
  EXPECT_FALSE(ov::toggle_pause(p.get()));  // from NULL: plays
  ASSERT_EQ(reached(p.get()), GST_STATE_PLAYING);
  // A flushing seek sends it back through PAUSED; the click right after still pauses it.
  gst_element_seek_simple(p.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND);
  EXPECT_TRUE(ov::toggle_pause(p.get()));
  EXPECT_EQ(reached(p.get()), GST_STATE_PAUSED);
  EXPECT_FALSE(ov::toggle_pause(p.get()));
  EXPECT_EQ(reached(p.get()), GST_STATE_PLAYING);
  gst_element_set_state(p.get(), GST_STATE_NULL);
}

}  // namespace
