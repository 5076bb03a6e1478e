#pragma once
// The picture-in-picture popover's controls: every change is saved first, then applied.
// thread: GTK main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/pip_geometry.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// The controls edit the settings of `pip.json`.
using PipSettings = PipConfig;

PipGeometry pip_geometry_of(const PipSettings& s);

struct PipControls {
  SharedVideoState video;               // where the PIP runs and shows
  GtkSwitch* on = nullptr;              // "Mostrar cámara PIP"
  GtkComboBoxText* camera = nullptr;    // "— ninguna —" and the capture devices
  GtkRange* size = nullptr;             // "Tamaño:"
  GtkComboBoxText* position = nullptr;  // "Posición:"
  GtkSpinButton* x = nullptr;
  GtkSpinButton* y = nullptr;
  GtkWidget* custom_row = nullptr;  // the X/Y row, shown only for "Custom"
  GtkWidget* button = nullptr;      // the "PIP" menu button ("pip-on")
  PipSettings settings;
  std::function<void(const PipSettings&)> save;
};

// Sets every control from `controls->settings` (saving nothing), then connects the handlers.
void connect_pip_controls(const std::shared_ptr<PipControls>& controls);

// The handlers (tests call them as the widgets would).
void on_pip_switch_set(PipControls& c, bool state);
void on_pip_camera_changed(PipControls& c);
void on_pip_size_changed(PipControls& c);
void on_pip_position_changed(PipControls& c);
void on_pip_xy_changed(PipControls& c);

}  // namespace ov
