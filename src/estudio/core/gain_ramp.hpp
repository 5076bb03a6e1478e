#pragma once
// Gain ramps (crossfades, fades, the short ramp of a pipeline leaving the air) run on the pipeline's own
// stream time: a control source bound to its volume element is read by the streaming thread for every
// buffer it processes, so a ramp of N seconds lasts N seconds of audio however late the air's loop runs.
// thread: any that may touch the pipeline's elements (the air's loop in practice).

#include <gst/gst.h>

#include <optional>
#include <utility>
#include <vector>

namespace ov {

// Ramps the volume elements of `pipeline` from `from` to `to` (each limited to 0..1) over `seconds` of
// its stream time, starting at its current position (0 before it has one). A ramp already bound is
// replaced. False when the pipeline has no volume element. `seconds` ≤ 0 sets `to` at once. With
// `delay` the level holds at `from` for that many seconds of stream time before the ramp begins.
bool ramp_pipeline_volume(GstElement* pipeline, double from, double to, double seconds, double delay = 0);

// The same through several points: each (seconds of stream time from its current position, level), in order;
// the level runs linearly from one to the next and stays at the last. False when the pipeline has no volume
// element or no point is given.
bool ramp_pipeline_volume_through(GstElement* pipeline, const std::vector<std::pair<double, double>>& points);

// Drops a ramp bound to the pipeline's volume elements; the volume stays where the ramp last put it.
void clear_volume_ramp(GstElement* pipeline);

// Where the pipeline's volume element stands in its stream, in seconds (the end of the last buffer it let
// through); nothing before its first buffer or when it has no volume element.
std::optional<double> volume_stream_time(GstElement* pipeline);

// The stream time, in seconds, at which the last ramp of `pipeline` ends; nothing when none is bound.
std::optional<double> volume_ramp_end(GstElement* pipeline);

// A ramp bound to the pipeline's volume that still rises where its stream stands: the level it rises to and the
// seconds of stream time it has left to get there. Nothing when no ramp is bound, it ended, or it falls.
struct VolumeRise {
  double to = 0;
  double seconds_left = 0;
};
std::optional<VolumeRise> volume_rise_left(GstElement* pipeline);

}  // namespace ov
