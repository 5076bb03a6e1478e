#pragma once
// The bus and the end of life of camera, multicam and picture-in-picture pipelines.
// thread: GTK main thread.

#include <gst/gst.h>

#include <functional>
#include <string>

namespace ov {

// One watch on the pipeline's bus: every error is logged as "`prefix`: message"; `on_error`, when given,
// runs afterwards from an idle of the main loop with the pipeline (which may be released by then: compare,
// never dereference).
void watch_video_bus(GstElement* pipeline, std::string prefix, std::function<void(GstElement*)> on_error = {});

// Takes the pipeline: removes its bus watch and sets it to NULL here and now, so the capture device is
// free when this returns.
void stop_video_pipeline_now(GstElement* pipeline);

// Takes the pipeline and releases it on a short-lived thread.
void shutdown_video_pipeline(GstElement* pipeline);

}  // namespace ov
