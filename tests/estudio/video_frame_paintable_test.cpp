// The frame paintable's hand-over from streaming threads to the main loop, and the size it asks for.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "estudio/video/frame_paintable.hpp"
#include "support/wait.hpp"

namespace {

using ov::PendingFrame;

using ovtest::iterate;

// A frame of one BGRA colour; `stride_pad` extra bytes end every row and hold garbage.
PendingFrame solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra, bool first = false,
                   std::uint32_t stride_pad = 0) {
  PendingFrame f;
  f.width = w;
  f.height = h;
  f.stride = w * 4 + stride_pad;
  f.size = std::size_t{f.stride} * h;
  f.bytes.reset(static_cast<std::uint8_t*>(g_malloc(f.size)));
  std::memset(f.bytes.get(), 0x5a, f.size);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(f.bytes.get() + y * f.stride + x * 4, bgra.data(), 4);
  }
  f.first = first;
  return f;
}

// The pixel at (x, y) of the paintable's current texture as B, G, R, A.
std::array<std::uint8_t, 4> pixel(OvFramePaintable* p, int x, int y) {
  GdkTexture* t = ov::frame_paintable_texture(p);
  if (t == nullptr) return {0, 0, 0, 0};
  const int w = gdk_texture_get_width(t);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * gdk_texture_get_height(t) * 4);
  gdk_texture_download(t, data.data(), static_cast<gsize>(w) * 4);  // premultiplied ARGB32 = B,G,R,A bytes here
  const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
  return {data[at], data[at + 1], data[at + 2], data[at + 3]};
}

constexpr std::array<std::uint8_t, 4> kRed{0, 0, 255, 255};
constexpr std::array<std::uint8_t, 4> kGreen{0, 255, 0, 255};
constexpr std::array<std::uint8_t, 4> kBlue{255, 0, 0, 255};

TEST(FramePaintable, NewerFramesReplaceTheWaitingOneAndFirstIsKept) {
  auto p = ov::frame_paintable_new();
  int firsts = 0;
  ov::frame_paintable_on_first_frame(p.get(), [&] { ++firsts; });
  const int tasks_before = ov::frame_tasks_waiting();

  ov::frame_paintable_offer(p.get(), solid(4, 2, kRed, /*first=*/true));
  ov::frame_paintable_offer(p.get(), solid(4, 2, kGreen));
  ov::frame_paintable_offer(p.get(), solid(6, 3, kBlue, false, /*stride_pad=*/8));
  EXPECT_EQ(ov::frame_tasks_waiting(), tasks_before + 1) << "one task per paintable, however many frames";
  EXPECT_EQ(ov::frame_paintable_texture(p.get()), nullptr) << "nothing is shown off the main loop";

  iterate();
  EXPECT_EQ(ov::frame_tasks_waiting(), tasks_before);
  EXPECT_EQ(firsts, 1) << "the first frame was replaced, but its flag was not lost";
  ASSERT_NE(ov::frame_paintable_texture(p.get()), nullptr);
  EXPECT_EQ(gdk_texture_get_width(ov::frame_paintable_texture(p.get())), 6);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(p.get())), 6);
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(GDK_PAINTABLE(p.get())), 3);
  EXPECT_EQ(pixel(p.get(), 5, 2), kBlue) << "rows are read with their stride";

  // Later frames post again and never count as first.
  ov::frame_paintable_offer(p.get(), solid(6, 3, kGreen));
  iterate();
  EXPECT_EQ(pixel(p.get(), 0, 0), kGreen);
  EXPECT_EQ(firsts, 1);

  // The current image is the frame itself, at its own size.
  GdkPaintable* image = gdk_paintable_get_current_image(GDK_PAINTABLE(p.get()));
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(image), 6);
  g_object_unref(image);
}

TEST(FramePaintable, ShortOrEmptyFramesAreDropped) {
  auto p = ov::frame_paintable_new();
  const int tasks_before = ov::frame_tasks_waiting();
  PendingFrame short_buffer = solid(4, 4, kRed);
  short_buffer.size -= 1;
  PendingFrame narrow_stride = solid(4, 4, kRed);
  narrow_stride.stride = 12;
  PendingFrame no_bytes = solid(4, 4, kRed);
  no_bytes.bytes.reset();
  for (PendingFrame* f : {&short_buffer, &narrow_stride, &no_bytes}) ov::frame_paintable_offer(p.get(), std::move(*f));
  EXPECT_EQ(ov::frame_tasks_waiting(), tasks_before);
  iterate();
  EXPECT_EQ(ov::frame_paintable_texture(p.get()), nullptr);
}

TEST(FramePaintable, AWaitingTaskKeepsThePaintableAliveAndThenLetsGo) {
  const int alive_before = ov::frame_paintables_alive();
  auto p = ov::frame_paintable_new();
  ov::frame_paintable_offer(p.get(), solid(2, 2, kRed, true));
  p.reset();  // the pictures and the pipeline are gone; the frame task still holds it
  EXPECT_EQ(ov::frame_paintables_alive(), alive_before + 1);
  iterate();
  EXPECT_EQ(ov::frame_paintables_alive(), alive_before);
}

TEST(FramePaintable, FramesFromAnotherThreadNeverQueueUp) {
  auto p = ov::frame_paintable_new();
  const int tasks_before = ov::frame_tasks_waiting();
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) ov::frame_paintable_offer(p.get(), solid(8, 8, i == 499 ? kGreen : kRed));
  });
  int most_waiting = 0;
  for (int i = 0; i < 2000; ++i) {
    most_waiting = std::max(most_waiting, ov::frame_tasks_waiting() - tasks_before);
    g_main_context_iteration(nullptr, FALSE);
  }
  producer.join();
  most_waiting = std::max(most_waiting, ov::frame_tasks_waiting() - tasks_before);
  iterate();
  EXPECT_LE(most_waiting, 1);
  EXPECT_EQ(pixel(p.get(), 7, 7), kGreen) << "the last frame offered is the one shown";
}

TEST(FramePaintable, FittedFrameSize) {
  struct Case {
    int sw, sh, bw, bh;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {1920, 1080, 1100, 619, {1100, 619}},  // within a pixel of the aspect: the drawn box itself
      {1920, 1080, 1100, 700, {1100, 618}},  // height-free: the aspect decides
      {1920, 1080, 400, 1000, {400, 225}},   // width-bound
      {1280, 720, 641, 361, {641, 361}},     // odd sizes are fine for the packed frames drawn here
      {320, 240, 640, 480, {0, 0}},          // the source fits: no scaling
      {320, 240, 320, 240, {0, 0}},
      {1920, 1080, 0, 0, {0, 0}},  // not drawn
      {0, 0, 100, 100, {0, 0}},    // unknown source
      {1920, 1080, 1, 1, {1, 1}},  // never below one pixel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::fitted_frame_size(c.sw, c.sh, c.bw, c.bh), c.want)
        << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
  }
}

}  // namespace
