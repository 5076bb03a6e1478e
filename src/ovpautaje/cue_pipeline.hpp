#pragma once
// The pieces of a playback pipeline that the player and the tools share: the output sink for a device line,
// the decoder-first chain, and the pre-listen chain on the station's cue output (settings line 2).

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/gst_holders.hpp"
#include "common/result.hpp"

namespace ov {

// The output sink for a device line: pulsesink on a named device, autoaudiosink otherwise (and when pulsesink
// is missing). The element comes back floating.
Result<GstElement*> make_output_sink(const std::optional<std::string>& device);

// Builds `chain` (a uridecodebin first, each named for messages) into a new pipeline, links all but the decoder,
// sets the decoder's "uri" and links its first fitting decoded pad to the second element (held weakly).
// Every element is made before this is called; a null one fails the build (and all are dropped).
Result<GstElementPtr> assemble_pipeline(std::string_view uri, std::vector<std::pair<const char*, GstElement*>> chain);

// The pre-listen chain: uridecodebin → audioconvert → audioresample → volume → sink on settings line 2; no
// level, no processor. Comes back in its initial state; the caller plays it.
// thread: any (reads the settings file).
Result<GstElementPtr> build_pipeline_cue(std::string_view uri);

}  // namespace ov
