// The appsink chain with its frame paintable, fed by a test source; drawn as GTK draws (needs the display).

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "estudio/video/gl_frame_upload.hpp"
#include "estudio/video/video_sink.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Played {
  ov::GstElementPtr pipeline;
  ov::FramePaintablePtr paintable;
};

// `source` (a launch description whose last element, named "src", gives raw video) → the video sink.
Played play(const std::string& source) {
  ovtest::app();
  GError* err = nullptr;
  ov::GstElementPtr pipeline = ov::sink_element(gst_parse_launch(source.c_str(), &err));
  EXPECT_EQ(err, nullptr) << (err != nullptr ? err->message : "");
  if (err != nullptr) g_error_free(err);
  auto sink = ov::build_video_sink();
  EXPECT_TRUE(sink.ok());
  if (!pipeline || !sink) return {};
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
  EXPECT_TRUE(gst_bin_add(GST_BIN(pipeline.get()), sink->bin.get()));
  EXPECT_TRUE(gst_element_link(src, sink->bin.get()));
  gst_object_unref(src);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  return {std::move(pipeline), std::move(sink->paintable)};
}

std::vector<std::uint8_t> download(GdkTexture* t) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(gdk_texture_get_width(t)) * gdk_texture_get_height(t) * 4);
  gdk_texture_download(t, data.data(), static_cast<gsize>(gdk_texture_get_width(t)) * 4);
  return data;
}

bool ended(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool eos = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  EXPECT_TRUE(msg == nullptr || eos) << "the pipeline failed";
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  return eos;
}

// A frame of one colour, as the unit tests make them.
ov::PendingFrame solid(std::uint32_t w, std::uint32_t h) {
  ov::PendingFrame f;
  f.width = w;
  f.height = h;
  f.stride = w * 4;
  f.size = std::size_t{f.stride} * h;
  f.bytes.reset(static_cast<std::uint8_t*>(g_malloc0(f.size)));
  return f;
}

void iterate() { ovtest::iterate(); }

// A frame of one colour (red and green parts from `red`), with padding filled with garbage at the end of
// every row.
ov::PendingFrame coloured(std::uint8_t red, std::uint32_t w = 6, std::uint32_t h = 3) {
  ov::PendingFrame f;
  f.width = w;
  f.height = h;
  f.stride = w * 4 + 8;
  f.size = std::size_t{f.stride} * f.height;
  f.bytes.reset(static_cast<std::uint8_t*>(g_malloc(f.size)));
  std::memset(f.bytes.get(), 0x5a, f.size);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      std::uint8_t* px = f.bytes.get() + y * f.stride + x * 4;
      px[0] = 0;
      px[1] = static_cast<std::uint8_t>(255 - red);
      px[2] = red;
      px[3] = 255;
    }
  }
  return f;
}

using ov::PendingFrame;

// Draws the paintable once as a picture of `w` × `h` would.
void draw_at(OvFramePaintable* p, double w, double h) {
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(p), GDK_SNAPSHOT(snap), w, h);
  if (GskRenderNode* node = gtk_snapshot_free_to_node(snap)) gsk_render_node_unref(node);
}

TEST(FramePaintable, AsksForTheLargestDrawnSize) {
  ovtest::app();
  auto p = ov::frame_paintable_new();
  std::vector<std::pair<int, int>> asked;
  ov::frame_paintable_on_size_wanted(p.get(), [&](int w, int h) { asked.emplace_back(w, h); });
  auto scaled = [](std::uint32_t w, std::uint32_t h) {
    PendingFrame f = solid(w, h);
    f.source_width = 1920;
    f.source_height = 1080;
    return f;
  };
  // Offered, and taken as the redraw that follows would take it.
  auto show = [&](PendingFrame f) {
    ov::frame_paintable_offer(p.get(), std::move(f));
    iterate();
    ov::frame_paintable_texture(p.get());
  };
  show(scaled(1920, 1080));
  EXPECT_TRUE(asked.empty()) << "nothing drawn yet: the source size stays";

  // Main window and projection window draw it; the larger one decides.
  draw_at(p.get(), 640, 360);
  draw_at(p.get(), 1100, 618.75);
  show(scaled(1920, 1080));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.back(), std::make_pair(1100, 619));

  // A scaled frame keeps the source's natural size and lays out its own shape, so the picture draws it
  // at exactly its size; the same drawn size asks nothing new.
  draw_at(p.get(), 1100, 618.75);
  show(scaled(1100, 619));
  EXPECT_DOUBLE_EQ(gdk_paintable_get_intrinsic_aspect_ratio(GDK_PAINTABLE(p.get())), 1100.0 / 619);
  draw_at(p.get(), 1100, 619);
  show(scaled(1100, 619));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(p.get())), 1920);

  // Drawn larger than the source: the source size, never upscaled in the pipeline.
  draw_at(p.get(), 2560, 1440);
  show(scaled(1100, 619));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), std::make_pair(0, 0));
}

