// The deck video path at full load: a 1080p file (OV_VIDEO_FILE) played through the deck builder into a
// 1100 × 619 picture of a real window, counting the CPU seconds of the whole process while it plays, the
// frames that reached the picture and the draws of a frame already drawn while a newer one waited. The
// second argument keeps the window's main loop busy up to that many milliseconds in every frame period
// (33 ms), as a loaded player would; the CPU that busy loop burns is counted apart (busy_s), not in cpu_s. Run under an
// X display (bench/compare-video does it on the rig).
//
// The camera side the same way: the four-source composition (test sources standing in for the cameras)
// with and without a picture-in-picture source over it, for OV_VIDEO_SECONDS (default 10) seconds.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "estudio/video/camera.hpp"
#include "estudio/video/camera_source.hpp"
#include "estudio/video/frame_paintable.hpp"
#include "estudio/video/gl_frame_upload.hpp"
#include "estudio/video/video_hooks.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The calling thread's alone.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool init_display(benchmark::State& state) {
  // GTK's own choice of renderer, set up as the player sets it up (GSK_RENDERER chooses another).
  ov::draw_software_gl_unthreaded();
  gst_init(nullptr, nullptr);
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return false;
  }
  return true;
}

// Burns up to `busy_ms` of the main loop in every frame period (33 ms), a length drawn afresh each time
// (the same sequence in every run), the way other work of a loaded window would.
struct BusyLoop {
  int busy_ms;
  guint id = 0;
  std::uint32_t seed = 12345;
  double spun_s = 0;  // CPU the loop itself burnt: the stand-in for other work, not the video path's cost
  explicit BusyLoop(int ms) : busy_ms(ms) {
    if (busy_ms > 0) id = g_timeout_add(33, &BusyLoop::tick, this);
  }
  ~BusyLoop() {
    if (id != 0) g_source_remove(id);
  }
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;
  static gboolean tick(gpointer data) {
    auto* self = static_cast<BusyLoop*>(data);
    self->seed = self->seed * 1664525u + 1013904223u;
    const auto us = static_cast<long>((self->seed >> 8) % (static_cast<std::uint32_t>(self->busy_ms) * 1000u + 1u));
    const double cpu0 = thread_cpu_seconds();
    const auto until = Clock::now() + std::chrono::microseconds(us);
    while (Clock::now() < until) {
    }
    self->spun_s += thread_cpu_seconds() - cpu0;
    return G_SOURCE_CONTINUE;
  }
};

// The end of a pipeline as its bus watch sees it: the watch wakes the main loop, so an end that comes
// while nothing else happens is never missed.
struct BusEnd {
  bool done = false;
  bool error = false;
  std::string text;
};
gboolean on_bus(GstBus* /*bus*/, GstMessage* m, gpointer data) {
  auto* end = static_cast<BusEnd*>(data);
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) end->done = true;
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    end->text = err != nullptr ? err->message : "error";
    if (err != nullptr) g_error_free(err);
    end->done = end->error = true;
  }
  return G_SOURCE_CONTINUE;
}

GtkWidget* video_window(GtkWidget*& picture) {
  GtkWidget* window = gtk_window_new();
  picture = gtk_picture_new();
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
  gtk_widget_set_size_request(picture, 1100, 619);
  gtk_window_set_child(GTK_WINDOW(window), picture);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 619);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

