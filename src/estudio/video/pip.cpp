/*
 * Runs the camera pipeline behind the picture-in-picture and connects its paintable to the window
 * pictures. Starting always goes through stopping first, so at most one such pipeline is held in
 * the video record. The record owns both the pipeline and one reference to the paintable.
 */
#include "estudio/video/pip.hpp"

#include <utility>

#include "common/log.hpp"
#include "estudio/video/camera.hpp"
#include "estudio/video/camera_bus.hpp"

namespace ov {

namespace {

// The cell is emptied before the release call runs, so the record does not point at a pipeline
// that is being taken down.
void stop_running(VideoState& v) { release_video_pipeline(v, std::exchange(v.pip_pipeline, nullptr)); }

}  // namespace

bool activar_pip(VideoState& v, const std::string& device, const PipGeometry& geometry) {
  stop_running(v);
  if (device.empty()) return true;
  auto built = build_pipeline_camara(v.camera_source, device);
  if (!built) {
    log().error("PIP: error pipeline: {}", built.error());
    return false;
  }
  v.pip_pipeline = built->pipeline.release();
  watch_video_bus(v.pip_pipeline, "PIP");
  // Only the record's own reference is given up; a picture still showing the old paintable holds
  // its own until the loop below replaces it.
  if (v.pip_paintable != nullptr) g_object_unref(v.pip_paintable);
  v.pip_paintable = std::exchange(built->paintable, nullptr);
  for (GtkPicture* pic : {v.pip_pic_main, v.pip_pic_proj}) {
    if (pic == nullptr) continue;
    gtk_picture_set_paintable(pic, v.pip_paintable);
    apply_pip_geometry(pic, geometry);
  }
  start_video_pipeline(v, v.pip_pipeline);
  return true;
}

void desactivar_pip(VideoState& v) {
  if (v.pip_paintable != nullptr) g_object_unref(std::exchange(v.pip_paintable, nullptr));
  stop_running(v);
  for (GtkPicture* pic : {v.pip_pic_main, v.pip_pic_proj}) {
    if (pic != nullptr) gtk_widget_set_visible(GTK_WIDGET(pic), FALSE);
  }
}

void actualizar_pip_posicion(VideoState& v, const PipGeometry& geometry) {
  apply_pip_geometry(v.pip_pic_main, geometry);
  apply_pip_geometry(v.pip_pic_proj, geometry);
}

}  // namespace ov
