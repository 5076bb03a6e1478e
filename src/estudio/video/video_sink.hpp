#pragma once
// The one way a picture leaves a pipeline here: videoscale → size capsfilter → videoconvert → BGRA capsfilter
// → appsink, in a bin with one "sink" pad, together with the frame paintable that draws what the appsink receives.
// The appsink holds at most 2 buffers and drops the oldest, so a slow main loop loses frames instead of
// stalling the decoder; frames are scaled in the pipeline to the largest size the paintable is drawn at.

#include <gst/gst.h>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "estudio/video/frame_paintable.hpp"

namespace ov {

// A video stream that delivers nothing (no frame, no gap, no end) for this much of its pipeline's running
// time, while its decoder holds a picture it took in and never gave out, is stalled: the output posts an
// error on the pipeline's bus ("la fuente de vídeo dejó de entregar imágenes"). A picture track that only
// ended before the sound is not. Checked on the main loop this often.
inline constexpr GstClockTime kVideoStallLimit = 2 * GST_SECOND;
inline constexpr unsigned kVideoStallCheckMs = 250;

struct VideoSink {
  GstElementPtr bin;  // not floating; add it to a pipeline with gst_bin_add (which takes its own reference)
  FramePaintablePtr paintable;
};

// thread: main loop. The appsink does not make the pipeline wait for its preroll ("async" off): a medium
// whose video never reaches it still plays. Set the first-frame handler on the paintable
// (`frame_paintable_on_first_frame`) to learn when the first picture is shown.
Result<VideoSink> build_video_sink();

// thread: any. The "new-sample" handler of the bin's appsink, `data` being its frame context. Pulls the
// sample, wraps the mapped frame (no copy) and offers it to the paintable; an unreadable frame is dropped
// and the pipeline goes on. Returns GST_FLOW_EOS when no sample can be pulled.
GstFlowReturn on_video_sample(GstElement* appsink, gpointer data);

}  // namespace ov
