#pragma once
// A paintable that draws the latest decoded frame of a video pipeline whose sink is an appsink. Frames
// come in on a streaming thread into one latest-frame slot; at most one main-loop task per paintable
// waits to show them, so a stalled main loop holds one frame per picture source, never a queue.
// The paintable also reports the largest size at which it is drawn, so the pipeline can scale frames
// down before they are copied (drawing full-size frames in software costs several times more).

#include <gdk/gdk.h>
#include <glib-object.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

G_BEGIN_DECLS
#define OV_TYPE_FRAME_PAINTABLE (ov_frame_paintable_get_type())
G_DECLARE_FINAL_TYPE(OvFramePaintable, ov_frame_paintable, OV, FRAME_PAINTABLE, GObject)
G_END_DECLS

namespace ov {

struct GObjectUnref {
  void operator()(gpointer obj) const {
    if (obj != nullptr) g_object_unref(obj);
  }
};
using FramePaintablePtr = std::unique_ptr<OvFramePaintable, GObjectUnref>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b != nullptr) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// One decoded BGRA frame on its way to the main loop. Its pixels are either `shared` (the decoder's own
// buffer, mapped) or `bytes` (a copy of our own). Where GL draws, they are copied once into a reused GL
// texture when the frame is shown and the buffer goes back at once (see gl_frame_upload.hpp); elsewhere
// the buffer itself becomes a memory texture and stays mapped until the texture lets go of it. The
// alpha of a video frame is opaque, so the texture takes it as premultiplied, the renderer's own form.
struct PendingFrame {
  std::unique_ptr<std::uint8_t, GFreeDeleter> bytes;  // the whole mapped buffer, rows with their padding
  GBytesPtr shared;                                   // used instead of `bytes` when set
  std::size_t size = 0;
  std::uint32_t stride = 0;  // of plane 0
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The picture's size before the pipeline scaled it (0: same as width × height): the paintable's
  // natural size, so a picture's layout does not follow the scaling.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  bool first = false;  // the pipeline's first frame
};

// A new paintable with no frame yet (draws nothing). thread: main loop.
FramePaintablePtr frame_paintable_new();

// Puts `frame` into the paintable's slot, replacing a frame that still waits there (its "first" carries
// over), and posts one main-loop task unless one is already waiting; that task holds a reference to the
// paintable. The task asks for a redraw and the redraw takes the newest waiting frame into a texture, so
// what is drawn is never older than what waits, and a frame overtaken before any redraw is never copied
// (only a frame that changes the layout, the first or one of a new size, is taken by the task itself).
// A frame whose buffer is shorter than stride × height is dropped.
// thread: any (the appsink's streaming thread); never blocks on the main loop.
void frame_paintable_offer(OvFramePaintable* self, PendingFrame frame);

// Runs on the main loop when the first frame of the pipeline is shown. thread: main loop.
void frame_paintable_on_first_frame(OvFramePaintable* self, std::function<void()> fn);

// Runs on the main loop when the frame size that fits the largest drawn size changes: (width, height),
// aspect kept, never above the source size; (0, 0) asks for the source size. thread: main loop.
void frame_paintable_on_size_wanted(OvFramePaintable* self, std::function<void(int, int)> fn);

// The frame a draw now would show (borrowed; the newest that waits, when its shape is the one laid out),
// or null before the first frame. thread: main loop.
GdkTexture* frame_paintable_texture(OvFramePaintable* self);

// The frame size that the last reported drawn size asks for ((0, 0): the source size). thread: main loop.
std::pair<int, int> frame_paintable_wanted_size(OvFramePaintable* self);

// What became of the frames offered to one paintable: `shown` became the picture, `replaced` were
// overtaken by a newer one before the main loop took them, `drawn` counts draws and `stale_draws` the
// draws of a frame already drawn while a newer one waited. thread: any.
struct FrameStats {
  std::uint64_t offered = 0;
  std::uint64_t shown = 0;
  std::uint64_t replaced = 0;
  std::uint64_t drawn = 0;
  std::uint64_t stale_draws = 0;
};
FrameStats frame_paintable_stats(OvFramePaintable* self);

// Frame paintables alive in the process, and main-loop frame tasks posted but not yet run (for leak and
// backlog checks). thread: any.
int frame_paintables_alive();
int frame_tasks_waiting();

// The largest frame of the source's aspect that fits `box_w` × `box_h` and is no larger than the source;
// the box itself when that frame is within a pixel of it; (0, 0) when the source itself fits.
std::pair<int, int> fitted_frame_size(int source_w, int source_h, int box_w, int box_h);

}  // namespace ov
