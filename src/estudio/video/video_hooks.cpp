/*
 * Adds pictures to the decks' sound pipelines and shows them in the main and projection windows.
 * plug_video_into_decks installs three hooks: the first builds a pipeline and sends its paintable
 * to the window's loop, the others set the deck opacities during a crossfade and for the deck on
 * air. build_pipeline_tv takes the finished sound pipeline, adds a video sink and replaces the
 * decoder's pad routing. The hooks hold the video state weakly, so they leave the screen alone
 * once it is gone.
 */
#include "estudio/video/video_hooks.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/log.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/deck_video.hpp"
#include "estudio/video/video_sink.hpp"

namespace ov {

namespace {

// Each setter takes the picture by value: a cell is read once, before GTK can run a handler that
// changes it.
void set_opacity(GtkPicture* pic, double opacity) {
  // A null cell is normal: the projection ones are null while that window is closed.
  if (pic != nullptr) gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

void show_on(GtkPicture* pic, GdkPaintable* source, double opacity) {
  if (pic == nullptr) return;
  gtk_picture_set_paintable(pic, source);
  gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

// Main A, main B, projection A, projection B.
void set_deck_opacities(VideoState& v, double a, double b) {
  assert_video_thread(v);
  GtkPicture* const pics[4] = {v.video_pic_a, v.video_pic_b, v.proj_pic_a, v.proj_pic_b};
  set_opacity(pics[0], a);
  set_opacity(pics[1], b);
  set_opacity(pics[2], a);
  set_opacity(pics[3], b);
}

// Reached from the first-frame callback set in build_pipeline_tv, so building a pipeline does not
// by itself mark the state as having content.
void reveal_video(VideoState& v) {
  assert_video_thread(v);
  v.video_has_content = true;
  ++v.video_ver;
}

// Where the decoder's streams go. Strong references, dropped with the decoder's handlers: the pipeline
// dies on a release thread of its own, and GLib (before 2.76) can corrupt an object's weak references when
// one is cleared while the object dies on another thread.
struct PadRoutes {
  GstElement* audio = nullptr;
  GstElement* video = nullptr;
  PadRoutes(GstElement* a, GstElement* v)
      : audio(a != nullptr ? GST_ELEMENT(gst_object_ref(a)) : nullptr),
        video(v != nullptr ? GST_ELEMENT(gst_object_ref(v)) : nullptr) {}
  ~PadRoutes() {
    if (audio != nullptr) gst_object_unref(audio);
    if (video != nullptr) gst_object_unref(video);
  }
  PadRoutes(const PadRoutes&) = delete;
  PadRoutes& operator=(const PadRoutes&) = delete;
};

// GLib calls this when the handler is disconnected or the decoder dies, so each connection needs a
// PadRoutes of its own.
void free_routes(gpointer data, GClosure* /*closure*/) { delete static_cast<PadRoutes*>(data); }

// The first stream of a kind wins: with two audio tracks, the second finds the sink linked and
// stays unconnected.
void link_if_free(GstPad* pad, GstElement* element) {
  if (element == nullptr) return;
  if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
}

// A video output that no stream reached would keep the pipeline from ever ending (a bin posts its end
// of stream only when every sink has), so it leaves once the decoder has shown all its streams.
// thread: streaming.
void drop_unlinked_video(GstElement* decoder, gpointer data) {
  auto* routes = static_cast<PadRoutes*>(data);
  GstElement* video = routes->video;
  if (video == nullptr) return;
  GstPad* sink = gst_element_get_static_pad(video, "sink");
  const bool unused = sink != nullptr && !gst_pad_is_linked(sink);
  if (sink != nullptr) gst_object_unref(sink);
  auto* parent = GST_ELEMENT(gst_element_get_parent(decoder));
  if (unused && parent != nullptr && GST_OBJECT_PARENT(video) == GST_OBJECT(parent)) {
    // The lock keeps the pipeline's state changes off the element while it leaves. Removal drops
    // the bin's reference; the one in `routes` keeps the element alive so it can still be set to
    // NULL, as GStreamer requires before an element is freed.
    gst_element_set_locked_state(video, TRUE);
    gst_bin_remove(GST_BIN(parent), video);
    gst_element_set_state(video, GST_STATE_NULL);
  }
  if (parent != nullptr) gst_object_unref(parent);
}

// The decoder and the sound chain's entry (the audioconvert that nothing feeds yet), borrowed.
void find_chain_ends(GstElement* pipeline, GstElement*& decoder, GstElement*& audio_entry) {
  // An end that is not found stays null, and build_pipeline_tv then refuses the pipeline. The
  // audio entry is told from other audioconverts by its unlinked sink: decoder pads appear only
  // once the stream is known, so nothing feeds it yet.
  decoder = audio_entry = nullptr;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    const char* name = f != nullptr ? GST_OBJECT_NAME(f) : "";
    if (g_strcmp0(name, "uridecodebin") == 0) decoder = e;
    if (g_strcmp0(name, "audioconvert") == 0) {
      GstPad* sink = gst_element_get_static_pad(e, "sink");
      if (sink != nullptr && !gst_pad_is_linked(sink)) audio_entry = e;
      if (sink != nullptr) gst_object_unref(sink);
    }
    // Releases the iterator's reference; the pipeline still holds the element, which keeps the
    // borrowed pointers valid.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

bool gtk4_sink_disponible() {
  static const bool available = [] {
    GstElementFactory* f = gst_element_factory_find("gtk4paintablesink");
    if (f != nullptr) gst_object_unref(f);
    return f != nullptr;
  }();
  return available;
}

// Only the first structure counts: "video/x-raw" is video, "audio/x-raw" sound and "text/x-raw"
// neither. Missing or empty caps are tried as sound.
DecodedPadKind decoded_pad_kind(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return DecodedPadKind::kAudio;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (g_str_has_prefix(name, "video/")) return DecodedPadKind::kVideo;
  if (g_str_has_prefix(name, "audio/") || *name == '\0') return DecodedPadKind::kAudio;
  return DecodedPadKind::kNone;
}

void link_decoded_pad(GstElement* /*decoder*/, GstPad* pad, gpointer data) {
  auto* routes = static_cast<PadRoutes*>(data);
  // A new pad may have no fixed caps yet; the query then gives what it could produce.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const DecodedPadKind kind = decoded_pad_kind(caps);
  if (caps != nullptr) gst_caps_unref(caps);
  if (kind == DecodedPadKind::kVideo) link_if_free(pad, routes->video);
  if (kind == DecodedPadKind::kAudio) link_if_free(pad, routes->audio);
}

// A missing video sink is not a failure: the pipeline keeps its sound and `picture` is null. When
// not null, `picture` carries a reference that the caller must release.
Result<TvPipeline> build_pipeline_tv(std::weak_ptr<VideoState> video, std::string_view uri, SharedDsp dsp, int target,
                                     double volume) {
  auto audio = build_pipeline(uri, std::move(dsp), volume);
  if (!audio) return Error{audio.error()};
  GstElementPtr pipeline = std::move(audio).value();
  GstElement* decoder = nullptr;
  GstElement* audio_entry = nullptr;
  find_chain_ends(pipeline.get(), decoder, audio_entry);
  if (decoder == nullptr || audio_entry == nullptr) return make_error("la cadena de audio no tiene decodificador");

  GstElement* video_entry = nullptr;
  GdkPaintable* picture = nullptr;
  if (auto sink = build_video_sink()) {
    // If the bin refuses the sink, both video pointers stay null and the pipeline goes on with
    // sound alone.
    if (gst_bin_add(GST_BIN(pipeline.get()), sink->bin.get())) {
      video_entry = sink->bin.get();
      frame_paintable_on_first_frame(sink->paintable.get(), [video = std::move(video)] {
        if (auto v = video.lock()) reveal_video(*v);
      });
      picture = GDK_PAINTABLE(sink->paintable.release());
    }
  } else {
    log().warn("Vídeo (destino {}): {}; solo se oirá el audio", target, sink.error());
  }

  // The sound chain's own router knows sound only; this one routes the picture as well.
  g_signal_handlers_disconnect_matched(decoder, G_SIGNAL_MATCH_ID, g_signal_lookup("pad-added", G_OBJECT_TYPE(decoder)),
                                       0, nullptr, nullptr, nullptr);
  auto* routes = new PadRoutes(audio_entry, video_entry);
  g_signal_connect_data(decoder, "pad-added", G_CALLBACK(link_decoded_pad), routes, free_routes, GConnectFlags{});
  if (video_entry != nullptr) {
    auto* drop = new PadRoutes(nullptr, video_entry);
    g_signal_connect_data(decoder, "no-more-pads", G_CALLBACK(drop_unlinked_video), drop, free_routes, GConnectFlags{});
  }
  return TvPipeline{std::move(pipeline), picture};
}

void set_video_deck_active(VideoState& v, bool deck_b_on_air) {
  set_deck_opacities(v, deck_b_on_air ? 0.0 : 1.0, deck_b_on_air ? 1.0 : 0.0);
}

void update_video_opacity(VideoState& v, bool incoming_is_b, double t) {
  // At t = 0.25 towards B, A is at 0.75 and B at 0.25; at t = 1.2 the limits give 0 and 1.
  const double incoming = std::min(t, 1.0);
  const double outgoing = std::max(1.0 - t, 0.0);
  set_deck_opacities(v, incoming_is_b ? outgoing : incoming, incoming_is_b ? incoming : outgoing);
}

void show_comm_video(VideoState& v, GdkPaintable* source) {
  assert_video_thread(v);
  const double opacity = source != nullptr ? 1.0 : 0.0;
  GtkPicture* const main_pic = v.comm_pic_main;
  GtkPicture* const proj_pic = v.comm_pic_proj;
  show_on(main_pic, source, opacity);
  show_on(proj_pic, source, opacity);
}

void store_deck_video(VideoState& v, bool deck_b, GdkPaintable* source) {
  assert_video_thread(v);
  GdkPaintable*& cell = deck_b ? v.video_paintable_b : v.video_paintable_a;
  GdkPaintable* old = cell;
  // The new reference is taken before the old one is dropped, so storing the same source again
  // cannot free it. The pictures start at opacity 0 and wait for the deck hooks to raise them.
  cell = source != nullptr ? GDK_PAINTABLE(g_object_ref(source)) : nullptr;
  GtkPicture* const main_pic = deck_b ? v.video_pic_b : v.video_pic_a;
  GtkPicture* const proj_pic = deck_b ? v.proj_pic_b : v.proj_pic_a;
  show_on(main_pic, source, 0.0);
  show_on(proj_pic, source, 0.0);
  if (old != nullptr) g_object_unref(old);
  ++v.video_ver;
}

void plug_video_into_decks(VideoState& video) {
  // Needs a state owned by a shared_ptr; otherwise this pointer is empty and the hooks show
  // nothing.
  std::weak_ptr<VideoState> weak = video.weak_from_this();
  set_deck_video_hooks({
      [weak](std::string_view uri, double volume, ActiveDeck deck) -> Result<GstElementPtr> {
        auto built = build_pipeline_tv(weak, uri, nullptr,
                                       deck == ActiveDeck::A ? kVideoTargetDeckA : kVideoTargetDeckB, volume);
        if (!built) return make_error(built.error());
        // Built on the air's thread; the picture goes to its widgets on the window's loop.
        run_on_window([weak, deck_b = deck == ActiveDeck::B, picture = built->picture] {
          if (auto v = weak.lock()) store_deck_video(*v, deck_b, picture);
          // store_deck_video took its own reference, so the builder's is released here, also when
          // the state is already gone.
          if (picture != nullptr) g_object_unref(picture);
        });
        return std::move(built->pipeline);
      },
      [weak](ActiveDeck incoming, double t) {
        // Neither opacity hook hops to the window's loop, so their caller must already be on the
        // video thread that set_deck_opacities asserts.
        if (auto v = weak.lock()) update_video_opacity(*v, incoming == ActiveDeck::B, t);
      },
      [weak](ActiveDeck on_air) {
        if (auto v = weak.lock()) set_video_deck_active(*v, on_air == ActiveDeck::B);
      },
  });
}

}  // namespace ov
