#pragma once
// The picture end of every camera, multicam and picture-in-picture pipeline: the frames of `upstream`
// become a paintable that the windows' pictures can show.
// thread: GTK main thread.

#include <gdk/gdk.h>
#include <gst/gst.h>

#include "common/result.hpp"

namespace ov {

// Adds the frame sink chain to `pipeline` after `upstream` (already in the pipeline) and links it.
// Returns a new reference to the paintable that shows its frames.
Result<GdkPaintable*> attach_camera_output(GstElement* pipeline, GstElement* upstream);

}  // namespace ov
