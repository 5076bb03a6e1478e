#include "estudio/video/video_sink.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.hpp"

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

// A mapped frame of a sample, alive as long as the texture made of it.
struct MappedFrame {
  GstSample* sample;
  GstVideoFrame frame;
};

void unmap_frame(gpointer data) {
  auto* m = static_cast<MappedFrame*>(data);
  gst_video_frame_unmap(&m->frame);
  gst_sample_unref(m->sample);
  delete m;
}

// The stall watch of one video output: the streaming side counts what reaches the output, the main
// loop compares the count with the pipeline's running time.
// What the streaming side counts. The probes hold only this: a probe's data goes when its pad is
// finalized, inside the element's own disposal, where no weak reference to that element may be touched.
struct StallCounters {
  std::atomic<std::uint64_t> arrived{0};  // buffers and gaps that reached the output
  std::atomic<bool> ended{false};         // the video stream's end passed (until a flush)
  // The decoder's side: the latest time stamp it took in and the latest that reached the output. A
  // decoder that took in a picture it never gave out is stuck; one that gave out all it took is only
  // between pictures (a picture track that ended before the sound, without an end of its own).
  std::atomic<std::int64_t> last_in{-1};
  std::atomic<std::int64_t> last_out{-1};
};
using SharedCounters = std::shared_ptr<StallCounters>;

void free_counters(gpointer data) { delete static_cast<SharedCounters*>(data); }

// The main loop's side. It holds the output bin itself rather than a weak reference: pipelines are
// released on threads of their own, and GLib (before 2.76) can corrupt an object's list of weak references
// when one is cleared on one thread while the object dies on another. Once nothing but the watch holds
// the bin, the watch lets go of it (on the main loop).
struct StallWatch {
  GstElement* bin;   // strong
  GstElement* sink;  // its appsink, in whose name the stall is reported; lives as long as the bin
  SharedCounters counters = std::make_shared<StallCounters>();
  bool decoder_watched = false;
  // Main loop only.
  std::uint64_t seen = 0;
  GstClockTime quiet_since = GST_CLOCK_TIME_NONE;  // running time when the last arrival was noticed
  bool reported = false;
};

// Held by the main loop's timer only.
using SharedWatch = std::shared_ptr<StallWatch>;

SharedWatch new_watch(GstElement* bin, GstElement* sink) {
  return SharedWatch(new StallWatch{GST_ELEMENT(gst_object_ref(bin)), sink}, [](StallWatch* p) {
    gst_object_unref(p->bin);
    delete p;
  });
}

void free_watch(gpointer data) { delete static_cast<SharedWatch*>(data); }

// thread: streaming. Every buffer or gap that reaches the output counts as a sign of life; the stream's
// end stops the watch, a flush (a seek) starts it again.
GstPadProbeReturn note_arrival(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  StallCounters* w = static_cast<SharedCounters*>(data)->get();
  if ((GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) != 0) {
    w->arrived.fetch_add(1, std::memory_order_relaxed);
    if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info); b != nullptr && GST_BUFFER_PTS_IS_VALID(b)) {
      w->last_out.store(static_cast<std::int64_t>(GST_BUFFER_PTS(b)));
    }
  } else if (GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info)) {
    switch (GST_EVENT_TYPE(ev)) {
      case GST_EVENT_GAP:
        w->arrived.fetch_add(1, std::memory_order_relaxed);
        break;
      case GST_EVENT_EOS:
        w->ended.store(true);
        break;
      case GST_EVENT_FLUSH_STOP:
        w->ended.store(false);
        w->arrived.fetch_add(1, std::memory_order_relaxed);
        break;
      default:
        break;
    }
  }
  return GST_PAD_PROBE_OK;
}

// thread: streaming (the decoder's input).
GstPadProbeReturn note_decoder_input(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  StallCounters* w = static_cast<SharedCounters*>(data)->get();
  if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info)) {
    const GstClockTime t = GST_BUFFER_PTS_IS_VALID(b) ? GST_BUFFER_PTS(b) : GST_BUFFER_DTS(b);
    if (GST_CLOCK_TIME_IS_VALID(t) && static_cast<std::int64_t>(t) > w->last_in.load()) {
      w->last_in.store(static_cast<std::int64_t>(t));
    }
  }
  return GST_PAD_PROBE_OK;
}