void BM_deck_video_1080p(benchmark::State& state) {
  const char* file = std::getenv("OV_VIDEO_FILE");
  if (file == nullptr) {
    state.SkipWithError("OV_VIDEO_FILE is not set");
    return;
  }
  if (!init_display(state)) return;
  gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
  for (auto _ : state) {
    GtkWidget* picture = nullptr;
    GtkWidget* window = video_window(picture);
    auto video = std::make_shared<ov::VideoState>();
    video->video_pic_a = GTK_PICTURE(picture);
    auto built = ov::build_pipeline_tv(video, uri, nullptr, ov::kVideoTargetDeckA, 1.0);
    if (!built) {
      state.SkipWithError(built.error().c_str());
      break;
    }
    ov::store_deck_video(*video, false, built->picture);
    gtk_widget_set_opacity(picture, 1.0);
    BusEnd end;
    GstBus* bus = gst_element_get_bus(built->pipeline.get());
    gst_bus_add_watch(bus, on_bus, &end);
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    double spun_s = 0;
    {
      BusyLoop busy(static_cast<int>(state.range(0)));
      // A run that has not ended long after the clip's length is a stall: said, not waited on forever.
      while (!end.done && Clock::now() - t0 < std::chrono::seconds(60)) g_main_context_iteration(nullptr, TRUE);
      spun_s = busy.spun_s;
    }
    // Frames still on their way are shown before the count is taken.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const auto stats = ov::frame_paintable_stats(OV_FRAME_PAINTABLE(built->picture));
    // The video path's own CPU: the whole process's less what the busy loop burnt on purpose.
    state.counters["cpu_s"] = cpu_seconds() - cpu0 - spun_s;
    state.counters["busy_s"] = spun_s;
    state.counters["wall_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["frames"] = static_cast<double>(stats.shown);
    state.counters["offered"] = static_cast<double>(stats.offered);
    state.counters["draws"] = static_cast<double>(stats.drawn);
    state.counters["stale_draws"] = static_cast<double>(stats.stale_draws);
    // GL textures the frames went through (0: memory textures, one new GL texture a frame in the renderer).
    state.counters["gl_textures"] = ov::frame_texture_counts().made;
    state.counters["gl_sized"] = ov::frame_texture_counts().sized;
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_element_set_state(built->pipeline.get(), GST_STATE_NULL);
    g_object_unref(built->picture);
    video.reset();
    gtk_window_destroy(GTK_WINDOW(window));
    if (!end.done) state.SkipWithError("stalled: the pipeline neither ended nor failed within 60 s");
    if (end.error) state.SkipWithError(("pipeline error: " + end.text).c_str());
  }
  g_free(uri);
}
BENCHMARK(BM_deck_video_1080p)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Test sources stand in for the capture devices: a moving pattern at the cameras' usual 720p30, in the
// packed 4:2:2 a webcam delivers (left free, a test source would offer 16 bits a channel, which no camera does).
ov::Result<ov::GstElementPtr> test_camera(const std::string& /*device*/) {
  ov::GstElementPtr bin = ov::sink_element(gst_parse_bin_from_description(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", TRUE,
      nullptr));
  if (!bin) return ov::make_error("no test source");
  return bin;
}

// The composition of four sources on picture A, with (range 1) or without a picture-in-picture source on a
// second picture over it, for OV_VIDEO_SECONDS seconds.
void BM_multicam(benchmark::State& state) {
  if (!init_display(state)) return;
  const char* secs_env = std::getenv("OV_VIDEO_SECONDS");
  const double secs = secs_env != nullptr ? std::strtod(secs_env, nullptr) : 10.0;
  for (auto _ : state) {
    GtkWidget* picture = nullptr;
    GtkWidget* window = video_window(picture);
    GtkWidget* pip = nullptr;
    auto built = ov::build_pipeline_multicam(test_camera, ov::MulticamLayout::Cam4,
                                             {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3"});
    if (!built) {
      state.SkipWithError(built.error().c_str());
      break;
    }
    gtk_picture_set_paintable(GTK_PICTURE(picture), built->paintable);
    ov::Result<ov::CameraPipeline> pip_built = ov::make_error("none");
    if (state.range(0) == 1) {
      pip_built = ov::build_pipeline_camara(test_camera, "/dev/video4");
      if (!pip_built) {
        state.SkipWithError(pip_built.error().c_str());
        break;
      }
      // The picture-in-picture as the player lays it: a quarter-size picture over the program.
      GtkWidget* overlay = gtk_overlay_new();
      g_object_ref(picture);
      gtk_window_set_child(GTK_WINDOW(window), nullptr);
      gtk_overlay_set_child(GTK_OVERLAY(overlay), picture);
      g_object_unref(picture);
      pip = gtk_picture_new_for_paintable(pip_built->paintable);
      gtk_widget_set_halign(pip, GTK_ALIGN_END);
      gtk_widget_set_valign(pip, GTK_ALIGN_END);
      gtk_widget_set_size_request(pip, 275, 155);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), pip);
      gtk_window_set_child(GTK_WINDOW(window), overlay);
    }
    BusEnd end;
    GstBus* bus = gst_element_get_bus(built->pipeline.get());
    gst_bus_add_watch(bus, on_bus, &end);
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    if (pip_built) gst_element_set_state(pip_built->pipeline.get(), GST_STATE_PLAYING);
    while (!end.done && Clock::now() - t0 < std::chrono::duration<double>(secs)) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    const auto stats = ov::frame_paintable_stats(OV_FRAME_PAINTABLE(built->paintable));
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["wall_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["frames"] = static_cast<double>(stats.shown);
    state.counters["offered"] = static_cast<double>(stats.offered);
    state.counters["stale_draws"] = static_cast<double>(stats.stale_draws);
    // The CSV report wants the same counters in every run.
    state.counters["pip_frames"] = 0;
    if (pip_built) {
      state.counters["pip_frames"] =
          static_cast<double>(ov::frame_paintable_stats(OV_FRAME_PAINTABLE(pip_built->paintable)).shown);
      gst_element_set_state(pip_built->pipeline.get(), GST_STATE_NULL);
    }
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_element_set_state(built->pipeline.get(), GST_STATE_NULL);
    gtk_window_destroy(GTK_WINDOW(window));
    if (end.error) state.SkipWithError(("pipeline error: " + end.text).c_str());
  }
}
BENCHMARK(BM_multicam)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
