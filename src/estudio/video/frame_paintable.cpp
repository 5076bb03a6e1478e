#include "estudio/video/frame_paintable.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "estudio/video/gl_frame_upload.hpp"

namespace {

// Counts of the type's instances and of its posted tasks, for leak and backlog checks from any thread. They
// stay process-wide, outside the video record: they belong to the GObject type, and a paintable (held by a
// pipeline being released, or by a posted task) may outlive every record.
std::atomic<int> g_alive{0};
std::atomic<int> g_tasks{0};

struct FrameState {
  // Shared with the streaming thread.
  std::atomic<ov::PendingFrame*> slot{nullptr};
  std::atomic<bool> posted{false};
  std::atomic<bool> first_pending{false};
  std::atomic<std::uint64_t> offered{0};
  std::atomic<std::uint64_t> shown{0};
  std::atomic<std::uint64_t> replaced{0};
  std::atomic<std::uint64_t> drawn{0};
  std::atomic<std::uint64_t> stale_draws{0};
  // Main loop only.
  bool texture_drawn = false;  // the texture shown now has been drawn at least once
  GdkTexture* texture = nullptr;
  int source_w = 0;
  int source_h = 0;
  double drawn_w = 0;  // largest size drawn since the last frame was shown
  double drawn_h = 0;
  std::pair<int, int> wanted{0, 0};
  std::function<void()> on_first;
  std::function<void(int, int)> on_size;
};

}  // namespace

struct _OvFramePaintable {
  GObject parent_instance;
  FrameState* state;
};

static void ov_frame_paintable_iface_init(GdkPaintableInterface* iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(OvFramePaintable, ov_frame_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, ov_frame_paintable_iface_init))

namespace ov {
namespace {
bool take_waiting_frame(OvFramePaintable* self, bool from_draw);
}  // namespace
}  // namespace ov

static void ov_frame_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* self = OV_FRAME_PAINTABLE(paintable);
  FrameState& s = *self->state;
  s.drawn_w = std::max(s.drawn_w, width);
  s.drawn_h = std::max(s.drawn_h, height);
  // A frame that came after the redraw was asked for is drawn now rather than one frame late.
  ov::take_waiting_frame(self, true);
  if (s.texture == nullptr) return;
  s.drawn.fetch_add(1, std::memory_order_relaxed);
  if (s.texture_drawn && s.slot.load() != nullptr) s.stale_draws.fetch_add(1, std::memory_order_relaxed);
  s.texture_drawn = true;
  // A frame scaled to the drawn size is drawn pixel for pixel: a size off by a rounding error would make
  // the renderer resample the whole frame.
  const int tw = gdk_texture_get_width(s.texture);
  const int th = gdk_texture_get_height(s.texture);
  const bool exact = std::abs(width - tw) < 0.01 && std::abs(height - th) < 0.01;
  if (exact) {
    width = tw;
    height = th;
  }
  ov::set_frame_texture_smooth(s.texture, !exact);
  gdk_paintable_snapshot(GDK_PAINTABLE(s.texture), snapshot, width, height);
}

static GdkPaintable* ov_frame_paintable_get_current_image(GdkPaintable* paintable) {
  // What a draw now would show.
  ov::take_waiting_frame(OV_FRAME_PAINTABLE(paintable), true);
  FrameState& s = *OV_FRAME_PAINTABLE(paintable)->state;
  if (s.texture != nullptr) return GDK_PAINTABLE(g_object_ref(s.texture));
  return gdk_paintable_new_empty(s.source_w, s.source_h);
}

static int ov_frame_paintable_get_intrinsic_width(GdkPaintable* paintable) {
  return OV_FRAME_PAINTABLE(paintable)->state->source_w;
}

static int ov_frame_paintable_get_intrinsic_height(GdkPaintable* paintable) {
  return OV_FRAME_PAINTABLE(paintable)->state->source_h;
}

// The frame's own shape once it is scaled to the drawn size, so the picture lays it out at exactly that
// size; the natural size stays the source's.
static double ov_frame_paintable_get_intrinsic_aspect_ratio(GdkPaintable* paintable) {
  const FrameState& s = *OV_FRAME_PAINTABLE(paintable)->state;
  if (s.texture != nullptr) {
    return static_cast<double>(gdk_texture_get_width(s.texture)) / gdk_texture_get_height(s.texture);
  }
  return s.source_h > 0 ? static_cast<double>(s.source_w) / s.source_h : 0.0;
}

static void ov_frame_paintable_iface_init(GdkPaintableInterface* iface) {
  iface->get_intrinsic_aspect_ratio = ov_frame_paintable_get_intrinsic_aspect_ratio;
  iface->snapshot = ov_frame_paintable_snapshot;
  iface->get_current_image = ov_frame_paintable_get_current_image;
  iface->get_intrinsic_width = ov_frame_paintable_get_intrinsic_width;
  iface->get_intrinsic_height = ov_frame_paintable_get_intrinsic_height;
}

