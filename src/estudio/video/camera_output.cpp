#include "estudio/video/camera_output.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace ov {
namespace {

// A paintable that draws the latest frame of one camera pipeline. The streaming thread leaves the newest
// frame in a one-slot mailbox and posts at most one idle at a time; the main loop turns it into a texture.
struct FrameSlot {
  std::mutex mutex;
  GBytes* bytes = nullptr;  // newest frame not yet shown
  int width = 0;
  int height = 0;
  gsize stride = 0;
  std::atomic<bool> posted{false};
};

}  // namespace
}  // namespace ov

G_BEGIN_DECLS
#define OV_TYPE_CAMERA_FRAMES (ov_camera_frames_get_type())
G_DECLARE_FINAL_TYPE(OvCameraFrames, ov_camera_frames, OV, CAMERA_FRAMES, GObject)
G_END_DECLS

struct _OvCameraFrames {
  GObject parent_instance;
  GdkTexture* texture;
  ov::FrameSlot* slot;  // shared with the streaming thread; freed with the paintable
};

static void ov_camera_frames_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* self = OV_CAMERA_FRAMES(paintable);
  if (self->texture == nullptr) return;
  gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
}

static int ov_camera_frames_get_intrinsic_width(GdkPaintable* paintable) {
  auto* self = OV_CAMERA_FRAMES(paintable);
  return self->texture != nullptr ? gdk_texture_get_width(self->texture) : 0;
}

static int ov_camera_frames_get_intrinsic_height(GdkPaintable* paintable) {
  auto* self = OV_CAMERA_FRAMES(paintable);
  return self->texture != nullptr ? gdk_texture_get_height(self->texture) : 0;
}

static void ov_camera_frames_paintable_init(GdkPaintableInterface* iface) {
  iface->snapshot = ov_camera_frames_snapshot;
  iface->get_intrinsic_width = ov_camera_frames_get_intrinsic_width;
  iface->get_intrinsic_height = ov_camera_frames_get_intrinsic_height;
}

G_DEFINE_TYPE_WITH_CODE(OvCameraFrames, ov_camera_frames, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, ov_camera_frames_paintable_init))

static void ov_camera_frames_init(OvCameraFrames* self) {
  self->texture = nullptr;
  self->slot = new ov::FrameSlot();
}

static void ov_camera_frames_finalize(GObject* obj) {
  auto* self = OV_CAMERA_FRAMES(obj);
  g_clear_object(&self->texture);
  if (self->slot->bytes != nullptr) g_bytes_unref(self->slot->bytes);
  delete self->slot;
  G_OBJECT_CLASS(ov_camera_frames_parent_class)->finalize(obj);
}

static void ov_camera_frames_class_init(OvCameraFramesClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ov_camera_frames_finalize;
}

namespace ov {
namespace {

// thread: GTK main loop.
gboolean show_latest_frame(gpointer data) {
  auto* self = OV_CAMERA_FRAMES(data);
  FrameSlot& slot = *self->slot;
  slot.posted.store(false);
  GBytes* bytes = nullptr;
  int w = 0, h = 0;
  gsize stride = 0;
  {
    std::lock_guard lk(slot.mutex);
    bytes = std::exchange(slot.bytes, nullptr);
    w = slot.width;
    h = slot.height;
    stride = slot.stride;
  }
  if (bytes == nullptr) return G_SOURCE_REMOVE;
  const bool resized = self->texture == nullptr || gdk_texture_get_width(self->texture) != w ||
                       gdk_texture_get_height(self->texture) != h;
  g_clear_object(&self->texture);
  self->texture = gdk_memory_texture_new(w, h, GDK_MEMORY_B8G8R8A8, bytes, stride);
  g_bytes_unref(bytes);
  if (resized) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
  gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
  return G_SOURCE_REMOVE;
}

// thread: streaming (appsink); never blocks on the main loop.
GstFlowReturn on_camera_sample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstVideoInfo info;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) || buffer == nullptr ||
      !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  GBytes* bytes = g_bytes_new(map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  auto* self = OV_CAMERA_FRAMES(data);
  FrameSlot& slot = *self->slot;
  {
    std::lock_guard lk(slot.mutex);
    if (slot.bytes != nullptr) g_bytes_unref(slot.bytes);  // a newer frame replaces the waiting one
    slot.bytes = bytes;
    slot.width = GST_VIDEO_INFO_WIDTH(&info);
    slot.height = GST_VIDEO_INFO_HEIGHT(&info);
    slot.stride = static_cast<gsize>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  }
  if (!slot.posted.exchange(true)) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, show_latest_frame, g_object_ref(self), g_object_unref);
  }
  return GST_FLOW_OK;
}

}  // namespace

Result<GdkPaintable*> attach_camera_output(GstElement* pipeline, GstElement* upstream) {
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (convert == nullptr || scale == nullptr || caps == nullptr || sink == nullptr) {
    for (GstElement* e : {convert, scale, caps, sink}) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    return make_error("no se pudo crear la salida de video");
  }
  GstCaps* bgra = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr);
  g_object_set(caps, "caps", bgra, nullptr);
  gst_caps_unref(bgra);
  gst_bin_add_many(GST_BIN(pipeline), convert, scale, caps, sink, nullptr);
  if (!gst_element_link_many(upstream, convert, scale, caps, sink, nullptr)) {
    return make_error("no se pudo enlazar la salida de video");
  }
  auto* frames = OV_CAMERA_FRAMES(g_object_new(OV_TYPE_CAMERA_FRAMES, nullptr));
  gst_app_sink_set_max_buffers(GST_APP_SINK(sink), 2);
  gst_app_sink_set_drop(GST_APP_SINK(sink), TRUE);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_camera_sample;
  // The sink keeps the paintable alive while the pipeline can still call back.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, g_object_ref(frames), g_object_unref);
  return GDK_PAINTABLE(frames);
}

}  // namespace ov