// thread: main loop. Once the output is linked, watches the input of the element that feeds it (through
// the decoder bin's ghost pads): the video decoder.
void watch_decoder(GstPad* entry, const SharedWatch& watch) {
  GstPad* pad = gst_pad_get_peer(entry);
  while (pad != nullptr && GST_IS_GHOST_PAD(pad)) {
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
    gst_object_unref(pad);
    pad = target;
  }
  watch->decoder_watched = true;  // looked for once: a camera's source has no decoder to watch
  if (pad == nullptr) return;
  GstElementPtr decoder(gst_pad_get_parent_element(pad));
  gst_object_unref(pad);
  if (!decoder) return;
  GstPadPtr input(gst_element_get_static_pad(decoder.get(), "sink"));
  if (!input) return;
  gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, note_decoder_input, new SharedCounters(watch->counters),
                    free_counters);
}

// thread: main loop. One look at the output; false once it is gone or has reported.
gboolean check_stall(gpointer data) {
  const SharedWatch& shared = *static_cast<SharedWatch*>(data);
  StallWatch* w = shared.get();
  // The watch alone holds the bin: its pipeline (or the builder that never used it) has let go.
  if (w->reported || GST_OBJECT_REFCOUNT_VALUE(w->bin) <= 1) return G_SOURCE_REMOVE;
  GstElement* bin = w->bin;
  GstElementPtr pipeline(GST_ELEMENT(gst_object_get_parent(GST_OBJECT(bin))));
  if (!pipeline) return G_SOURCE_CONTINUE;  // not in a pipeline yet, or taken out of it (no video stream)
  GstPadPtr entry(gst_element_get_static_pad(bin, "sink"));
  GstState state = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  GST_OBJECT_LOCK(pipeline.get());
  state = GST_STATE(pipeline.get());
  pending = GST_STATE_PENDING(pipeline.get());
  GST_OBJECT_UNLOCK(pipeline.get());
  // Only a video stream that is linked, not yet ended, in a pipeline whose clock runs, is watched.
  const GstClockTime now = state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING
                               ? gst_element_get_current_running_time(pipeline.get())
                               : GST_CLOCK_TIME_NONE;
  const std::uint64_t arrived = w->counters->arrived.load(std::memory_order_relaxed);
  if (!w->decoder_watched && entry && gst_pad_is_linked(entry.get())) watch_decoder(entry.get(), shared);
  if (!entry || !gst_pad_is_linked(entry.get()) || w->counters->ended.load() || !GST_CLOCK_TIME_IS_VALID(now) ||
      arrived != w->seen || !GST_CLOCK_TIME_IS_VALID(w->quiet_since) || now < w->quiet_since) {
    w->seen = arrived;
    w->quiet_since = now;
    return G_SOURCE_CONTINUE;
  }
  if (now - w->quiet_since < kVideoStallLimit) return G_SOURCE_CONTINUE;
  // Quiet, but every picture the decoder took in has come out (its time stamps may come out a few
  // nanoseconds off): the picture track is over or sparse.
  constexpr std::int64_t kSameFrame = 10 * GST_MSECOND;
  if (w->counters->last_in.load() <= w->counters->last_out.load() + kSameFrame) return G_SOURCE_CONTINUE;
  w->reported = true;
  GstElement* from = w->sink;
  log().warn("Vídeo: sin imágenes nuevas durante {} s con el reloj en marcha; se da la fuente por detenida",
             GST_TIME_AS_SECONDS(now - w->quiet_since));
  // Reported on the pipeline's own bus as an error of its video sink: whoever plays the pipeline
  // treats it as any failed source (the decks release it and go on to the next item).
  GError* err =
      g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "la fuente de vídeo dejó de entregar imágenes");
  gst_element_post_message(from, gst_message_new_error(GST_OBJECT(from), err, "video stall watch"));
  g_error_free(err);
  return G_SOURCE_REMOVE;
}