static void ov_frame_paintable_init(OvFramePaintable* self) {
  self->state = new FrameState;
  g_alive.fetch_add(1);
}

static void ov_frame_paintable_dispose(GObject* object) {
  FrameState& s = *OV_FRAME_PAINTABLE(object)->state;
  g_clear_object(&s.texture);
  // The handlers may hold what holds us (a pipeline's scaler); let go of them here.
  s.on_first = nullptr;
  s.on_size = nullptr;
  G_OBJECT_CLASS(ov_frame_paintable_parent_class)->dispose(object);
}

static void ov_frame_paintable_finalize(GObject* object) {
  auto* self = OV_FRAME_PAINTABLE(object);
  delete self->state->slot.exchange(nullptr);
  delete self->state;
  g_alive.fetch_sub(1);
  G_OBJECT_CLASS(ov_frame_paintable_parent_class)->finalize(object);
}

static void ov_frame_paintable_class_init(OvFramePaintableClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = ov_frame_paintable_dispose;
  object_class->finalize = ov_frame_paintable_finalize;
}

namespace ov {
namespace {

// The frame becomes the texture; `from_draw` when a draw under way takes it (nothing may be invalidated
// then: the draw itself shows it).
void show_frame(OvFramePaintable* self, PendingFrame& frame, bool from_draw) {
  FrameState& s = *self->state;
  // Where GL draws, the frame is copied into a texture that is reused (and the decoder's buffer goes back
  // to its pool at once); elsewhere the frame's own storage becomes a memory texture, with no copy.
  const auto* rows = frame.shared ? static_cast<const std::uint8_t*>(g_bytes_get_data(frame.shared.get(), nullptr))
                                  : frame.bytes.get();
  GdkTexture* texture =
      upload_frame_texture(rows, static_cast<int>(frame.width), static_cast<int>(frame.height), frame.stride);
  if (texture == nullptr) {
    GBytes* bytes = frame.shared.release();
    if (bytes == nullptr) {
      std::uint8_t* data = frame.bytes.release();
      bytes = g_bytes_new_with_free_func(data, frame.size, g_free, data);
    }
    // Video is opaque: premultiplied and straight alpha are the same bytes, and premultiplied is what the
    // renderers take without converting every pixel.
    texture = gdk_memory_texture_new(static_cast<int>(frame.width), static_cast<int>(frame.height),
                                     GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, frame.stride);
    g_bytes_unref(bytes);
  }
  frame.shared.reset();
  frame.bytes.reset();
  const bool reshaped = s.texture == nullptr || gdk_texture_get_width(s.texture) != gdk_texture_get_width(texture) ||
                        gdk_texture_get_height(s.texture) != gdk_texture_get_height(texture);
  if (s.texture != nullptr) g_object_unref(s.texture);
  s.texture = texture;
  s.texture_drawn = false;
  s.shown.fetch_add(1, std::memory_order_relaxed);

  const int source_w = static_cast<int>(frame.source_width != 0 ? frame.source_width : frame.width);
  const int source_h = static_cast<int>(frame.source_height != 0 ? frame.source_height : frame.height);
  const bool resized = source_w != s.source_w || source_h != s.source_h;
  s.source_w = source_w;
  s.source_h = source_h;

  if (s.drawn_w > 0 && s.drawn_h > 0) {
    const auto wanted = fitted_frame_size(source_w, source_h, static_cast<int>(std::ceil(s.drawn_w - 0.01)),
                                          static_cast<int>(std::ceil(s.drawn_h - 0.01)));
    s.drawn_w = s.drawn_h = 0;
    if (wanted != s.wanted) {
      s.wanted = wanted;
      if (auto fn = s.on_size) fn(wanted.first, wanted.second);  // a copy: the handler may replace it
    }
  }
  if (from_draw) return;
  if (resized || reshaped) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
  gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

// thread: main loop. Shows the waiting frame, if any; true when there was one. A draw (or a look at what
// would be drawn) takes a frame of the shape shown now; the task takes only a frame that changes the layout
// (the first, a new size or shape), which must be laid out before it is drawn, and leaves any other in the
// slot for the redraw it asks for: the frame copied into a texture is then always the newest at the time
// of drawing, and a frame overtaken before any redraw costs nothing.
bool take_waiting_frame(OvFramePaintable* self, bool from_draw) {
  FrameState& s = *self->state;
  std::unique_ptr<PendingFrame> frame(s.slot.exchange(nullptr));
  if (!frame) return false;
  const bool first = s.first_pending.exchange(false);
  const int w = static_cast<int>(frame->source_width != 0 ? frame->source_width : frame->width);
  const int h = static_cast<int>(frame->source_height != 0 ? frame->source_height : frame->height);
  const bool reshaped = s.texture != nullptr && (gdk_texture_get_width(s.texture) != static_cast<int>(frame->width) ||
                                                 gdk_texture_get_height(s.texture) != static_cast<int>(frame->height));
  const bool relayout = first || reshaped || w != s.source_w || h != s.source_h;
  const bool ours = from_draw ? !relayout : relayout;
  if (!ours) {
    if (first) s.first_pending.store(true);
    PendingFrame* back = frame.release();
    // Put back unless a newer one came meanwhile (then the newer one waits with its own task).
    PendingFrame* expected = nullptr;
    if (!s.slot.compare_exchange_strong(expected, back)) {
      delete back;
      s.replaced.fetch_add(1, std::memory_order_relaxed);
    }
    if (!from_draw) gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
    return false;
  }
  show_frame(self, *frame, from_draw);
  if (first) {
    if (auto fn = s.on_first) fn();
  }
  return true;
}

// thread: main loop. The one waiting task of a paintable.
gboolean show_latest(gpointer data) {
  auto* self = OV_FRAME_PAINTABLE(data);
  // Cleared before the slot is emptied: a frame offered after this posts a task of its own.
  self->state->posted.store(false);
  take_waiting_frame(self, false);
  return G_SOURCE_REMOVE;
}

void task_done(gpointer data) {
  g_tasks.fetch_sub(1);
  g_object_unref(data);
}

}  // namespace

FramePaintablePtr frame_paintable_new() {
  return FramePaintablePtr(OV_FRAME_PAINTABLE(g_object_new(OV_TYPE_FRAME_PAINTABLE, nullptr)));
}

void frame_paintable_offer(OvFramePaintable* self, PendingFrame frame) {
  if (frame.shared) frame.size = std::min(frame.size, g_bytes_get_size(frame.shared.get()));
  if (self == nullptr || (!frame.bytes && !frame.shared) || frame.width == 0 || frame.height == 0 ||
      frame.stride < frame.width * 4 || frame.size < std::size_t{frame.stride} * frame.height) {
    return;
  }
  FrameState& s = *self->state;
  if (frame.first) s.first_pending.store(true);
  s.offered.fetch_add(1, std::memory_order_relaxed);
  if (PendingFrame* old = s.slot.exchange(new PendingFrame(std::move(frame)))) {
    s.replaced.fetch_add(1, std::memory_order_relaxed);
    delete old;
  }
  if (s.posted.exchange(true)) return;
  g_tasks.fetch_add(1);
  // Ahead of the redraw (GDK's layout and paint run just below high-idle priority), so the frame that
  // came is the one painted; behind timers and input.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, show_latest, g_object_ref(self), task_done);
}

FrameStats frame_paintable_stats(OvFramePaintable* self) {
  const FrameState& s = *self->state;
  return FrameStats{s.offered.load(), s.shown.load(), s.replaced.load(), s.drawn.load(), s.stale_draws.load()};
}

void frame_paintable_on_first_frame(OvFramePaintable* self, std::function<void()> fn) {
  self->state->on_first = std::move(fn);
}

void frame_paintable_on_size_wanted(OvFramePaintable* self, std::function<void(int, int)> fn) {
  self->state->on_size = std::move(fn);
}

GdkTexture* frame_paintable_texture(OvFramePaintable* self) {
  take_waiting_frame(self, true);
  return self->state->texture;
}

std::pair<int, int> frame_paintable_wanted_size(OvFramePaintable* self) { return self->state->wanted; }

int frame_paintables_alive() { return g_alive.load(); }

int frame_tasks_waiting() { return g_tasks.load(); }

std::pair<int, int> fitted_frame_size(int source_w, int source_h, int box_w, int box_h) {
  if (source_w <= 0 || source_h <= 0 || box_w <= 0 || box_h <= 0) return {0, 0};
  if (box_w >= source_w && box_h >= source_h) return {0, 0};
  const double scale = std::min(static_cast<double>(box_w) / source_w, static_cast<double>(box_h) / source_h);
  // Rounded to the nearest pixel first so that a box that fits the aspect exactly is not lost to 1e-15.
  const int w = std::max(1, static_cast<int>(std::floor(source_w * scale + 1e-6)));
  const int h = std::max(1, static_cast<int>(std::floor(source_h * scale + 1e-6)));
  // A box within a pixel of the aspect is taken whole: the frame then fills exactly what is drawn (the
  // stretch is below a pixel), and the picture, which lays out the frame's own shape, keeps that size.
  if (box_w - w <= 1 && box_h - h <= 1) return {box_w, box_h};
  return {w, h};
}

}  // namespace ov
