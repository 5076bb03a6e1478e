#include "estudio/video/video_sink.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace ov {
namespace {

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// What the appsink's callback shares with nothing else (the paintable is thread-safe on its offer side).
struct SinkContext {
  OvFramePaintable* paintable;  // strong
  GstPad* scale_sink;           // strong; the scaler's input tells the source size
  std::atomic<bool> first{true};
};

void free_context(gpointer data) {
  auto* ctx = static_cast<SinkContext*>(data);
  g_object_unref(ctx->paintable);
  gst_object_unref(ctx->scale_sink);
  delete ctx;
}

GstFlowReturn new_sample(GstAppSink* sink, gpointer data) { return on_video_sample(GST_ELEMENT(sink), data); }

std::string frame_caps(int width, int height) {
  std::string caps = "video/x-raw,format=BGRA";
  if (width > 0 && height > 0) {
    caps += ",width=" + std::to_string(width) + ",height=" + std::to_string(height) + ",pixel-aspect-ratio=1/1";
  }
  return caps;
}

void set_frame_caps(GstElement* filter, int width, int height) {
  GstCapsPtr caps(gst_caps_from_string(frame_caps(width, height).c_str()));
  g_object_set(filter, "caps", caps.get(), nullptr);
}

// The source size as the scaler receives it; (0, 0) when not known yet.
void source_size(GstPad* pad, std::uint32_t& width, std::uint32_t& height) {
  width = height = 0;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return;
  if (gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0;
    int h = 0;
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0) {
      width = static_cast<std::uint32_t>(w);
      height = static_cast<std::uint32_t>(h);
    }
  }
  gst_caps_unref(caps);
}

}  // namespace

GstFlowReturn on_video_sample(GstElement* appsink, gpointer data) {
  auto* ctx = static_cast<SinkContext*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
  if (sample == nullptr) return GST_FLOW_EOS;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  GstVideoFrame vframe;
  // A frame that cannot be read is lost; the stream and its sound go on.
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA ||
      !gst_video_frame_map(&vframe, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  PendingFrame frame;
  frame.width = GST_VIDEO_FRAME_WIDTH(&vframe);
  frame.height = GST_VIDEO_FRAME_HEIGHT(&vframe);
  frame.stride = static_cast<std::uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 0));
  frame.size = std::size_t{frame.stride} * frame.height;
  frame.bytes.reset(static_cast<std::uint8_t*>(g_malloc(frame.size)));
  std::memcpy(frame.bytes.get(), GST_VIDEO_FRAME_PLANE_DATA(&vframe, 0), frame.size);
  gst_video_frame_unmap(&vframe);
  gst_sample_unref(sample);
  source_size(ctx->scale_sink, frame.source_width, frame.source_height);
  frame.first = ctx->first.exchange(false);
  frame_paintable_offer(ctx->paintable, std::move(frame));
  return GST_FLOW_OK;
}

Result<VideoSink> build_video_sink() {
  GstElement* convert = make("videoconvert");
  GstElement* scale = make("videoscale");
  GstElement* filter = make("capsfilter");
  GstElement* sink = make("appsink");
  GstElementPtr bin = sink_element(gst_bin_new(nullptr));
  if (convert == nullptr || scale == nullptr || filter == nullptr || sink == nullptr || !bin ||
      !GST_IS_APP_SINK(sink)) {
    for (GstElement* e : {convert, scale, filter, sink}) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    return make_error("no se pudo crear la salida de vídeo (videoconvert, videoscale, capsfilter, appsink)");
  }
  // Slight stretching beats black bars when the scaled size rounds to even pixels.
  g_object_set(scale, "add-borders", FALSE, nullptr);
  set_frame_caps(filter, 0, 0);
  g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(bin.get()), convert, scale, filter, sink, nullptr);
  if (!gst_element_link_many(convert, scale, filter, sink, nullptr)) {
    return make_error("no se pudo enlazar la salida de vídeo");
  }
  GstPad* entry = gst_element_get_static_pad(convert, "sink");
  GstPad* ghost = gst_ghost_pad_new("sink", entry);
  gst_object_unref(entry);
  if (ghost == nullptr || !gst_element_add_pad(bin.get(), ghost)) {
    return make_error("no se pudo crear la entrada de la salida de vídeo");
  }

  FramePaintablePtr paintable = frame_paintable_new();
  auto* ctx =
      new SinkContext{OV_FRAME_PAINTABLE(g_object_ref(paintable.get())), gst_element_get_static_pad(scale, "sink")};
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, ctx, free_context);

  // The paintable lives on in the pictures after the pipeline is gone: it holds the filter weakly.
  auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(weak.get(), filter);
  frame_paintable_on_size_wanted(paintable.get(), [weak](int width, int height) {
    if (auto* f = static_cast<GstElement*>(g_weak_ref_get(weak.get()))) {
      set_frame_caps(f, width, height);
      gst_object_unref(f);
    }
  });
  return VideoSink{std::move(bin), std::move(paintable)};
}

}  // namespace ov