// A main loop busy between two redraws lets several frames come: the redraw copies only the newest into a
// texture, and the ones it overtook are never copied. A frame that changes the layout (the first, a new
// size) is taken at once, so the picture lays it out before drawing it.
TEST(FramePaintable, TheRedrawCopiesOnlyTheNewestFrame) {
  ovtest::app();
  auto p = ov::frame_paintable_new();
  int invalidated = 0;
  g_signal_connect_swapped(p.get(), "invalidate-contents", G_CALLBACK(+[](gpointer n) { ++*static_cast<int*>(n); }),
                           &invalidated);
  auto red_shown = [&] { return download(ov::frame_paintable_texture(p.get()))[2]; };

  PendingFrame first = coloured(1);
  first.first = true;
  ov::frame_paintable_offer(p.get(), std::move(first));
  iterate();
  EXPECT_EQ(ov::frame_paintable_stats(p.get()).shown, 1u) << "the first frame is laid out at once";
  draw_at(p.get(), 6, 3);

  const int asked_before = invalidated;
  for (std::uint8_t red : {10, 20, 30}) ov::frame_paintable_offer(p.get(), coloured(red));
  iterate();
  EXPECT_EQ(ov::frame_paintable_stats(p.get()).shown, 1u) << "nothing is copied before the redraw";
  EXPECT_EQ(invalidated, asked_before + 1) << "one redraw asked for";
  draw_at(p.get(), 6, 3);
  auto stats = ov::frame_paintable_stats(p.get());
  EXPECT_EQ(stats.shown, 2u);
  EXPECT_EQ(stats.replaced, 2u);
  EXPECT_EQ(red_shown(), 30);

  // A frame that comes after the redraw was asked for is drawn by it; none is drawn twice while a newer waits.
  ov::frame_paintable_offer(p.get(), coloured(40));
  draw_at(p.get(), 6, 3);
  draw_at(p.get(), 6, 3);
  stats = ov::frame_paintable_stats(p.get());
  EXPECT_EQ(stats.shown, 3u);
  EXPECT_EQ(stats.stale_draws, 0u);
  EXPECT_EQ(red_shown(), 40);

  // A new size goes through the task, which lays it out.
  ov::frame_paintable_offer(p.get(), coloured(50, 8, 4));
  draw_at(p.get(), 6, 3);
  EXPECT_EQ(ov::frame_paintable_stats(p.get()).shown, 3u) << "not drawn before it is laid out";
  iterate();
  EXPECT_EQ(ov::frame_paintable_stats(p.get()).shown, 4u);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(p.get())), 8);
  EXPECT_EQ(red_shown(), 50);
}

