#pragma once
// The one place a capture device becomes a GStreamer source element. Every camera, multicam slot and
// picture-in-picture pipeline asks here, so the whole camera path can run without a capture device
// (tests put live test-pattern sources in its place).
// thread: GTK main thread.

#include <functional>
#include <string>

#include "common/gst_holders.hpp"
#include "common/result.hpp"

namespace ov {

// Makes the source element for `device` (a new reference, not yet in a bin), or says why it cannot.
using CameraSourceFn = std::function<Result<GstElementPtr>(const std::string& device)>;

// "v4l2src" reading `device`.
Result<GstElementPtr> v4l2_camera_source(const std::string& device);

// The source the camera pipelines use: `source`'s, or `v4l2_camera_source`'s when `source` is empty.
Result<GstElementPtr> make_camera_source(const CameraSourceFn& source, const std::string& device);

}  // namespace ov