GstFlowReturn new_sample(GstAppSink* sink, gpointer data) { return on_video_sample(GST_ELEMENT(sink), data); }

// The scaled picture's size; any size (the source's) when width or height is 0.
void set_frame_size(GstElement* filter, int width, int height) {
  GstCapsPtr caps(width > 0 && height > 0
                      ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)
                      : gst_caps_new_empty_simple("video/x-raw"));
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
  // The texture reads the decoder's buffer itself, kept mapped until the texture lets go of it.
  auto* mapped = new MappedFrame{sample, vframe};
  frame.shared.reset(
      g_bytes_new_with_free_func(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0), frame.size, unmap_frame, mapped));
  source_size(ctx->scale_sink, frame.source_width, frame.source_height);
  frame.first = ctx->first.exchange(false);
  frame_paintable_offer(ctx->paintable, std::move(frame));
  return GST_FLOW_OK;
}

Result<VideoSink> build_video_sink() {
  // The decoded (YUV) picture is scaled to the drawn size first, in its own format (a third of the bytes of
  // BGRA in 4:2:0), and only the scaled picture is converted. videoconvertscale doing both in one pass goes
  // through its generic line-by-line path and costs about twice as much as the two fast paths.
  GstElement* scale = make("videoscale");
  GstElement* size_filter = make("capsfilter");
  GstElement* convert = make("videoconvert");
  GstElement* format_filter = make("capsfilter");
  GstElement* sink = make("appsink");
  GstElementPtr bin = sink_element(gst_bin_new(nullptr));
  if (scale == nullptr || size_filter == nullptr || convert == nullptr || format_filter == nullptr || sink == nullptr ||
      !bin || !GST_IS_APP_SINK(sink)) {
    for (GstElement* e : {scale, size_filter, convert, format_filter, sink}) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    return make_error("no se pudo crear la salida de vídeo (videoconvert, videoscale, capsfilter, appsink)");
  }
  // Slight stretching beats black bars when the scaled size rounds to even pixels.
  g_object_set(scale, "add-borders", FALSE, nullptr);
  set_frame_size(size_filter, 0, 0);
  GstCapsPtr bgra(gst_caps_from_string("video/x-raw,format=BGRA"));
  g_object_set(format_filter, "caps", bgra.get(), nullptr);
  g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(bin.get()), scale, size_filter, convert, format_filter, sink, nullptr);
  if (!gst_element_link_many(scale, size_filter, convert, format_filter, sink, nullptr)) {
    return make_error("no se pudo enlazar la salida de vídeo");
  }
  GstPad* entry = gst_element_get_static_pad(scale, "sink");
  GstPad* ghost = gst_ghost_pad_new("sink", entry);
  gst_object_unref(entry);
  if (ghost == nullptr || !gst_element_add_pad(bin.get(), ghost)) {
    return make_error("no se pudo crear la entrada de la salida de vídeo");
  }
  GstElement* filter = size_filter;  // the one whose caps follow the drawn size

  FramePaintablePtr paintable = frame_paintable_new();
  auto* ctx =
      new SinkContext{OV_FRAME_PAINTABLE(g_object_ref(paintable.get())), gst_element_get_static_pad(scale, "sink")};
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, ctx, free_context);

  SharedWatch watch = new_watch(bin.get(), sink);
  GstPadPtr sink_pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_add_probe(sink_pad.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    note_arrival, new SharedCounters(watch->counters), free_counters);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kVideoStallCheckMs, check_stall, new SharedWatch(watch), free_watch);

  // The paintable lives on in the pictures after the pipeline is gone; it keeps the small filter (not the
  // pipeline) alive for as long, rather than a weak reference to an element that dies on another thread.
  auto held =
      std::shared_ptr<GstElement>(GST_ELEMENT(gst_object_ref(filter)), [](GstElement* f) { gst_object_unref(f); });
  frame_paintable_on_size_wanted(paintable.get(),
                                 [held](int width, int height) { set_frame_size(held.get(), width, height); });
  return VideoSink{std::move(bin), std::move(paintable)};
}

}  // namespace ov
