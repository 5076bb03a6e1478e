#include "estudio/video/pip.hpp"

#include <utility>

#include "common/log.hpp"
#include "estudio/video/camera.hpp"
#include "estudio/video/camera_bus.hpp"

namespace ov {

GstElement* PIP_PIPELINE = nullptr;
GdkPaintable* PIP_PAINTABLE = nullptr;
GtkPicture* PIP_PIC_MAIN = nullptr;
GtkPicture* PIP_PIC_PROJ = nullptr;

namespace {

void stop_running() { release_video_pipeline(std::exchange(PIP_PIPELINE, nullptr)); }

}  // namespace

bool activar_pip(const std::string& device, const PipGeometry& geometry) {
  stop_running();
  if (device.empty()) return true;
  auto built = build_pipeline_camara(device);
  if (!built) {
    log().error("PIP: error pipeline: {}", built.error());
    return false;
  }
  PIP_PIPELINE = built->pipeline.release();
  watch_video_bus(PIP_PIPELINE, "PIP");
  if (PIP_PAINTABLE != nullptr) g_object_unref(PIP_PAINTABLE);
  PIP_PAINTABLE = std::exchange(built->paintable, nullptr);
  for (GtkPicture* pic : {PIP_PIC_MAIN, PIP_PIC_PROJ}) {
    if (pic == nullptr) continue;
    gtk_picture_set_paintable(pic, PIP_PAINTABLE);
    apply_pip_geometry(pic, geometry);
  }
  start_video_pipeline(PIP_PIPELINE);
  return true;
}

void desactivar_pip() {
  if (PIP_PAINTABLE != nullptr) g_object_unref(std::exchange(PIP_PAINTABLE, nullptr));
  stop_running();
  for (GtkPicture* pic : {PIP_PIC_MAIN, PIP_PIC_PROJ}) {
    if (pic != nullptr) gtk_widget_set_visible(GTK_WIDGET(pic), FALSE);
  }
}

void actualizar_pip_posicion(const PipGeometry& geometry) {
  apply_pip_geometry(PIP_PIC_MAIN, geometry);
  apply_pip_geometry(PIP_PIC_PROJ, geometry);
}

}  // namespace ov
