/*
 * Links the popover's widgets to the picture-in-picture settings and to the running camera. Each
 * widget signal lands in a handler that updates the in-memory settings, saves them through the
 * callback, and then starts, stops or moves the picture. Switch and camera changes restart or stop
 * the pipeline, while size and position changes only place the pictures again. Widget pointers may
 * be null, and the code then skips them, but `video` must be set before a handler runs.
 */
#include "estudio/video/pip_controls.hpp"

#include <cmath>
#include <limits>

#include "estudio/video/pip.hpp"

namespace ov {
namespace {

void save(PipControls& c) {
  if (c.save) c.save(c.settings);
}

void mark(PipControls& c, bool on) {
  if (c.button == nullptr) return;
  if (on) {
    gtk_widget_add_css_class(c.button, "pip-on");
  } else {
    gtk_widget_remove_css_class(c.button, "pip-on");
  }
}

// Size, position and X/Y: saved, applied to both pictures, and the class follows the settings.
void after_geometry(PipControls& c) {
  save(c);
  actualizar_pip_posicion(*c.video, pip_geometry_of(c.settings));
  mark(c, c.settings.activo && !c.settings.cam_device.empty());
}

// Drops the fraction and limits the value to what T can hold, because casting an out-of-range
// double to an integer is undefined. For example 25.9 gives 25, and -3.2 into an unsigned type
// gives 0. T must be at most 32 bits wide for a double to hold both limits exactly.
template <class T>
T truncate_into(double v) {
  // NaN has to be caught first: fmax ignores it and would return `lo`, which for int is the most
  // negative value.
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::trunc(std::fmin(std::fmax(v, lo), hi)));
}

std::string active_id(GtkComboBoxText* combo) {
  // GTK returns null when no row is active or the row has no id, and a std::string must not be
  // built from null.
  const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
  return id != nullptr ? id : "";
}

// Each connection gets its own heap-allocated shared pointer, and `drop` deletes it when GLib
// destroys the closure. The controls therefore live at least as long as any connected handler.
gpointer hold(const std::shared_ptr<PipControls>& c) { return new std::shared_ptr<PipControls>(c); }
void drop(gpointer p, GClosure*) { delete static_cast<std::shared_ptr<PipControls>*>(p); }

PipControls& of(gpointer p) { return **static_cast<std::shared_ptr<PipControls>*>(p); }

}  // namespace

PipGeometry pip_geometry_of(const PipSettings& s) {
  return pip_geometry(s.activo, s.cam_device, s.tamano_pct, s.posicion, s.x, s.y);
}

void on_pip_switch_set(PipControls& c, bool state) {
  c.settings.activo = state;
  save(c);
  // Switching on without a chosen camera is still saved as on, but takes the stopping branch;
  // choosing a camera later then starts the picture.
  if (state && !c.settings.cam_device.empty()) {
    activar_pip(*c.video, c.settings.cam_device, pip_geometry_of(c.settings));
    mark(c, true);
  } else {
    desactivar_pip(*c.video);
    mark(c, false);
  }
}

void on_pip_camera_changed(PipControls& c) {
  // A missing combo box or a row without an id counts as no camera, which stops the picture below.
  c.settings.cam_device = c.camera != nullptr ? active_id(c.camera) : "";
  save(c);
  if (c.settings.cam_device.empty()) {
    desactivar_pip(*c.video);
    // With the switch off, a new camera is only saved; neither branch runs and no device is
    // opened.
    mark(c, false);
  } else if (c.settings.activo) {
    activar_pip(*c.video, c.settings.cam_device, pip_geometry_of(c.settings));
    mark(c, true);
  }
}

void on_pip_size_changed(PipControls& c) {
  if (c.size != nullptr) c.settings.tamano_pct = truncate_into<std::uint32_t>(gtk_range_get_value(c.size));
  after_geometry(c);
}

void on_pip_position_changed(PipControls& c) {
  c.settings.posicion = c.position != nullptr ? active_id(c.position) : "";
  if (c.custom_row != nullptr) gtk_widget_set_visible(c.custom_row, c.settings.posicion == "Custom");
  after_geometry(c);
}

// Both spin buttons share this handler, which reads the two values again whichever one changed.
void on_pip_xy_changed(PipControls& c) {
  if (c.x != nullptr) c.settings.x = truncate_into<int>(gtk_spin_button_get_value(c.x));
  if (c.y != nullptr) c.settings.y = truncate_into<int>(gtk_spin_button_get_value(c.y));
  after_geometry(c);
}

void connect_pip_controls(const std::shared_ptr<PipControls>& controls) {
  PipControls& c = *controls;
  const PipSettings& s = c.settings;
  if (c.on != nullptr) gtk_switch_set_active(c.on, s.activo);
  // An id that is not in the list, such as an unplugged camera, leaves the selection as it was,
  // and the saved device stays in the settings.
  if (c.camera != nullptr) gtk_combo_box_set_active_id(GTK_COMBO_BOX(c.camera), s.cam_device.c_str());
  if (c.size != nullptr) gtk_range_set_value(c.size, static_cast<double>(s.tamano_pct));
  if (c.position != nullptr) gtk_combo_box_set_active_id(GTK_COMBO_BOX(c.position), s.posicion.c_str());
  if (c.x != nullptr) gtk_spin_button_set_value(c.x, s.x);
  if (c.y != nullptr) gtk_spin_button_set_value(c.y, s.y);
  if (c.custom_row != nullptr) gtk_widget_set_visible(c.custom_row, s.posicion == "Custom");
  mark(c, s.activo);

  // Connecting has to come after the values are set: those setters emit the same signals, and a
  // connected handler would save the settings and act on the camera while the popover is still
  // being filled.
  if (c.on != nullptr) {
    // The handler uses the `state` argument because this signal is emitted before the switch's own
    // state property changes.
    g_signal_connect_data(c.on, "state-set", G_CALLBACK(+[](GtkSwitch*, gboolean state, gpointer p) -> gboolean {
                            on_pip_switch_set(of(p), state != FALSE);
                            return FALSE;  // the switch then takes the new state
                          }),
                          hold(controls), drop, GConnectFlags{});
  }
  if (c.camera != nullptr) {
    g_signal_connect_data(c.camera, "changed",
                          G_CALLBACK(+[](GtkComboBox*, gpointer p) { on_pip_camera_changed(of(p)); }), hold(controls),
                          drop, GConnectFlags{});
  }
  if (c.size != nullptr) {
    g_signal_connect_data(c.size, "value-changed",
                          G_CALLBACK(+[](GtkRange*, gpointer p) { on_pip_size_changed(of(p)); }), hold(controls), drop,
                          GConnectFlags{});
  }
  if (c.position != nullptr) {
    g_signal_connect_data(c.position, "changed",
                          G_CALLBACK(+[](GtkComboBox*, gpointer p) { on_pip_position_changed(of(p)); }), hold(controls),
                          drop, GConnectFlags{});
  }
  for (GtkSpinButton* spin : {c.x, c.y}) {
    if (spin == nullptr) continue;
    g_signal_connect_data(spin, "value-changed",
                          G_CALLBACK(+[](GtkSpinButton*, gpointer p) { on_pip_xy_changed(of(p)); }), hold(controls),
                          drop, GConnectFlags{});
  }
}

}  // namespace ov
