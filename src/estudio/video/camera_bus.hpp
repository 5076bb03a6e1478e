#pragma once
// The bus and the end of life of camera, multicam and picture-in-picture pipelines.
// thread: GTK main thread.

#include <gst/gst.h>

#include <functional>
#include <string>

#include "estudio/video/video_state.hpp"

namespace ov {

// One watch on the pipeline's bus: every error is logged as "`prefix`: message"; `on_error`, when given,
// runs afterwards from an idle of the main loop with the pipeline (which may be released by then: compare,
// never dereference).
void watch_video_bus(GstElement* pipeline, std::string prefix, std::function<void(GstElement*)> on_error = {});

// Takes the pipeline: removes its bus watch at once and releases it off the main loop. The next
// `start_video_pipeline` of the same record lets the release finish first (2 s at most), so a device is free
// before it is opened again.
void release_video_pipeline(VideoState& video, GstElement* pipeline);

// Starts the pipeline (to PLAYING) off the main loop once the record's releases before it let go of their
// devices. The pipeline stays the caller's; releasing it meanwhile cancels the start.
void start_video_pipeline(VideoState& video, GstElement* pipeline);

}  // namespace ov
