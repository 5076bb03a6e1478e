// Cameras on and off air over the program video, with stand-in live sources.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "camera_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace {

using namespace ovtest;

// Every change of a deck picture during a fade, as (picture, shown source, opacity) after the change.
struct Trace {
  struct Step {
    GtkPicture* pic;
    GdkPaintable* source;
    double opacity;
  };
  std::vector<Step> steps;
  std::vector<gulong> ids;
  std::vector<GtkPicture*> pics;

  void watch(GtkPicture* p) {
    pics.push_back(p);
    for (const char* sig : {"notify::opacity", "notify::paintable"}) {
      ids.push_back(
          g_signal_connect(p, sig, G_CALLBACK(+[](GtkPicture* pic, GParamSpec*, gpointer d) {
                             static_cast<Trace*>(d)->steps.push_back(
                                 {pic, gtk_picture_get_paintable(pic), gtk_widget_get_opacity(GTK_WIDGET(pic))});
                           }),
                           this));
    }
  }
  ~Trace() {
    for (std::size_t i = 0; i < ids.size(); ++i) g_signal_handler_disconnect(pics[i / 2], ids[i]);
  }
};

using CameraOnAir = CameraFixture;

TEST_F(CameraOnAir, FadesInOverTheDeckOnAirWithoutShowingTheIdleDeck) {
  Trace trace;
  trace.watch(pic_a);
  trace.watch(pic_b);
  press(1, true);
  ASSERT_EQ(video->cam_activa, 1);
  EXPECT_TRUE(cam_on(1));
  ASSERT_NE(video->cam_paintable, nullptr);
  EXPECT_EQ(shown(pic_a), video->cam_paintable);
  EXPECT_EQ(opacity(pic_a), 0.0);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_EQ(opacity(pic_a), 1.0);
  EXPECT_EQ(opacity(pic_b), 0.0);
  EXPECT_EQ(shown(pic_a), video->cam_paintable);
  EXPECT_TRUE(video->video_has_content);
  // Picture A rises in 20 steps; under it only the deck on air (B) is ever shown.
  int rises = 0;
  double last = 0;
  for (const auto& s : trace.steps) {
    if (s.pic == pic_a && s.opacity > last) {
      ++rises;
      last = s.opacity;
    }
    if (s.pic == pic_b && s.opacity > 0) {
      EXPECT_EQ(s.source, deck_b);
    }
  }
  EXPECT_EQ(rises, ov::kCameraFadeSteps);
  GstState st = GST_STATE_NULL;
  gst_element_get_state(video->cam_pipeline, &st, nullptr, 60 * GST_SECOND);
  EXPECT_EQ(st, GST_STATE_PLAYING);
}

GstState state_now(GstElement* p) {
  GstState st = GST_STATE_VOID_PENDING;
  gst_element_get_state(p, &st, nullptr, 0);
  return st;
}

TEST_F(CameraOnAir, SecondCameraStopsTheFirst) {
  press(1, true);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  GstElement* first = GST_ELEMENT(gst_object_ref(video->cam_pipeline));
  press(2, true);
  EXPECT_TRUE(ovtest::run_until([&] { return state_now(first) == GST_STATE_NULL; }));
  gst_object_unref(first);
  EXPECT_FALSE(active(1));
  EXPECT_FALSE(cam_on(1));
  EXPECT_TRUE(active(2));
  EXPECT_TRUE(cam_on(2));
  EXPECT_EQ(video->cam_activa, 2);
  EXPECT_EQ(opacity(pic_a), 0.0);  // fades in afresh
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_EQ(opacity(pic_a), 1.0);
}

