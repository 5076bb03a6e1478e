#pragma once
// The picture-in-picture camera: its own camera pipeline shown in a small frame over the program video,
// on the PIP picture of the main window and, while it is open, of the projection window.
// thread: GTK main thread only.

#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <string>

#include "estudio/video/pip_geometry.hpp"

namespace ov {

// Cells. The pipeline and the paintable are owned references; the pictures belong to their windows.
extern GstElement* PIP_PIPELINE;
extern GdkPaintable* PIP_PAINTABLE;
extern GtkPicture* PIP_PIC_MAIN;
extern GtkPicture* PIP_PIC_PROJ;

// (Re)starts the PIP on `device`: the old pipeline is stopped here first, so the device is free. An empty
// device stops it only. False when the pipeline could not be built (logged "PIP: error pipeline: …"; the
// pictures keep what they showed). Errors of the running pipeline are logged "PIP: …".
bool activar_pip(const std::string& device, const PipGeometry& geometry);
// Stops the PIP and hides both pictures (they keep their last paintable).
void desactivar_pip();
// Sizes, places and shows or hides both PIP pictures.
void actualizar_pip_posicion(const PipGeometry& geometry);

}  // namespace ov
