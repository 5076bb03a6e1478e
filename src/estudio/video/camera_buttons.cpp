/*
 * Turns presses in the camera row into calls of the camera module and keeps the buttons in step
 * with the result. A camera button going active first clears the others, then switches to its
 * device; going inactive fades that camera out if it is the one on air. Failures come back through
 * a handler stored in the video record, which clears the matching button.
 */
#include "estudio/video/camera_buttons.hpp"

#include "estudio/video/camera.hpp"

namespace ov {
namespace {

// Setting the toggle emits "toggled" before the call returns, so `updating` makes
// `on_camera_toggled` ignore it and no fade-out starts. The class is removed here because that
// handler is skipped.
void set_off(CameraButtons& b, GtkToggleButton* t) {
  if (t == nullptr) return;
  b.updating = true;
  gtk_toggle_button_set_active(t, FALSE);
  b.updating = false;
  gtk_widget_remove_css_class(GTK_WIDGET(t), "cam-on");
}

std::array<std::string, 4> devices_now(const CameraButtons& b) {
  return b.devices ? b.devices() : std::array<std::string, 4>{};
}

}  // namespace

void watch_camera_failures(const std::shared_ptr<CameraButtons>& buttons) {
  // The record that `buttons` owns keeps this handler, so a shared pointer here would form a cycle
  // and neither would be freed.
  buttons->video->camera_failure = [weak = std::weak_ptr<CameraButtons>(buttons)](std::uint8_t camera) {
    auto b = weak.lock();
    if (!b) return;
    // 0 stands for the composition; cameras count from 1, so camera 3 is `cams[2]`.
    if (camera == 0) {
      if (b->multicam != nullptr) gtk_widget_remove_css_class(b->multicam, "cam-on");
    } else if (camera <= b->cams.size()) {
      set_off(*b, b->cams[camera - 1]);
    }
  };
}

void on_camera_toggled(CameraButtons& b, int n) {
  if (b.updating || n < 1 || n > 4) return;
  GtkToggleButton* self = b.cams[static_cast<std::size_t>(n - 1)];
  if (self == nullptr) return;
  if (gtk_toggle_button_get_active(self)) {
    for (GtkToggleButton* other : b.cams) {
      if (other != self) set_off(b, other);
    }
    // The settings are read at the press, so a device changed in the popover is the one opened.
    const std::string device = devices_now(b)[static_cast<std::size_t>(n - 1)];
    if (device.empty()) return;
    // A failed switch has already turned this button off (failure handler).
    if (activar_camara(*b.video, static_cast<std::uint8_t>(n), device, b.state)) {
      gtk_widget_add_css_class(GTK_WIDGET(self), "cam-on");
    }
    return;
  }
  gtk_widget_remove_css_class(GTK_WIDGET(self), "cam-on");
  if (b.video->cam_activa == n) desactivar_camara(*b.video, b.state);
}

void on_multicam_layout_clicked(CameraButtons& b, MulticamLayout layout) {
  // Each camera on air is switched off by its own button's handler, with its fade-out.
  for (GtkToggleButton* t : b.cams) {
    if (t == nullptr) continue;
    gtk_toggle_button_set_active(t, FALSE);
    // A button that was already inactive emits no "toggled", so the class is removed here too.
    gtk_widget_remove_css_class(GTK_WIDGET(t), "cam-on");
  }
  b.video->cam_activa = 0;
  const bool ok = activar_multicam(*b.video, layout, devices_now(b), b.data_folder, b.state);
  if (b.multicam != nullptr) {
    if (ok) gtk_widget_add_css_class(b.multicam, "cam-on");
    if (GTK_IS_MENU_BUTTON(b.multicam)) gtk_menu_button_popdown(GTK_MENU_BUTTON(b.multicam));
  }
}

void on_camera_off_clicked(CameraButtons& b) {
  if (b.video->multicam_activo) {
    desactivar_multicam(*b.video, b.state);
  } else if (b.video->cam_activa != 0) {
    desactivar_camara(*b.video, b.state);
  }
  if (b.multicam != nullptr) gtk_widget_remove_css_class(b.multicam, "cam-on");
  for (GtkToggleButton* t : b.cams) {
    if (t == nullptr) continue;
    gtk_toggle_button_set_active(t, FALSE);
    gtk_widget_remove_css_class(GTK_WIDGET(t), "cam-on");
  }
  b.video->cam_activa = 0;
}

}  // namespace ov
