/*
 * Opens and closes an undecorated window that repeats the main video area on another monitor.
 * Pressing the button makes on_projection_toggled build the window and keep a reference in
 * `v.projection_window`; releasing it takes that reference back and closes. A close that starts at
 * the window reaches on_close_request, which releases the button in turn. Whichever side starts
 * empties the slot first, so the other finds nothing left to close.
 */
#include "estudio/video/projection.hpp"

#include <gtkmm/drawingarea.h>

#include <utility>

#include "estudio/video/camera.hpp"
#include "estudio/video/claqueta.hpp"

namespace ov {
namespace {

// The record holds the button through a weak pointer, so the cell turns null when the button is
// destroyed. The old registration goes before the cell changes, or GLib could later null a cell
// that names another button. The same button again returns early and is not registered twice.
void set_button(VideoState& v, GtkToggleButton* button) {
  GtkToggleButton*& cell = v.projection_button;
  if (cell == button) return;
  if (cell != nullptr) g_object_remove_weak_pointer(G_OBJECT(cell), reinterpret_cast<gpointer*>(&cell));
  cell = button;
  if (cell != nullptr) g_object_add_weak_pointer(G_OBJECT(cell), reinterpret_cast<gpointer*>(&cell));
}

// Hands the record's reference over to the caller, who must unref it when it is not null.
GtkWindow* take_window(VideoState& v) { return std::exchange(v.projection_window, nullptr); }

void empty_projection_cells(VideoState& v) {
  v.proj_pic_a = nullptr;
  v.proj_pic_b = nullptr;
  v.comm_pic_proj = nullptr;
  v.pip_pic_proj = nullptr;
  v.logo_pic_proj = nullptr;
  v.claqueta_da_proj = nullptr;
}

double opacity_of(GtkPicture* pic, double fallback) {
  return pic != nullptr ? gtk_widget_get_opacity(GTK_WIDGET(pic)) : fallback;
}

GtkPicture* new_picture(GtkContentFit fit, bool expand) {
  GtkPicture* p = GTK_PICTURE(gtk_picture_new());
  gtk_picture_set_content_fit(p, fit);
  gtk_widget_set_hexpand(GTK_WIDGET(p), expand);
  gtk_widget_set_vexpand(GTK_WIDGET(p), expand);
  return p;
}

// `data` is the record; the record disconnects this handler when it goes first.
gboolean on_close_request(GtkWindow* window, gpointer data) {
  auto& v = *static_cast<VideoState*>(data);
  // The slot is emptied before the button's handler runs, so that handler finds no window to close again.
  if (v.projection_window == window) g_object_unref(take_window(v));
  // When the close came from the button it is already inactive; otherwise releasing it runs
  // on_projection_toggled, which finds the empty slot and takes the style class off.
  GtkToggleButton* button = v.projection_button;
  if (button != nullptr && gtk_toggle_button_get_active(button)) gtk_toggle_button_set_active(button, FALSE);
  empty_projection_cells(v);
  // FALSE lets GTK carry on with the close and destroy the window.
  return FALSE;
}

gboolean on_key_pressed(GtkEventControllerKey* /*ctl*/, guint keyval, guint /*keycode*/, GdkModifierType /*state*/,
                        gpointer data) {
  auto** weak = static_cast<GtkWindow**>(data);
  return on_projection_key_pressed(*weak, keyval) ? TRUE : FALSE;
}

}  // namespace

GtkWindow* projection_window(const VideoState& video) { return video.projection_window; }

ProjectionButtonState projection_button_state(int monitors) {
  if (monitors >= 2) {
    return {true, "Proyectar en pantalla 2 (" + std::to_string(monitors) + " monitores detectados)"};
  }
  return {false, "Un solo monitor detectado. Conecte un segundo display para proyectar."};
}

// The returned pointer is borrowed: GTK owns a toplevel until it is destroyed, so a caller that
// keeps it takes its own reference. The pictures copy the main ones before the window is
// presented, so it opens on the current image.
GtkWindow* crear_ventana_proyeccion(VideoState& v, GtkApplication* app, GdkMonitor* monitor) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  if (app != nullptr) gtk_window_set_application(window, app);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(window), "proj-window");
  gtk_window_set_title(window, "Ondivo TV — Proyección");

  GtkPicture* pic_a = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  GtkPicture* pic_b = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  for (GtkPicture* p : {pic_a, pic_b}) gtk_widget_add_css_class(GTK_WIDGET(p), "proj-picture");
  gtk_picture_set_paintable(pic_a, v.video_paintable_a);
  gtk_picture_set_paintable(pic_b, v.video_paintable_b);
  gtk_widget_set_opacity(GTK_WIDGET(pic_a), opacity_of(v.video_pic_a, 0));
  gtk_widget_set_opacity(GTK_WIDGET(pic_b), opacity_of(v.video_pic_b, 0));

  GtkPicture* logo = new_picture(GTK_CONTENT_FIT_CONTAIN, false);
  gtk_widget_set_visible(GTK_WIDGET(logo), FALSE);
  GtkWidget* card = GTK_WIDGET(construir_claqueta_da(v)->gobj());
  GtkPicture* comm = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  // A commercial already on air shows at once, not only from the next one.
  gtk_picture_set_paintable(comm, v.comm_pic_main != nullptr ? gtk_picture_get_paintable(v.comm_pic_main) : nullptr);
  gtk_widget_set_opacity(GTK_WIDGET(comm), opacity_of(v.comm_pic_main, 0));
  GtkPicture* pip = new_picture(GTK_CONTENT_FIT_FILL, false);
  gtk_widget_set_visible(GTK_WIDGET(pip), FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(pip), "pip-picture");

  GtkWidget* overlay = gtk_overlay_new();
  // Picture B is the base and the rest stack in the listed order, later ones on top. A commercial
  // therefore covers the logo and the card, while the picture-in-picture stays above the
  // commercial.
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(pic_b));
  for (GtkWidget* w : {GTK_WIDGET(pic_a), GTK_WIDGET(logo), card, GTK_WIDGET(comm), GTK_WIDGET(pip)}) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w);
  }
  gtk_window_set_child(window, overlay);

  const ProjectionOverlays& overlays = v.projection_overlays;
  point_cell(v, &VideoState::proj_pic_a, pic_a);
  point_cell(v, &VideoState::proj_pic_b, pic_b);
  point_cell(v, &VideoState::logo_pic_proj, logo);
  if (overlays.apply_logo) overlays.apply_logo(v, logo);
  point_cell(v, &VideoState::claqueta_da_proj, GTK_DRAWING_AREA(card));
  point_cell(v, &VideoState::comm_pic_proj, comm);
  point_cell(v, &VideoState::pip_pic_proj, pip);
  // Without a geometry callback the default PipGeometry has `visible` false, so the frame stays
  // hidden.
  if (v.pip_paintable != nullptr) {
    gtk_picture_set_paintable(pip, v.pip_paintable);
    apply_pip_geometry(pip, overlays.pip_geometry ? overlays.pip_geometry() : PipGeometry{});
  }
  // A camera or the composition on air (or fading out) takes picture A as in the main window.
  apply_camera_hold(v);

  // The key handler gets a heap cell of its own, which GLib nulls when the window dies. The
  // closure's destroy function unregisters the cell if the window still lives and then frees it,
  // so no write lands in freed memory.
  auto** weak = new GtkWindow*(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(weak));
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect_data(
      keys, "key-pressed", G_CALLBACK(on_key_pressed), weak,
      [](gpointer p, GClosure*) {
        auto** w = static_cast<GtkWindow**>(p);
        if (*w != nullptr) g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
        delete w;
      },
      GConnectFlags{});
  gtk_widget_add_controller(GTK_WIDGET(window), keys);

  gtk_window_present(window);
  if (monitor != nullptr) gtk_window_fullscreen_on_monitor(window, monitor);
  return window;
}