TEST_F(CameraOnAir, DeckChangesWhileOnAirOnlyRecordTheDeck) {
  press(1, true);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  GdkPaintable* cam = video->cam_paintable;
  GdkPaintable* next_a = solid(0xffffff00);
  ov::store_deck_video(*video, false, next_a);   // a new track on deck A
  ov::update_video_opacity(*video, false, 0.5);  // a crossfade step
  ov::set_video_deck_active(*video, false);
  EXPECT_EQ(video->video_paintable_a, next_a);
  EXPECT_EQ(shown(pic_a), cam);
  EXPECT_EQ(opacity(pic_a), 1.0);
  EXPECT_EQ(opacity(pic_b), 0.0);
  // Off air, deck A's new source is what comes back.
  set_deck_on_air(false);
  press(1, false);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_EQ(shown(pic_a), next_a);
  EXPECT_EQ(opacity(pic_a), 1.0);
  EXPECT_EQ(opacity(pic_b), 0.0);
  g_object_unref(next_a);
}

TEST_F(CameraOnAir, SwitchingOffFadesToTheDeckOnAirAndReleasesThePipeline) {
  for (const bool deck_b_on_air : {false, true}) {
    SCOPED_TRACE(deck_b_on_air ? "deck B on air" : "deck A on air");
    set_deck_on_air(deck_b_on_air);
    press(1, true);
    ASSERT_TRUE(run_until([this] { return faded(); }));
    GstElement* pipeline = video->cam_pipeline;
    g_object_add_weak_pointer(G_OBJECT(pipeline), reinterpret_cast<gpointer*>(&pipeline));
    GdkPaintable* cam = video->cam_paintable;
    GdkPaintable* on_air = deck_b_on_air ? deck_b : deck_a;
    Trace trace;
    trace.watch(pic_a);
    trace.watch(pic_b);
    press(1, false);
    EXPECT_EQ(video->cam_activa, 0);
    EXPECT_FALSE(cam_on(1));
    ASSERT_TRUE(run_until([this] { return faded(); }));
    // At every step each visible picture shows the camera or the deck on air, never the idle deck.
    for (const auto& s : trace.steps) {
      if (s.opacity > 0) {
        EXPECT_TRUE(s.source == cam || s.source == on_air) << (s.pic == pic_a ? "A" : "B");
      }
    }
    EXPECT_EQ(shown(pic_a), deck_a);
    EXPECT_EQ(shown(pic_b), deck_b);
    EXPECT_EQ(opacity(pic_a), deck_b_on_air ? 0.0 : 1.0);
    EXPECT_EQ(opacity(pic_b), deck_b_on_air ? 1.0 : 0.0);
    EXPECT_TRUE(run_until([&] { return pipeline == nullptr; }));
    if (pipeline != nullptr) g_object_remove_weak_pointer(G_OBJECT(pipeline), reinterpret_cast<gpointer*>(&pipeline));
  }
}

TEST_F(CameraOnAir, ASourceThatCannotBeMadePutsTheProgramBack) {
  LogCapture log(spdlog::level::err);
  devices[0] = "fail";
  press(1, true);
  EXPECT_FALSE(log.at(spdlog::level::err, "Cámara 1: error al construir pipeline: sin fuente de prueba").empty());
  EXPECT_FALSE(active(1));
  EXPECT_FALSE(cam_on(1));
  EXPECT_EQ(video->cam_activa, 0);
  EXPECT_EQ(video->cam_pipeline, nullptr);
  EXPECT_EQ(shown(pic_a), deck_a);
  EXPECT_EQ(opacity(pic_b), 1.0);  // deck B, on air, at 1
  EXPECT_EQ(opacity(pic_a), 0.0);
  EXPECT_FALSE(video->cam_fade_cancel);
}

