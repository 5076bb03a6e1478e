#pragma once
// The picture-in-picture camera: its own camera pipeline shown in a small frame over the program video,
// on the PIP picture of the main window and, while it is open, of the projection window.
// thread: GTK main thread only.

#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <string>

#include "estudio/video/pip_geometry.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// The pipeline, its paintable and the two pictures are the `pip_*` cells of `video`.

// (Re)starts the PIP on `device`: the old pipeline is stopped here first, so the device is free. An empty
// device stops it only. False when the pipeline could not be built (logged "PIP: error pipeline: …"; the
// pictures keep what they showed). Errors of the running pipeline are logged "PIP: …".
bool activar_pip(VideoState& video, const std::string& device, const PipGeometry& geometry);
// Stops the PIP and hides both pictures (they keep their last paintable).
void desactivar_pip(VideoState& video);
// Sizes, places and shows or hides both PIP pictures.
void actualizar_pip_posicion(VideoState& video, const PipGeometry& geometry);

}  // namespace ov
