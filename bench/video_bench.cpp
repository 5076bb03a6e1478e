// The deck video path at full load: a 1080p file (OV_VIDEO_FILE) played through the deck builder into a
// 1100 × 619 picture of a real window, counting the CPU seconds of the whole process while it plays and
// the frames that reached the picture. Run under an X display (bench/compare-video does it on the rig).

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "estudio/video/frame_paintable.hpp"
#include "estudio/video/video_hooks.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_deck_video_1080p(benchmark::State& state) {
  const char* file = std::getenv("OV_VIDEO_FILE");
  if (file == nullptr) {
    state.SkipWithError("OV_VIDEO_FILE is not set");
    return;
  }
  gst_init(nullptr, nullptr);
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return;
  }
  gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
  for (auto _ : state) {
    GtkWidget* window = gtk_window_new();
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    gtk_widget_set_size_request(picture, 1100, 619);
    gtk_window_set_child(GTK_WINDOW(window), picture);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 619);
    gtk_window_present(GTK_WINDOW(window));
    ov::VIDEO_PIC_A = GTK_PICTURE(picture);
    auto built = ov::build_pipeline_tv(uri, nullptr, ov::kVideoTargetDeckA, 1.0);
    if (!built) {
      state.SkipWithError(built.error().c_str());
      break;
    }
    ov::store_deck_video(false, built->picture);
    gtk_widget_set_opacity(picture, 1.0);
    int frames = 0;
    g_signal_connect_swapped(built->picture, "invalidate-contents", G_CALLBACK(+[](int* n) { ++*n; }), &frames);
    const double cpu0 = cpu_seconds();
    gst_element_set_state(built->pipeline.get(), GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(built->pipeline.get());
    bool done = false;
    while (!done) {
      g_main_context_iteration(nullptr, TRUE);
      while (GstMessage* m =
                 gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        done = true;
        gst_message_unref(m);
      }
    }
    // Frames still on their way are shown before the count is taken.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["frames"] = frames;
    gst_object_unref(bus);
    gst_element_set_state(built->pipeline.get(), GST_STATE_NULL);
    ov::store_deck_video(false, nullptr);
    g_object_unref(built->picture);
    ov::VIDEO_PIC_A = nullptr;
    gtk_window_destroy(GTK_WINDOW(window));
  }
  g_free(uri);
}
BENCHMARK(BM_deck_video_1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
