#include "estudio/video/camera.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/video/camera_bus.hpp"
#include "estudio/video/camera_output.hpp"
#include "estudio/video/camera_source.hpp"

namespace ov {

CameraPipeline::CameraPipeline(CameraPipeline&& o) noexcept
    : pipeline(std::move(o.pipeline)), paintable(std::exchange(o.paintable, nullptr)) {}

CameraPipeline& CameraPipeline::operator=(CameraPipeline&& o) noexcept {
  if (this != &o) {
    pipeline = std::move(o.pipeline);
    if (paintable != nullptr) g_object_unref(paintable);
    paintable = std::exchange(o.paintable, nullptr);
  }
  return *this;
}

CameraPipeline::~CameraPipeline() {
  if (paintable != nullptr) g_object_unref(paintable);
}

namespace {

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

constexpr const char* kSlotFormat = "I420";

constexpr const char* kGuardKey = "ov-camera-guard";

void put(GtkPicture* pic, GdkPaintable* source, double opacity) {
  if (pic == nullptr) return;
  if (gtk_picture_get_paintable(pic) != source) gtk_picture_set_paintable(pic, source);
  if (gtk_widget_get_opacity(GTK_WIDGET(pic)) != opacity) gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

void apply_to(VideoState& v, GtkPicture* pic) {
  if (pic == nullptr || !v.camera_hold.active) return;
  const bool is_a = pic == v.video_pic_a || pic == v.proj_pic_a;
  const bool is_b = pic == v.video_pic_b || pic == v.proj_pic_b;
  if (!is_a && !is_b) return;
  v.camera_applying = true;
  if (is_a) {
    put(pic, v.camera_hold.a, v.camera_hold.a_opacity);
  } else {
    put(pic, v.camera_hold.b, v.camera_hold.b_opacity);
  }
  v.camera_applying = false;
}

// The record a picture's guard puts the hold back for. A picture may outlive its record: the guard then
// does nothing, and a later record takes the picture over.
struct Guard {
  std::weak_ptr<VideoState> video;
};

// Someone else (a deck load, a deck frame, a crossfade step) wrote to a held picture: put the hold back.
void on_held_picture_changed(GObject* obj, GParamSpec* /*pspec*/, gpointer data) {
  auto v = static_cast<Guard*>(data)->video.lock();
  if (!v || v->camera_applying || !v->camera_hold.active) return;
  apply_to(*v, GTK_PICTURE(obj));
}

void guard(VideoState& v, GtkPicture* pic) {
  if (pic == nullptr) return;
  if (auto* old = static_cast<Guard*>(g_object_get_data(G_OBJECT(pic), kGuardKey))) {
    if (old->video.lock().get() == &v) return;
    g_signal_handlers_disconnect_matched(pic, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, old);
  }
  auto* g = new Guard{v.weak_from_this()};
  // Replaces (and frees) an older record's guard; the handlers go with the picture before its data does.
  g_object_set_data_full(G_OBJECT(pic), kGuardKey, g, [](gpointer p) { delete static_cast<Guard*>(p); });
  g_signal_connect(pic, "notify::paintable", G_CALLBACK(on_held_picture_changed), g);
  g_signal_connect(pic, "notify::opacity", G_CALLBACK(on_held_picture_changed), g);
}

bool deck_b_on_air(const SharedAppState& state) {
  if (!state) return false;
  // Read without waiting for the air: while it holds the state, the deck last seen on air stands.
  static std::atomic<bool> last{false};
  if (auto lk = state->try_lock()) last = lk->decks.active == ActiveDeck::B;
  return last;
}

GdkPaintable* deck_source(const VideoState& v, bool deck_b) {
  return deck_b ? v.video_paintable_b : v.video_paintable_a;
}

void clear_hold(VideoState& v) {
  v.camera_hold.active = false;
  set_owned_paintable(v.camera_hold.a, nullptr);
  set_owned_paintable(v.camera_hold.b, nullptr);
}

// The program back on the deck pictures: each deck's source on its picture, the deck on air at 1. The
// picture on air gets its source before it is raised and the other is lowered before its source changes,
// so no step in between shows the idle deck.
void restore_program(VideoState& v, bool deck_b) {
  clear_hold(v);
  const std::pair<GtkPicture*, GdkPaintable*> on_air[] = {
      {deck_b ? v.video_pic_b : v.video_pic_a, deck_source(v, deck_b)},
      {deck_b ? v.proj_pic_b : v.proj_pic_a, deck_source(v, deck_b)}};
  const std::pair<GtkPicture*, GdkPaintable*> idle[] = {
      {deck_b ? v.video_pic_a : v.video_pic_b, deck_source(v, !deck_b)},
      {deck_b ? v.proj_pic_a : v.proj_pic_b, deck_source(v, !deck_b)}};
  for (const auto& [pic, source] : on_air) {
    if (pic == nullptr) continue;
    gtk_picture_set_paintable(pic, source);
    gtk_widget_set_opacity(GTK_WIDGET(pic), 1.0);
  }
  for (const auto& [pic, source] : idle) {
    if (pic == nullptr) continue;
    gtk_widget_set_opacity(GTK_WIDGET(pic), 0.0);
    gtk_picture_set_paintable(pic, source);
  }
}

void begin_hold(VideoState& v, GdkPaintable* camera, bool deck_b) {
  ++v.camera_generation;
  set_owned_paintable(v.camera_hold.a, camera);
  set_owned_paintable(v.camera_hold.b, deck_source(v, deck_b));
  v.camera_hold.a_opacity = 0;
  v.camera_hold.b_opacity = 1;
  v.camera_hold.active = true;
  apply_camera_hold(v);
}

void release_now(VideoState& v, GstElement*& cell) {
  GstElement* p = std::exchange(cell, nullptr);
  if (p != nullptr) release_video_pipeline(v, p);
}

// The switch could not put its source on air: the program comes back and nothing is left marked on air.
void fail_switch(VideoState& v, const SharedAppState& state, std::uint8_t camera) {
  ++v.camera_generation;
  restore_program(v, deck_b_on_air(state));
  set_owned_paintable(v.cam_paintable, nullptr);
  v.cam_activa = 0;
  v.multicam_activo = false;
  v.cam_fade_cancel = false;
  if (v.camera_failure) v.camera_failure(camera);
}

// Each fade holds the record: it runs to its end even when the window that made the record is gone.
struct FadeIn {
  SharedVideoState video;
  std::uint64_t generation;
  int k = 0;
};

gboolean fade_in_tick(gpointer data) {
  auto* f = static_cast<FadeIn*>(data);
  VideoState& v = *f->video;
  if (v.cam_fade_cancel || f->generation != v.camera_generation || !v.camera_hold.active) return G_SOURCE_REMOVE;
  ++f->k;
  const double x = std::min(static_cast<double>(f->k) / kCameraFadeSteps, 1.0);
  v.camera_hold.a_opacity = x;
  v.camera_hold.b_opacity = 1.0 - x;
  apply_camera_hold(v);
  return f->k < kCameraFadeSteps ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void start_fade_in(VideoState& v) {
  ++v.camera_fades;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCameraFadeTickMs, fade_in_tick,
                     new FadeIn{v.shared_from_this(), v.camera_generation}, [](gpointer p) {
                       auto* f = static_cast<FadeIn*>(p);
                       --f->video->camera_fades;
                       delete f;
                     });
}

struct FadeOut {
  SharedVideoState video;
  std::uint64_t generation;
  int k = 0;
  GstElement* pipeline = nullptr;  // owned until the end of the fade
  SharedAppState state;
};

gboolean fade_out_tick(gpointer data) {
  auto* f = static_cast<FadeOut*>(data);
  VideoState& v = *f->video;
  if (v.cam_fade_cancel) return G_SOURCE_REMOVE;
  ++f->k;
  const bool mine = f->generation == v.camera_generation && v.camera_hold.active;
  if (mine) {
    const double x = std::min(static_cast<double>(f->k) / kCameraFadeSteps, 1.0);
    v.camera_hold.a_opacity = 1.0 - x;
    v.camera_hold.b_opacity = x;
    apply_camera_hold(v);
  }
  if (f->k < kCameraFadeSteps) return G_SOURCE_CONTINUE;
  // The deck on air may have changed during the fade (a crossfade that ended meanwhile).
  if (mine) restore_program(v, deck_b_on_air(f->state));
  return G_SOURCE_REMOVE;
}

void start_fade_out(VideoState& v, GstElement* pipeline, const SharedAppState& state) {
  ++v.camera_fades;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCameraFadeTickMs, fade_out_tick,
                     new FadeOut{v.shared_from_this(), v.camera_generation, 0, pipeline, state}, [](gpointer p) {
                       auto* f = static_cast<FadeOut*>(p);
                       if (f->pipeline != nullptr) release_video_pipeline(*f->video, f->pipeline);
                       --f->video->camera_fades;
                       delete f;
                     });
}

// The source on air went wrong while playing (device unplugged, busy, missing).
void on_air_error(VideoState& v, GstElement* pipeline, std::uint8_t camera, const SharedAppState& state) {
  if (camera != 0 && v.cam_pipeline == pipeline) {
    release_now(v, v.cam_pipeline);
    fail_switch(v, state, camera);
  } else if (camera == 0 && v.multicam_pipeline == pipeline) {
    release_now(v, v.multicam_pipeline);
    fail_switch(v, state, 0);
  }
}

// The bus error handler of camera `camera` (0: the composition); it may run after the record is gone.
std::function<void(GstElement*)> on_air_error_handler(VideoState& v, std::uint8_t camera, SharedAppState state) {
  return [weak = v.weak_from_this(), camera, state = std::move(state)](GstElement* p) {
    if (auto v = weak.lock()) on_air_error(*v, p, camera, state);
  };
}

// Where the hold's B picture should show while fading out: the deck on air now.
void hold_deck_on_air(VideoState& v, bool deck_b) { set_owned_paintable(v.camera_hold.b, deck_source(v, deck_b)); }

void go_off_air(VideoState& v, GstElement* pipeline, const SharedAppState& state) {
  const bool deck_b = deck_b_on_air(state);
  if (v.camera_hold.active) {
    hold_deck_on_air(v, deck_b);
    // Some fade-in steps may not have run yet: fade out from where the camera is.
    apply_camera_hold(v);
  }
  v.cam_fade_cancel = false;
  start_fade_out(v, pipeline, state);
}

}  // namespace

Result<CameraPipeline> build_pipeline_camara(const CameraSourceFn& source_fn, const std::string& device) {
  GstElementPtr pipeline = new_pipeline();
  if (!pipeline) return make_error("no se pudo crear el pipeline");
  auto src = make_camera_source(source_fn, device);
  if (!src) return Error{src.error()};
  GstElement* source = src->release();
  gst_bin_add(GST_BIN(pipeline.get()), source);
  gst_object_unref(source);  // the bin holds it now
  auto paintable = attach_camera_output(pipeline.get(), source);
  if (!paintable) return Error{paintable.error()};
  CameraPipeline out;
  out.pipeline = std::move(pipeline);
  out.paintable = *paintable;
  return out;
}

Result<CameraPipeline> build_pipeline_multicam(const CameraSourceFn& source_fn, MulticamLayout layout,
                                               const std::array<std::string, 4>& devices) {
  GstElementPtr pipeline = new_pipeline();
  GstElement* compositor = make("compositor");
  if (!pipeline || compositor == nullptr) {
    if (compositor != nullptr) gst_object_unref(gst_object_ref_sink(compositor));
    return make_error("no se pudo crear compositor");
  }
  gst_util_set_object_arg(G_OBJECT(compositor), "background", "black");
  // Every slot and the composition in one 8-bit 4:2:0 format. Left free, the formats are whatever the
  // sources offer first (a test source offers 16 bits a channel), and the composition of four 720p slots
  // in such a format falls behind its live deadline and drops most frames.
  GstElement* composed = make("capsfilter");
  if (composed == nullptr) return make_error("no se pudo crear capsfilter");
  GstCapsPtr composed_caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, kSlotFormat, nullptr));
  g_object_set(composed, "caps", composed_caps.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), compositor, composed, nullptr);
  if (!gst_element_link(compositor, composed)) return make_error("no se pudo enlazar compositor");
  auto paintable = attach_camera_output(pipeline.get(), composed);
  if (!paintable) return Error{paintable.error()};
  CameraPipeline out;
  out.paintable = *paintable;

  const auto& info = multicam_layout_info(layout);
  for (std::size_t i = 0; i < info.slots.size(); ++i) {
    const SlotRect& r = info.slots[i];
    GstElement* source = nullptr;
    if (i < devices.size() && !devices[i].empty()) {
      if (auto s = make_camera_source(source_fn, devices[i])) {
        source = GST_ELEMENT(gst_object_ref(s->get()));
      } else {
        log().error("Multi-cam: cámara {}: {}", i + 1, s.error());
      }
    }
    if (source == nullptr) {
      source = GST_ELEMENT(gst_object_ref_sink(make("videotestsrc")));
      if (source == nullptr) return make_error("no se pudo crear videotestsrc");
      gst_util_set_object_arg(G_OBJECT(source), "pattern", "black");
      g_object_set(source, "is-live", TRUE, nullptr);
    }
    // Scaled down in the source's own format first, so only the slot-sized picture is converted.
    GstElement* scale = make("videoscale");
    GstElement* convert = make("videoconvert");
    GstElement* caps = make("capsfilter");
    gst_bin_add(GST_BIN(pipeline.get()), source);
    gst_object_unref(source);
    if (convert == nullptr || scale == nullptr || caps == nullptr) {
      for (GstElement* e : {convert, scale, caps}) {
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      }
      return make_error("no se pudo crear videoconvert/videoscale/capsfilter");
    }
    GstCapsPtr slot_caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, kSlotFormat, "width", G_TYPE_INT,
                                             r.width, "height", G_TYPE_INT, r.height, nullptr));
    g_object_set(caps, "caps", slot_caps.get(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), scale, convert, caps, nullptr);
    if (!gst_element_link_many(source, scale, convert, caps, nullptr)) {
      return make_error("no se pudo enlazar la fuente " + std::to_string(i));
    }
    GstPadPtr sink_pad(gst_element_request_pad_simple(compositor, "sink_%u"));
    if (!sink_pad) return make_error("compositor: no se pudo crear sink pad " + std::to_string(i));
    g_object_set(sink_pad.get(), "xpos", r.x, "ypos", r.y, nullptr);
    GstPadPtr src_pad(gst_element_get_static_pad(caps, "src"));
    if (gst_pad_link(src_pad.get(), sink_pad.get()) != GST_PAD_LINK_OK) {
      return make_error("no se pudo enlazar la fuente " + std::to_string(i) + " al compositor");
    }
  }
  out.pipeline = std::move(pipeline);
  return out;
}

