/*
 * Ends a pipeline in the shared video sink; the bin is added before linking because linked
 * elements need a common parent, and the paintable is handed over only on success.
 */
#include "estudio/video/camera_output.hpp"

#include "estudio/video/video_sink.hpp"

namespace ov {

Result<GdkPaintable*> attach_camera_output(GstElement* pipeline, GstElement* upstream) {
  auto sink = build_video_sink();
  if (!sink) return Error{sink.error()};
  GstElement* bin = sink->bin.get();
  if (!gst_bin_add(GST_BIN(pipeline), bin)) return make_error("no se pudo añadir la salida de video");
  if (!gst_element_link(upstream, bin)) return make_error("no se pudo enlazar la salida de video");
  return GDK_PAINTABLE(sink->paintable.release());
}

}  // namespace ov
