#pragma once
// Releasing GStreamer pipelines off the main loop: setting a pipeline to NULL can wait on a source that is
// slow to let go, so a short-lived thread of its own does it, and a release that hangs is abandoned.

#include <chrono>
#include <cstddef>

#include "common/gst_holders.hpp"

namespace ov {

// Takes the pipeline away: a short-lived thread of its own sets it to NULL (waiting at most 30 s),
// flushes its bus, removes the bus watch and drops the reference. Returns at once.
// thread: any.
void shutdown_pipeline(SharedElement pipeline);
void shutdown_pipeline(GstElementPtr pipeline);
// The same after `delay_ms` on the release thread (the pipeline plays on meanwhile): a pipeline ramped
// to silence is kept until the silent samples have reached the output, so what was buffered at its
// old level is never cut off.
void shutdown_pipeline(SharedElement pipeline, unsigned delay_ms);

// Shutdown threads still running and not abandoned (tests wait for 0 before counting threads and
// descriptors).
std::size_t shutdowns_in_flight();

// The watchdog's look at the releases: one still running 30 s after it began is abandoned (logged,
// counted, never waited on again; its thread ends on its own if the source ever lets go). Returns how
// many were abandoned now. `now` is injected so the rule can be checked without waiting.
// thread: any.
std::size_t abandon_stuck_releases(std::chrono::steady_clock::time_point now);
// Releases abandoned since the process began.
std::size_t releases_abandoned();

}  // namespace ov