bool activar_camara(VideoState& v, std::uint8_t n, const std::string& device, const SharedAppState& state) {
  v.cam_fade_cancel = true;
  release_now(v, v.cam_pipeline);
  if (v.multicam_activo || v.multicam_pipeline != nullptr) {
    v.multicam_activo = false;
    release_now(v, v.multicam_pipeline);
  }
  auto built = build_pipeline_camara(v.camera_source, device);
  if (!built) {
    log().error("Cámara {}: error al construir pipeline: {}", n, built.error());
    fail_switch(v, state, n);
    return false;
  }
  v.cam_activa = n;
  v.cam_pipeline = built->pipeline.release();
  watch_video_bus(v.cam_pipeline, "Cámara " + std::to_string(n), on_air_error_handler(v, n, state));
  set_owned_paintable(v.cam_paintable, built->paintable);
  begin_hold(v, built->paintable, deck_b_on_air(state));
  v.video_has_content = true;
  ++v.video_ver;
  start_video_pipeline(v, v.cam_pipeline);
  v.cam_fade_cancel = false;
  start_fade_in(v);
  return true;
}

void desactivar_camara(VideoState& v, const SharedAppState& state) {
  GstElement* pipeline = std::exchange(v.cam_pipeline, nullptr);
  v.cam_activa = 0;
  set_owned_paintable(v.cam_paintable, nullptr);
  go_off_air(v, pipeline, state);
}