TEST(VideoSink, FramesReachThePaintableAsBgraAndTheFirstIsReported) {
  auto played = play(
      "videotestsrc num-buffers=6 pattern=red ! capsfilter name=src "
      "caps=video/x-raw,width=320,height=240,framerate=30/1");
  ASSERT_TRUE(played.pipeline);
  int firsts = 0;
  ov::frame_paintable_on_first_frame(played.paintable.get(), [&] { ++firsts; });
  ASSERT_TRUE(ovtest::run_until([&] { return ended(played.pipeline.get()); }, 60)) << "the appsink ends like any sink";
  ovtest::run_until([] { return ov::frame_tasks_waiting() == 0; }, 60);
  EXPECT_EQ(firsts, 1);
  GdkTexture* t = ov::frame_paintable_texture(played.paintable.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(gdk_texture_get_width(t), 320);
  EXPECT_EQ(gdk_texture_get_height(t), 240);
  const auto px = download(t);
  EXPECT_EQ(px[(120 * 320 + 160) * 4 + 2], 255);  // red, in B,G,R,A order
  EXPECT_EQ(px[(120 * 320 + 160) * 4 + 1], 0);
  gst_element_set_state(played.pipeline.get(), GST_STATE_NULL);
}

TEST(VideoSink, FramesShrinkToTheDrawnSizeButTheNaturalSizeStays) {
  auto played =
      play("videotestsrc is-live=true ! capsfilter name=src caps=video/x-raw,width=640,height=480,framerate=30/1");
  ASSERT_TRUE(played.pipeline);
  OvFramePaintable* p = played.paintable.get();
  ASSERT_TRUE(ovtest::run_until([&] { return ov::frame_paintable_texture(p) != nullptr; }, 60));
  EXPECT_EQ(gdk_texture_get_width(ov::frame_paintable_texture(p)), 640);

  // A picture draws it at 200 × 150 on every frame, as GTK would after each invalidation.
  std::function<void()> draw = [p] {
    GtkSnapshot* snap = gtk_snapshot_new();
    gdk_paintable_snapshot(GDK_PAINTABLE(p), GDK_SNAPSHOT(snap), 200, 150);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(snap)) gsk_render_node_unref(node);
  };
  const gulong drawn = g_signal_connect_swapped(
      p, "invalidate-contents", G_CALLBACK(+[](gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      &draw);
  draw();
  EXPECT_TRUE(ovtest::run_until([&] { return gdk_texture_get_width(ov::frame_paintable_texture(p)) == 200; }, 60))
      << "frames are scaled in the pipeline";
  EXPECT_EQ(gdk_texture_get_height(ov::frame_paintable_texture(p)), 150);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(p)), 640);
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(GDK_PAINTABLE(p)), 480);
  g_signal_handler_disconnect(p, drawn);
  gst_element_set_state(played.pipeline.get(), GST_STATE_NULL);
  played.pipeline.reset();
  ovtest::run_until([] { return ov::frame_tasks_waiting() == 0; }, 60);
}

// Where GL draws, frames go into a few textures that are refilled, not one new texture a frame; rows
// with padding come out whole whether the frame is drawn texel for texel or scaled.
TEST(FrameTextures, ManyFramesGoThroughAFewTexturesWithTheirRowsIntact) {
  ovtest::app();
  auto p = ov::frame_paintable_new();
  const ov::FrameTextureCounts before = ov::frame_texture_counts();
  bool gl = false;
  for (int i = 0; i < 60; ++i) {
    const std::uint8_t red = i % 2 == 0 ? 255 : 0;
    ov::frame_paintable_offer(p.get(), coloured(red));
    iterate();
    if (i % 3 == 0) draw_at(p.get(), 12, 6);  // scaled
    draw_at(p.get(), 6, 3);                   // texel for texel
    GdkTexture* t = ov::frame_paintable_texture(p.get());
    ASSERT_NE(t, nullptr);
    gl = GDK_IS_GL_TEXTURE(t);
    const auto px = download(t);
    ASSERT_EQ(px.size(), 6u * 3 * 4);
    for (std::size_t at : {std::size_t{0}, std::size_t{(2 * 6 + 5) * 4}}) {
      EXPECT_EQ(px[at + 2], red) << "frame " << i;
      EXPECT_EQ(px[at + 1], 255 - red) << "frame " << i;
      EXPECT_EQ(px[at + 3], 255) << "frame " << i;
    }
  }
  const ov::FrameTextureCounts after = ov::frame_texture_counts();
  if (gl) {
    EXPECT_GE(after.made, before.made + 1);
    EXPECT_LE(after.made - before.made, 4) << "textures are refilled, not made anew";
  } else {
    EXPECT_EQ(after.made, before.made) << "memory textures where GL does not draw";
  }
}

}  // namespace
