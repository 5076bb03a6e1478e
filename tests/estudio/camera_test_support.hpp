#pragma once
// Cameras without a capture device: the camera-source seam gives live test patterns, one colour per
// device, and the deck pictures are plain pictures with solid-colour deck sources.

#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/pipeline_release.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/video/camera.hpp"
#include "estudio/video/camera_buttons.hpp"
#include "estudio/video/camera_source.hpp"
#include "estudio/video/pip.hpp"
#include "estudio/video/video_hooks.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace ovtest {

// "/dev/video0" red, "/dev/video2" green, "/dev/video4" blue, "/dev/video6" white; "fail" cannot be made.
inline ov::Result<ov::GstElementPtr> stand_in_source(const std::string& device) {
  if (device == "fail") return ov::make_error("sin fuente de prueba");
  const char* pattern = device == "/dev/video0"   ? "red"
                        : device == "/dev/video2" ? "green"
                        : device == "/dev/video4" ? "blue"
                                                  : "white";
  ov::GstElementPtr src = ov::sink_element(gst_element_factory_make("videotestsrc", nullptr));
  gst_util_set_object_arg(G_OBJECT(src.get()), "pattern", pattern);
  g_object_set(src.get(), "is-live", TRUE, nullptr);
  return src;
}

// A solid-colour texture standing for a deck's video.
inline GdkPaintable* solid(std::uint32_t bgra) {
  const std::size_t n = 16 * 16;
  auto* data = static_cast<std::uint32_t*>(g_malloc(n * 4));
  for (std::size_t i = 0; i < n; ++i) data[i] = bgra;
  GBytes* bytes = g_bytes_new_take(data, n * 4);
  GdkTexture* t = gdk_memory_texture_new(16, 16, GDK_MEMORY_B8G8R8A8, bytes, 16 * 4);
  g_bytes_unref(bytes);
  return GDK_PAINTABLE(t);
}

// The pixel (0xAARRGGBB) at (x, y) of the paintable drawn at `w` × `h`.
inline std::uint32_t pixel_of(GdkPaintable* p, int w, int h, int x, int y) {
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(p, snap, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  if (node != nullptr) gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[x];
  cairo_surface_destroy(surface);
  if (node != nullptr) gsk_render_node_unref(node);
  return px;
}

// Main colour of a pixel: 'r', 'g', 'b', 'k' (black), 'w' (white) or '?'.
inline char colour(std::uint32_t argb) {
  const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  auto hi = [](int v) { return v > 180; };
  auto lo = [](int v) { return v < 70; };
  if (hi(r) && lo(g) && lo(b)) return 'r';
  if (lo(r) && hi(g) && lo(b)) return 'g';
  if (lo(r) && lo(g) && hi(b)) return 'b';
  if (lo(r) && lo(g) && lo(b)) return 'k';
  if (hi(r) && hi(g) && hi(b)) return 'w';
  return '?';
}

inline double opacity(GtkPicture* p) { return gtk_widget_get_opacity(GTK_WIDGET(p)); }
inline GdkPaintable* shown(GtkPicture* p) { return gtk_picture_get_paintable(p); }

// Main-window stand-ins: a video record of the test's own, the two deck pictures, the PIP picture, four
// camera buttons and the multicam button, deck A red-ish and deck B green sources, deck B on air unless a
// test says otherwise.
class CameraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    video->camera_source = stand_in_source;
    pic_a = own(GTK_PICTURE(gtk_picture_new()));
    pic_b = own(GTK_PICTURE(gtk_picture_new()));
    pip_pic = own(GTK_PICTURE(gtk_picture_new()));
    video->video_pic_a = pic_a;
    video->video_pic_b = pic_b;
    video->pip_pic_main = pip_pic;
    gtk_widget_set_visible(GTK_WIDGET(pip_pic), FALSE);
    deck_a = solid(0xff800080);  // purple: no camera's colour
    deck_b = solid(0xff00ff00);  // green
    ov::store_deck_video(*video, false, deck_a);
    ov::store_deck_video(*video, true, deck_b);
    state = ov::make_shared_app_state(ov::AppState{});
    set_deck_on_air(true);
    buttons = std::make_shared<ov::CameraButtons>();
    for (auto& c : buttons->cams) {
      c = GTK_TOGGLE_BUTTON(g_object_ref_sink(gtk_toggle_button_new()));
      g_signal_connect(c, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer d) {
                         auto* self = static_cast<CameraFixture*>(d);
                         for (int i = 0; i < 4; ++i) {
                           if (self->buttons->cams[static_cast<std::size_t>(i)] == t) {
                             ov::on_camera_toggled(*self->buttons, i + 1);
                           }
                         }
                       }),
                       this);
    }
    buttons->multicam = GTK_WIDGET(g_object_ref_sink(gtk_button_new()));
    buttons->state = state;
    buttons->video = video;
    buttons->devices = [this] { return devices; };
    ov::watch_camera_failures(buttons);
  }

  void TearDown() override {
    ov::on_camera_off_clicked(*buttons);
    ov::desactivar_pip(*video);
    EXPECT_TRUE(run_until([this] { return faded(); }));
    EXPECT_TRUE(run_until([] { return ov::shutdowns_in_flight() == 0; }));
    for (auto* c : buttons->cams) g_object_unref(c);
    g_object_unref(buttons->multicam);
    g_object_unref(deck_a);
    g_object_unref(deck_b);
    for (auto* p : {pic_a, pic_b, pip_pic}) g_object_unref(p);
  }

  void set_deck_on_air(bool b) {
    state->lock()->decks.active = b ? ov::ActiveDeck::B : ov::ActiveDeck::A;
    ov::set_video_deck_active(*video, b);
  }

  void press(int n, bool on) { gtk_toggle_button_set_active(buttons->cams[static_cast<std::size_t>(n - 1)], on); }
  bool cam_on(int n) const {
    return gtk_widget_has_css_class(GTK_WIDGET(buttons->cams[static_cast<std::size_t>(n - 1)]), "cam-on");
  }
  bool active(int n) const { return gtk_toggle_button_get_active(buttons->cams[static_cast<std::size_t>(n - 1)]); }
  bool faded() const { return ov::camera_fades_running(*video) == 0; }

  template <class T>
  static T* own(T* w) {
    g_object_ref_sink(w);
    return w;
  }

  ov::SharedVideoState video = std::make_shared<ov::VideoState>();
  GtkPicture* pic_a = nullptr;
  GtkPicture* pic_b = nullptr;
  GtkPicture* pip_pic = nullptr;
  GdkPaintable* deck_a = nullptr;
  GdkPaintable* deck_b = nullptr;
  ov::SharedAppState state;
  std::shared_ptr<ov::CameraButtons> buttons;
  std::array<std::string, 4> devices{"/dev/video0", "/dev/video2", "/dev/video4", ""};
};

}  // namespace ovtest
