// The test rig itself: tones in every format decode, and the monitor recorder hears what plays.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

class RigTest : public ovtest::TempHomeTest {};

// Plays the file through decodebin and takes the position at end of stream as its length. A
// pipeline that cannot be built, a decoding error, a 60 s wait without an end and a failed
// position query all give -1, which no caller can mistake for a duration.
double decoded_seconds(const std::filesystem::path& p) {
  // With sync=false the sink does not wait on the clock, so a file is decoded as fast as it can be
  // read. The quotes keep a path with spaces as one value.
  const std::string desc = "filesrc location=\"" + p.string() + "\" ! decodebin ! audioconvert ! fakesink sync=false";
  GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
  if (pipe == nullptr) return -1;
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipe);
  // Blocks until the stream ends or fails, and gives null after 60 s. Other messages met on the
  // way are discarded.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  double secs = -1;
  if (msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
    gint64 pos = 0;
    // The position is read before the pipeline goes to NULL, where it would be lost. It comes in
    // nanoseconds, and the cast keeps the fraction: 1500000000 becomes 1.5.
    if (gst_element_query_position(pipe, GST_FORMAT_TIME, &pos)) secs = static_cast<double>(pos) / GST_SECOND;
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // GStreamer requires an element to be in NULL before its last reference is dropped.
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(pipe);
  return secs;
}

// Tests must hear only their own sound and never lose their daemon mid-run: unless told to reuse one, the rig
// starts a daemon of its own on a socket in its own folder.
TEST(Rig, PulseAudioIsTheRigsOwn) {
  const char* mode = std::getenv("OV_TEST_RIG_PULSE");
  ASSERT_NE(mode, nullptr) << "run the tests through scripts/test-rig";
  if (std::string(mode) == "reused") GTEST_SKIP() << "the rig was told to reuse a running daemon";
  EXPECT_STREQ(mode, "private");
  const char* server = std::getenv("PULSE_SERVER");
  ASSERT_NE(server, nullptr);
  const std::string address = server;
  EXPECT_TRUE(address.starts_with("unix:/tmp/ov-test-rig.")) << address;
  // Dropping the five characters of "unix:" leaves the socket's path in the file system.
  EXPECT_TRUE(std::filesystem::is_socket(address.substr(5))) << address;
}

// The audio tests run beside the window tests on a rig of their own: its own daemon and display, which ctest hands
// them (OV_TEST_RIG_AUDIO=2), never the ones the window tests play on.
TEST(Rig, AudioTestsHaveASecondRigOfTheirOwn) {
  const char* pulse = std::getenv("OV_RIG2_PULSE_SERVER");
  const char* display = std::getenv("OV_RIG2_DISPLAY");
  ASSERT_NE(pulse, nullptr) << "run the tests through scripts/test-rig";
  ASSERT_NE(display, nullptr);
  const std::string address = pulse;
  EXPECT_TRUE(address.starts_with("unix:/tmp/ov-test-rig.")) << address;
  EXPECT_TRUE(std::filesystem::is_socket(address.substr(5))) << address;
  const char* rig = std::getenv("OV_TEST_RIG");
  // On any other rig the test stops at checking that the second one exists; only a run on rig 2
  // must have it as its ordinary server and display.
  if (rig != nullptr && std::string(rig) == "2") {
    EXPECT_STREQ(std::getenv("PULSE_SERVER"), pulse);
    EXPECT_STREQ(std::getenv("DISPLAY"), display);
  }
}

TEST_F(RigTest, TonesInEveryFormatDecodeToTheirLength) {
  struct Case {
    ovtest::AudioFormat format;
    const char* name;
  };
  const Case cases[] = {{ovtest::AudioFormat::Wav, "t.wav"},
                        {ovtest::AudioFormat::Mp3, "t.mp3"},
                        {ovtest::AudioFormat::OggVorbis, "t.ogg"},
                        {ovtest::AudioFormat::Flac, "t.flac"},
                        {ovtest::AudioFormat::M4a, "t.m4a"}};
  for (const auto& c : cases) {
    const auto p = home() / c.name;
    ASSERT_TRUE(ovtest::make_tone(p, 440, 1.5, c.format)) << c.name;
    // Accepts 1.4 to 1.6 s, so the -1 of a failed decode fails here too, under the name of its
    // format.
    EXPECT_NEAR(decoded_seconds(p), 1.5, 0.1) << c.name;
  }
}

TEST_F(RigTest, MonitorRecorderHearsToneThenSilence) {
  const auto p = home() / "tone.wav";
  ASSERT_TRUE(ovtest::make_tone(p, 660, 1.0));
  ovtest::MonitorRecorder rec("ov_main");
  // Recording starts before the pipeline plays, so the start of the tone is not missed.
  ASSERT_TRUE(rec.start());
  const std::string desc =
      "filesrc location=\"" + p.string() + "\" ! wavparse ! audioconvert ! audioresample ! pulsesink device=ov_main";
  GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
  ASSERT_NE(pipe, nullptr);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipe);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  // The recorder runs on for 0.4 s after the end of stream, about eight windows of 50 ms, so that
  // the last window holds silence and not the tail of the tone.
  g_usleep(400 * 1000);
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(pipe);
  const auto windows = rec.stop();
  ASSERT_FALSE(windows.empty());
  int tone_windows = 0;
  for (const auto& w : windows)
    if (w.peak > 0.1 && std::abs(w.freq_hz - 660) < 10) ++tone_windows;
  // One second fills 20 windows of 50 ms; asking for 15 leaves room for those at the edges that
  // hold only part of the tone.
  EXPECT_GE(tone_windows, 15) << "about 1 s of 660 Hz in 50 ms windows";
  EXPECT_LT(windows.back().peak, 0.01) << "silence after the tone ended";
}

}  // namespace
