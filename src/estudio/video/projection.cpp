#include "estudio/video/projection.hpp"

#include <utility>

#include "estudio/video/camera.hpp"
#include "estudio/video/pip.hpp"
#include "estudio/video/video_hooks.hpp"

namespace ov {
namespace {

GtkWindow* g_window = nullptr;        // owned reference while open
GtkToggleButton* g_button = nullptr;  // weak: cleared when the button goes
ProjectionOverlays g_overlays;

void set_button(GtkToggleButton* button) {
  if (g_button == button) return;
  if (g_button != nullptr) g_object_remove_weak_pointer(G_OBJECT(g_button), reinterpret_cast<gpointer*>(&g_button));
  g_button = button;
  if (g_button != nullptr) g_object_add_weak_pointer(G_OBJECT(g_button), reinterpret_cast<gpointer*>(&g_button));
}

GtkWindow* take_window() { return std::exchange(g_window, nullptr); }

void empty_projection_cells() {
  PROJ_PIC_A = nullptr;
  PROJ_PIC_B = nullptr;
  COMM_PIC_PROJ = nullptr;
  PIP_PIC_PROJ = nullptr;
  if (g_overlays.store_logo) g_overlays.store_logo(nullptr);
  if (g_overlays.store_card_area) g_overlays.store_card_area(nullptr);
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

gboolean on_close_request(GtkWindow* window, gpointer /*data*/) {
  // The slot is emptied before the button's handler runs, so that handler finds no window to close again.
  if (g_window == window) g_object_unref(take_window());
  if (g_button != nullptr && gtk_toggle_button_get_active(g_button)) gtk_toggle_button_set_active(g_button, FALSE);
  empty_projection_cells();
  return FALSE;
}

gboolean on_key_pressed(GtkEventControllerKey* /*ctl*/, guint keyval, guint /*keycode*/, GdkModifierType /*state*/,
                        gpointer data) {
  auto** weak = static_cast<GtkWindow**>(data);
  return on_projection_key_pressed(*weak, keyval) ? TRUE : FALSE;
}

}  // namespace

void set_projection_overlays(ProjectionOverlays overlays) { g_overlays = std::move(overlays); }

GtkWindow* projection_window() { return g_window; }

ProjectionButtonState projection_button_state(int monitors) {
  if (monitors >= 2) {
    return {true, "Proyectar en pantalla 2 (" + std::to_string(monitors) + " monitores detectados)"};
  }
  return {false, "Un solo monitor detectado. Conecte un segundo display para proyectar."};
}

GtkWindow* crear_ventana_proyeccion(GtkApplication* app, GdkMonitor* monitor) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  if (app != nullptr) gtk_window_set_application(window, app);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(window), "proj-window");
  gtk_window_set_title(window, "Ondivo TV — Proyección");

  GtkPicture* pic_a = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  GtkPicture* pic_b = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  for (GtkPicture* p : {pic_a, pic_b}) gtk_widget_add_css_class(GTK_WIDGET(p), "proj-picture");
  gtk_picture_set_paintable(pic_a, VIDEO_PAINTABLE_A);
  gtk_picture_set_paintable(pic_b, VIDEO_PAINTABLE_B);
  gtk_widget_set_opacity(GTK_WIDGET(pic_a), opacity_of(VIDEO_PIC_A, 0));
  gtk_widget_set_opacity(GTK_WIDGET(pic_b), opacity_of(VIDEO_PIC_B, 0));

  GtkPicture* logo = new_picture(GTK_CONTENT_FIT_CONTAIN, false);
  gtk_widget_set_visible(GTK_WIDGET(logo), FALSE);
  GtkWidget* card = g_overlays.make_card_area ? g_overlays.make_card_area() : gtk_drawing_area_new();
  GtkPicture* comm = new_picture(GTK_CONTENT_FIT_CONTAIN, true);
  // A commercial already on air shows at once, not only from the next one.
  gtk_picture_set_paintable(comm, COMM_PIC_MAIN != nullptr ? gtk_picture_get_paintable(COMM_PIC_MAIN) : nullptr);
  gtk_widget_set_opacity(GTK_WIDGET(comm), opacity_of(COMM_PIC_MAIN, 0));
  GtkPicture* pip = new_picture(GTK_CONTENT_FIT_FILL, false);
  gtk_widget_set_visible(GTK_WIDGET(pip), FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(pip), "pip-picture");

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(pic_b));
  for (GtkWidget* w : {GTK_WIDGET(pic_a), GTK_WIDGET(logo), card, GTK_WIDGET(comm), GTK_WIDGET(pip)}) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w);
  }
  gtk_window_set_child(window, overlay);

  PROJ_PIC_A = pic_a;
  PROJ_PIC_B = pic_b;
  if (g_overlays.store_logo) g_overlays.store_logo(logo);
  if (g_overlays.apply_logo) g_overlays.apply_logo(logo);
  if (g_overlays.store_card_area) g_overlays.store_card_area(card);
  COMM_PIC_PROJ = comm;
  PIP_PIC_PROJ = pip;
  if (PIP_PAINTABLE != nullptr) {
    gtk_picture_set_paintable(pip, PIP_PAINTABLE);
    apply_pip_geometry(pip, g_overlays.pip_geometry ? g_overlays.pip_geometry() : PipGeometry{});
  }
  // A camera or the composition on air (or fading out) takes picture A as in the main window.
  apply_camera_hold();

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

void on_projection_toggled(GtkToggleButton* button) {
  set_button(button);
  if (gtk_toggle_button_get_active(button)) {
    GdkDisplay* display = gdk_display_get_default();
    GListModel* monitors = display != nullptr ? gdk_display_get_monitors(display) : nullptr;
    if (monitors == nullptr || g_list_model_get_n_items(monitors) < 2) {
      gtk_toggle_button_set_active(button, FALSE);
      return;
    }
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 1));
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    GtkApplication* app = GTK_IS_WINDOW(root) ? gtk_window_get_application(GTK_WINDOW(root)) : nullptr;
    GtkWindow* window = crear_ventana_proyeccion(app, monitor);
    g_object_unref(monitor);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), nullptr);
    gtk_widget_add_css_class(GTK_WIDGET(button), "proj-on");
    if (GtkWindow* old = std::exchange(g_window, GTK_WINDOW(g_object_ref(window)))) g_object_unref(old);
    return;
  }
  gtk_widget_remove_css_class(GTK_WIDGET(button), "proj-on");
  // The slot is left before closing: the close handler runs inside the close and needs it.
  GtkWindow* window = take_window();
  if (window != nullptr) {
    gtk_window_close(window);
    g_object_unref(window);
  }
  empty_projection_cells();
}

}  // namespace ov