bool on_projection_key_pressed(GtkWindow* window, guint keyval) {
  if (keyval != GDK_KEY_Escape) return false;
  if (window != nullptr) gtk_window_close(window);
  return true;
}

void on_projection_toggled(VideoState& v, GtkToggleButton* button) {
  set_button(v, button);
  if (gtk_toggle_button_get_active(button)) {
    GdkDisplay* display = gdk_display_get_default();
    GListModel* monitors = display != nullptr ? gdk_display_get_monitors(display) : nullptr;
    // Releasing the button here emits "toggled" again: the nested call runs the closing branch,
    // and this one must then return without building.
    if (monitors == nullptr || g_list_model_get_n_items(monitors) < 2) {
      gtk_toggle_button_set_active(button, FALSE);
      return;
    }
    // Index 1 is the second monitor in GDK's list. The call returns a reference, dropped once the
    // window has been placed.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 1));
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    GtkApplication* app = GTK_IS_WINDOW(root) ? gtk_window_get_application(GTK_WINDOW(root)) : nullptr;
    GtkWindow* window = crear_ventana_proyeccion(v, app, monitor);
    g_object_unref(monitor);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), &v);
    gtk_widget_add_css_class(GTK_WIDGET(button), "proj-on");
    if (GtkWindow* old = std::exchange(v.projection_window, GTK_WINDOW(g_object_ref(window)))) {
      // A window of an earlier press that is still open no longer reaches the record through its close.
      g_signal_handlers_disconnect_matched(old, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &v);
      g_object_unref(old);
    }
    return;
  }
  gtk_widget_remove_css_class(GTK_WIDGET(button), "proj-on");
  // The slot is left before closing: the close handler runs inside the close and needs it.
  GtkWindow* window = take_window(v);
  // The close handler finds the slot empty and the button inactive, so the unref below is the
  // single release of the record's reference.
  if (window != nullptr) {
    gtk_window_close(window);
    g_object_unref(window);
  }
  // Also covers a release with no window open; where the close handler has already cleared the
  // cells, it changes nothing.
  empty_projection_cells(v);
}

}  // namespace ov