TEST_F(CameraOnAir, AMissingCaptureDeviceIsReportedFromTheBusAndTakenOffAir) {
  LogCapture log(spdlog::level::err);
  video->camera_source = {};  // the real v4l2src
  devices[0] = "/dev/video9";
  ASSERT_FALSE(std::filesystem::exists("/dev/video9"));
  press(1, true);
  ASSERT_TRUE(run_until([&] { return !log.at(spdlog::level::err, "Cámara 1: ").empty(); }));
  ASSERT_TRUE(run_until([&] { return video->cam_pipeline == nullptr; }));
  EXPECT_TRUE(run_until([this] { return faded(); }));
  EXPECT_FALSE(active(1));
  EXPECT_FALSE(cam_on(1));
  EXPECT_EQ(video->cam_activa, 0);
  EXPECT_EQ(shown(pic_b), deck_b);
  EXPECT_EQ(opacity(pic_b), 1.0);
  EXPECT_EQ(opacity(pic_a), 0.0);
}

// A camera whose streaming thread stalls while `stalled` is set (a driver slow to give a frame back): its
// pipeline cannot reach NULL until the stall ends.
std::atomic<bool> g_stall{false};
std::atomic<int> g_in_stall{0};

ov::Result<ov::GstElementPtr> stalling_source(const std::string& device) {
  auto src = stand_in_source(device);
  if (src && device == "/dev/video0") {
    ov::GstPadPtr pad(gst_element_get_static_pad(src->get(), "src"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) {
          ++g_in_stall;
          while (g_stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          --g_in_stall;
          return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
  }
  return src;
}

TEST_F(CameraOnAir, ACameraSlowToLetGoNeverHoldsTheWindowAndTheNextWaitsForIt) {
  video->camera_source = stalling_source;
  press(1, true);
  ASSERT_TRUE(ovtest::run_until([this] { return faded(); }));
  GstElement* first = GST_ELEMENT(gst_object_ref(video->cam_pipeline));
  g_stall = true;
  ASSERT_TRUE(ovtest::run_until([] { return g_in_stall.load() > 0; }));
  // Should the window wait for the release after all, the stall ends on its own after 30 s: the test fails rather
  // than hangs.
  std::thread unstall([] {
    (void)ovtest::poll_until([] { return !g_stall.load(); }, 30, std::chrono::milliseconds(10));
    g_stall = false;
  });

  press(2, true);
  // The press came back while camera 1's release was still held: the window did not wait for it.
  EXPECT_TRUE(g_stall.load() && g_in_stall.load() > 0) << "the window waited for camera 1 to let go";
  EXPECT_EQ(video->cam_activa, 2);
  GstElement* second = GST_ELEMENT(gst_object_ref(video->cam_pipeline));
  iterate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Camera 1 still holds its device: camera 2 does not open one meanwhile.
  EXPECT_NE(state_now(first), GST_STATE_NULL);
  EXPECT_EQ(state_now(second), GST_STATE_NULL);

  g_stall = false;
  unstall.join();
  EXPECT_TRUE(ovtest::run_until([&] { return state_now(second) == GST_STATE_PLAYING; }));
  EXPECT_EQ(state_now(first), GST_STATE_NULL);
  gst_object_unref(first);
  gst_object_unref(second);
}

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST_F(CameraOnAir, QuickTogglesLeaveNothingBehind) {
  press(1, true);
  press(1, false);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }));
  const int threads = thread_count();
  for (int i = 0; i < 50; ++i) {
    const int n = 1 + i % 3;
    press(n, true);
    iterate();
    if (i % 2 == 1) press(n, false);
  }
  ov::on_camera_off_clicked(*buttons);
  ASSERT_TRUE(run_until([this] { return faded(); }, 60));
  ASSERT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }, 60));
  EXPECT_EQ(video->cam_pipeline, nullptr);
  EXPECT_EQ(video->cam_activa, 0);
  EXPECT_FALSE(ov::camera_holds_pictures(*video));
  EXPECT_EQ(shown(pic_b), deck_b);
  EXPECT_EQ(opacity(pic_b), 1.0);
  // GStreamer's streaming threads end with their pipelines.
  EXPECT_TRUE(run_until([&] { return thread_count() <= threads; }, 60)) << thread_count() << " vs " << threads;
}

}  // namespace
