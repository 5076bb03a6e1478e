#include "estudio/video/camera.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/video/camera_bus.hpp"
#include "estudio/video/camera_output.hpp"
#include "estudio/video/camera_source.hpp"
#include "estudio/video/video_hooks.hpp"

namespace ov {

GstElement* CAM_PIPELINE = nullptr;
GstElement* MULTICAM_PIPELINE = nullptr;
GdkPaintable* CAM_PAINTABLE = nullptr;
std::uint8_t CAM_ACTIVA = 0;
bool MULTICAM_ACTIVO = false;
bool CAM_FADE_CANCEL = false;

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

// What picture A and picture B show while a camera or the composition holds them.
struct Hold {
  bool active = false;
  GdkPaintable* a = nullptr;  // owned
  double a_opacity = 0;
  GdkPaintable* b = nullptr;  // owned; the deck on air's source
  double b_opacity = 1;
};

Hold g_hold;
// Bumped whenever a new source takes picture A (or a failed switch gives it back): a fade that belongs to
// an older source keeps its pipeline to the end but no longer touches the pictures.
std::uint64_t g_generation = 0;
bool g_applying = false;
int g_fades = 0;

CameraFailureHandler& failure_handler() {
  static CameraFailureHandler h;
  return h;
}

void set_owned(GdkPaintable*& cell, GdkPaintable* value) {
  if (value != nullptr) g_object_ref(value);
  if (cell != nullptr) g_object_unref(cell);
  cell = value;
}

void put(GtkPicture* pic, GdkPaintable* source, double opacity) {
  if (pic == nullptr) return;
  if (gtk_picture_get_paintable(pic) != source) gtk_picture_set_paintable(pic, source);
  if (gtk_widget_get_opacity(GTK_WIDGET(pic)) != opacity) gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

void apply_to(GtkPicture* pic) {
  if (pic == nullptr || !g_hold.active) return;
  const bool is_a = pic == VIDEO_PIC_A || pic == PROJ_PIC_A;
  const bool is_b = pic == VIDEO_PIC_B || pic == PROJ_PIC_B;
  if (!is_a && !is_b) return;
  g_applying = true;
  if (is_a) {
    put(pic, g_hold.a, g_hold.a_opacity);
  } else {
    put(pic, g_hold.b, g_hold.b_opacity);
  }
  g_applying = false;
}

// Someone else (a deck load, a deck frame, a crossfade step) wrote to a held picture: put the hold back.
void on_held_picture_changed(GObject* obj, GParamSpec* /*pspec*/, gpointer /*data*/) {
  if (g_applying || !g_hold.active) return;
  apply_to(GTK_PICTURE(obj));
}

void guard(GtkPicture* pic) {
  if (pic == nullptr || g_object_get_data(G_OBJECT(pic), "ov-camera-guard") != nullptr) return;
  g_object_set_data(G_OBJECT(pic), "ov-camera-guard", GINT_TO_POINTER(1));
  g_signal_connect(pic, "notify::paintable", G_CALLBACK(on_held_picture_changed), nullptr);
  g_signal_connect(pic, "notify::opacity", G_CALLBACK(on_held_picture_changed), nullptr);
}

bool deck_b_on_air(const SharedAppState& state) {
  if (!state) return false;
  auto lk = state->lock();
  return lk->decks.active == ActiveDeck::B;
}

GdkPaintable* deck_source(bool deck_b) { return deck_b ? VIDEO_PAINTABLE_B : VIDEO_PAINTABLE_A; }

void clear_hold() {
  g_hold.active = false;
  set_owned(g_hold.a, nullptr);
  set_owned(g_hold.b, nullptr);
}

// The program back on the deck pictures: each deck's source on its picture, the deck on air at 1. The
// picture on air gets its source before it is raised and the other is lowered before its source changes,
// so no step in between shows the idle deck.
void restore_program(bool deck_b) {
  clear_hold();
  const std::pair<GtkPicture*, GdkPaintable*> on_air[] = {{deck_b ? VIDEO_PIC_B : VIDEO_PIC_A, deck_source(deck_b)},
                                                          {deck_b ? PROJ_PIC_B : PROJ_PIC_A, deck_source(deck_b)}};
  const std::pair<GtkPicture*, GdkPaintable*> idle[] = {{deck_b ? VIDEO_PIC_A : VIDEO_PIC_B, deck_source(!deck_b)},
                                                        {deck_b ? PROJ_PIC_A : PROJ_PIC_B, deck_source(!deck_b)}};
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

void begin_hold(GdkPaintable* camera, bool deck_b) {
  ++g_generation;
  set_owned(g_hold.a, camera);
  set_owned(g_hold.b, deck_source(deck_b));
  g_hold.a_opacity = 0;
  g_hold.b_opacity = 1;
  g_hold.active = true;
  apply_camera_hold();
}

void release_now(GstElement*& cell) {
  GstElement* p = std::exchange(cell, nullptr);
  if (p != nullptr) release_video_pipeline(p);
}

// The switch could not put its source on air: the program comes back and nothing is left marked on air.
void fail_switch(const SharedAppState& state, std::uint8_t camera) {
  ++g_generation;
  restore_program(deck_b_on_air(state));
  set_owned(CAM_PAINTABLE, nullptr);
  CAM_ACTIVA = 0;
  MULTICAM_ACTIVO = false;
  CAM_FADE_CANCEL = false;
  if (auto& h = failure_handler()) h(camera);
}

struct FadeIn {
  std::uint64_t generation;
  int k = 0;
};

gboolean fade_in_tick(gpointer data) {
  auto* f = static_cast<FadeIn*>(data);
  if (CAM_FADE_CANCEL || f->generation != g_generation || !g_hold.active) return G_SOURCE_REMOVE;
  ++f->k;
  const double x = std::min(static_cast<double>(f->k) / kCameraFadeSteps, 1.0);
  g_hold.a_opacity = x;
  g_hold.b_opacity = 1.0 - x;
  apply_camera_hold();
  return f->k < kCameraFadeSteps ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void start_fade_in() {
  ++g_fades;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCameraFadeTickMs, fade_in_tick, new FadeIn{g_generation}, [](gpointer p) {
    delete static_cast<FadeIn*>(p);
    --g_fades;
  });
}

struct FadeOut {
  std::uint64_t generation;
  int k = 0;
  GstElement* pipeline = nullptr;  // owned until the end of the fade
  SharedAppState state;
};

gboolean fade_out_tick(gpointer data) {
  auto* f = static_cast<FadeOut*>(data);
  if (CAM_FADE_CANCEL) return G_SOURCE_REMOVE;
  ++f->k;
  const bool mine = f->generation == g_generation && g_hold.active;
  if (mine) {
    const double x = std::min(static_cast<double>(f->k) / kCameraFadeSteps, 1.0);
    g_hold.a_opacity = 1.0 - x;
    g_hold.b_opacity = x;
    apply_camera_hold();
  }
  if (f->k < kCameraFadeSteps) return G_SOURCE_CONTINUE;
  // The deck on air may have changed during the fade (a crossfade that ended meanwhile).
  if (mine) restore_program(deck_b_on_air(f->state));
  return G_SOURCE_REMOVE;
}

void start_fade_out(GstElement* pipeline, const SharedAppState& state) {
  ++g_fades;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCameraFadeTickMs, fade_out_tick,
                     new FadeOut{g_generation, 0, pipeline, state}, [](gpointer p) {
                       auto* f = static_cast<FadeOut*>(p);
                       if (f->pipeline != nullptr) release_video_pipeline(f->pipeline);
                       delete f;
                       --g_fades;
                     });
}

// The source on air went wrong while playing (device unplugged, busy, missing).
void on_air_error(GstElement* pipeline, std::uint8_t camera, SharedAppState state) {
  if (camera != 0 && CAM_PIPELINE == pipeline) {
    release_now(CAM_PIPELINE);
    fail_switch(state, camera);
  } else if (camera == 0 && MULTICAM_PIPELINE == pipeline) {
    release_now(MULTICAM_PIPELINE);
    fail_switch(state, 0);
  }
}

// Where the hold's B picture should show while fading out: the deck on air now.
void hold_deck_on_air(bool deck_b) { set_owned(g_hold.b, deck_source(deck_b)); }

void go_off_air(GstElement* pipeline, const SharedAppState& state) {
  const bool deck_b = deck_b_on_air(state);
  if (g_hold.active) {
    hold_deck_on_air(deck_b);
    // Some fade-in steps may not have run yet: fade out from where the camera is.
    apply_camera_hold();
  }
  CAM_FADE_CANCEL = false;
  start_fade_out(pipeline, state);
}

}  // namespace

Result<CameraPipeline> build_pipeline_camara(const std::string& device) {
  GstElementPtr pipeline = sink_element(gst_pipeline_new(nullptr));
  if (!pipeline) return make_error("no se pudo crear el pipeline");
  auto src = make_camera_source(device);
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

Result<CameraPipeline> build_pipeline_multicam(MulticamLayout layout, const std::array<std::string, 4>& devices) {
  GstElementPtr pipeline = sink_element(gst_pipeline_new(nullptr));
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
      if (auto s = make_camera_source(devices[i])) {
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

bool activar_camara(std::uint8_t n, const std::string& device, const SharedAppState& state) {
  CAM_FADE_CANCEL = true;
  release_now(CAM_PIPELINE);
  if (MULTICAM_ACTIVO || MULTICAM_PIPELINE != nullptr) {
    MULTICAM_ACTIVO = false;
    release_now(MULTICAM_PIPELINE);
  }
  auto built = build_pipeline_camara(device);
  if (!built) {
    log().error("Cámara {}: error al construir pipeline: {}", n, built.error());
    fail_switch(state, n);
    return false;
  }
  CAM_ACTIVA = n;
  CAM_PIPELINE = built->pipeline.release();
  watch_video_bus(CAM_PIPELINE, "Cámara " + std::to_string(n),
                  [n, state](GstElement* p) { on_air_error(p, n, state); });
  set_owned(CAM_PAINTABLE, built->paintable);
  begin_hold(built->paintable, deck_b_on_air(state));
  VIDEO_HAS_CONTENT = true;
  ++VIDEO_VER;
  start_video_pipeline(CAM_PIPELINE);
  CAM_FADE_CANCEL = false;
  start_fade_in();
  return true;
}

void desactivar_camara(const SharedAppState& state) {
  GstElement* pipeline = std::exchange(CAM_PIPELINE, nullptr);
  CAM_ACTIVA = 0;
  set_owned(CAM_PAINTABLE, nullptr);
  go_off_air(pipeline, state);
}

bool activar_multicam(MulticamLayout layout, const std::array<std::string, 4>& devices,
                      const std::filesystem::path& data_folder, const SharedAppState& state) {
  CAM_FADE_CANCEL = true;
  release_now(CAM_PIPELINE);
  CAM_ACTIVA = 0;
  release_now(MULTICAM_PIPELINE);
  auto built = build_pipeline_multicam(layout, devices);
  if (!built) {
    log().error("Multi-cam: error al construir pipeline: {}", built.error());
    fail_switch(state, 0);
    return false;
  }
  set_owned(CAM_PAINTABLE, built->paintable);
  MULTICAM_PIPELINE = built->pipeline.release();
  watch_video_bus(MULTICAM_PIPELINE, "Multi-cam", [state](GstElement* p) { on_air_error(p, 0, state); });
  MULTICAM_ACTIVO = true;
  begin_hold(built->paintable, deck_b_on_air(state));
  start_video_pipeline(MULTICAM_PIPELINE);
  VIDEO_HAS_CONTENT = true;
  ++VIDEO_VER;
  guardar_layout(data_folder, layout);
  CAM_FADE_CANCEL = false;
  start_fade_in();
  return true;
}

void desactivar_multicam(const SharedAppState& state) {
  MULTICAM_ACTIVO = false;
  set_owned(CAM_PAINTABLE, nullptr);
  GstElement* pipeline = std::exchange(MULTICAM_PIPELINE, nullptr);
  go_off_air(pipeline, state);
}

void set_camera_failure_handler(CameraFailureHandler handler) { failure_handler() = std::move(handler); }

bool camera_holds_pictures() { return g_hold.active; }

void apply_camera_hold() {
  if (!g_hold.active) return;
  for (GtkPicture* pic : {VIDEO_PIC_A, VIDEO_PIC_B, PROJ_PIC_A, PROJ_PIC_B}) {
    guard(pic);
    apply_to(pic);
  }
}

int camera_fades_running() { return g_fades; }

}  // namespace ov
