#pragma once
// The projection window: a full-screen copy of the video area on the second monitor, following every
// change because every video operation writes the main and the projection pictures alike. Opened and
// closed by the projection button, closed also by Escape; destroyed once closed.
// thread: GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "estudio/video/pip_geometry.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// The window, its button and what it takes from the overlays (`video.projection_overlays`) are kept in the
// video record.

// The open projection window of `video`, or null.
GtkWindow* projection_window(const VideoState& video);

// Builds the window, fills the projection cells of `video` and shows it full screen on `monitor`.
GtkWindow* crear_ventana_proyeccion(VideoState& video, GtkApplication* app, GdkMonitor* monitor);

// The projection button's "toggled" handler.
void on_projection_toggled(VideoState& video, GtkToggleButton* button);
// The key handler of the projection window: Escape closes it.
bool on_projection_key_pressed(GtkWindow* window, guint keyval);

// Text of the projection button: its tooltip for `monitors` monitors, and whether it can be used.
struct ProjectionButtonState {
  bool sensitive = false;
  std::string tooltip;
};
ProjectionButtonState projection_button_state(int monitors);

}  // namespace ov