bool activar_multicam(VideoState& v, MulticamLayout layout, const std::array<std::string, 4>& devices,
                      const std::filesystem::path& data_folder, const SharedAppState& state) {
  v.cam_fade_cancel = true;
  release_now(v, v.cam_pipeline);
  v.cam_activa = 0;
  release_now(v, v.multicam_pipeline);
  auto built = build_pipeline_multicam(v.camera_source, layout, devices);
  if (!built) {
    log().error("Multi-cam: error al construir pipeline: {}", built.error());
    fail_switch(v, state, 0);
    return false;
  }
  set_owned_paintable(v.cam_paintable, built->paintable);
  v.multicam_pipeline = built->pipeline.release();
  watch_video_bus(v.multicam_pipeline, "Multi-cam", on_air_error_handler(v, 0, state));
  v.multicam_activo = true;
  begin_hold(v, built->paintable, deck_b_on_air(state));
  start_video_pipeline(v, v.multicam_pipeline);
  v.video_has_content = true;
  ++v.video_ver;
  guardar_layout(data_folder, layout);
  v.cam_fade_cancel = false;
  start_fade_in(v);
  return true;
}

void desactivar_multicam(VideoState& v, const SharedAppState& state) {
  v.multicam_activo = false;
  set_owned_paintable(v.cam_paintable, nullptr);
  GstElement* pipeline = std::exchange(v.multicam_pipeline, nullptr);
  go_off_air(v, pipeline, state);
}

bool camera_holds_pictures(const VideoState& v) { return v.camera_hold.active; }

void apply_camera_hold(VideoState& v) {
  if (!v.camera_hold.active) return;
  for (GtkPicture* pic : {v.video_pic_a, v.video_pic_b, v.proj_pic_a, v.proj_pic_b}) {
    guard(v, pic);
    apply_to(v, pic);
  }
}

int camera_fades_running(const VideoState& v) { return v.camera_fades; }

}  // namespace ov
