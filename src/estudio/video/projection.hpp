#pragma once
// The projection window: a full-screen copy of the video area on the second monitor, following every
// change because every video operation writes the main and the projection pictures alike. Opened and
// closed by the projection button, closed also by Escape; destroyed once closed.
// thread: GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "estudio/video/pip_geometry.hpp"

namespace ov {

// What the projection window takes from the overlay settings when it opens. Each is optional.
struct ProjectionOverlays {
  std::function<void(GtkPicture* logo)> apply_logo;      // logo settings onto the new logo picture
  std::function<GtkWidget*()> make_card_area;            // the clapperboard card's drawing area
  std::function<void(GtkWidget* card)> store_card_area;  // into its projection cell (null to empty)
  std::function<void(GtkPicture* logo)> store_logo;      // into its projection cell (null to empty)
  std::function<PipGeometry()> pip_geometry;             // the saved PIP settings
};
void set_projection_overlays(ProjectionOverlays overlays);

// The open projection window, or null.
GtkWindow* projection_window();

// Builds the window, fills the projection cells and shows it full screen on `monitor`.
GtkWindow* crear_ventana_proyeccion(GtkApplication* app, GdkMonitor* monitor);

// The projection button's "toggled" handler.
void on_projection_toggled(GtkToggleButton* button);
// The key handler of the projection window: Escape closes it.
bool on_projection_key_pressed(GtkWindow* window, guint keyval);

// Text of the projection button: its tooltip for `monitors` monitors, and whether it can be used.
struct ProjectionButtonState {
  bool sensitive = false;
  std::string tooltip;
};
ProjectionButtonState projection_button_state(int monitors);

}  // namespace ov
