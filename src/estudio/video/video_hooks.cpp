#include "estudio/video/video_hooks.hpp"

#include <algorithm>
#include <utility>

#include "estudio/core/audio_pipeline.hpp"

namespace ov {

GdkPaintable* VIDEO_PAINTABLE_A = nullptr;
GdkPaintable* VIDEO_PAINTABLE_B = nullptr;
GtkPicture* VIDEO_PIC_A = nullptr;
GtkPicture* VIDEO_PIC_B = nullptr;
GtkPicture* PROJ_PIC_A = nullptr;
GtkPicture* PROJ_PIC_B = nullptr;
GtkPicture* COMM_PIC_MAIN = nullptr;
GtkPicture* COMM_PIC_PROJ = nullptr;
std::uint64_t VIDEO_VER = 0;
bool VIDEO_HAS_CONTENT = false;

namespace {

void set_opacity(GtkPicture* pic, double opacity) {
  if (pic != nullptr) gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

void set_deck_opacity(bool deck_b, double opacity) {
  set_opacity(deck_b ? VIDEO_PIC_B : VIDEO_PIC_A, opacity);
  set_opacity(deck_b ? PROJ_PIC_B : PROJ_PIC_A, opacity);
}

void show_on(GtkPicture* pic, GdkPaintable* source, double opacity) {
  if (pic == nullptr) return;
  gtk_picture_set_paintable(pic, source);
  gtk_widget_set_opacity(GTK_WIDGET(pic), opacity);
}

}  // namespace

Result<TvPipeline> build_pipeline_tv(std::string_view uri, SharedDsp dsp, int /*target*/, double volume) {
  auto audio = build_pipeline(uri, std::move(dsp), volume);
  if (!audio) return Error{audio.error()};
  return TvPipeline{std::move(audio).value(), nullptr};
}

void set_video_deck_active(bool deck_b_on_air) {
  set_deck_opacity(true, deck_b_on_air ? 1.0 : 0.0);
  set_deck_opacity(false, deck_b_on_air ? 0.0 : 1.0);
}

void update_video_opacity(bool incoming_is_b, double t) {
  set_deck_opacity(incoming_is_b, std::min(t, 1.0));
  set_deck_opacity(!incoming_is_b, std::max(0.0, 1.0 - t));
}

void show_comm_video(GdkPaintable* source) {
  const double opacity = source != nullptr ? 1.0 : 0.0;
  show_on(COMM_PIC_MAIN, source, opacity);
  show_on(COMM_PIC_PROJ, source, opacity);
}

void store_deck_video(bool deck_b, GdkPaintable* source) {
  GdkPaintable*& cell = deck_b ? VIDEO_PAINTABLE_B : VIDEO_PAINTABLE_A;
  if (source != nullptr) g_object_ref(source);
  if (cell != nullptr) g_object_unref(cell);
  cell = source;
  show_on(deck_b ? VIDEO_PIC_B : VIDEO_PIC_A, source, 0.0);
  show_on(deck_b ? PROJ_PIC_B : PROJ_PIC_A, source, 0.0);
  if (source != nullptr) VIDEO_HAS_CONTENT = true;
  ++VIDEO_VER;
}

}  // namespace ov
