/*
 * Builds the capture element for a device, through the caller's factory when there is one and
 * v4l2src otherwise; a failed creation comes back as an error.
 */
#include "estudio/video/camera_source.hpp"

namespace ov {

Result<GstElementPtr> v4l2_camera_source(const std::string& device) {
  GstElementPtr src = sink_element(gst_element_factory_make("v4l2src", nullptr));
  if (!src) return make_error("no se pudo crear v4l2src");
  g_object_set(src.get(), "device", device.c_str(), nullptr);
  return src;
}

Result<GstElementPtr> make_camera_source(const CameraSourceFn& source, const std::string& device) {
  return source ? source(device) : v4l2_camera_source(device);
}

}  // namespace ov
