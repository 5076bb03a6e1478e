#pragma once
// The video output as the decks see it: the deck builder and the program pictures, whose cells are in the
// video record (video_state.hpp). Every picture cell may be empty (the projection window closed, no window
// yet); every operation skips a missing picture.
// thread: GTK main loop only (the record is main-thread state), unless a function says otherwise.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// What the deck builder gives back: the pipeline (not started) and its picture source, if any.
struct TvPipeline {
  GstElementPtr pipeline;
  GdkPaintable* picture = nullptr;  // a new reference; null only when the video output could not be built
};

// Targets of `build_pipeline_tv`.
inline constexpr int kVideoTargetDeckA = 0;
inline constexpr int kVideoTargetDeckB = 1;
inline constexpr int kVideoTargetComm = 2;

// The deck chain of the player's audio pipelines plus a video output (see video_sink.hpp) for targets 0,
// 1 and 2. The source comes back at once, blank until the first frame; that first frame sets
// `video_has_content` and bumps `video_ver` of `video`, when the record is still there. When the video
// output cannot be built the medium plays its sound only. Errors of the sound chain fail the build.
Result<TvPipeline> build_pipeline_tv(std::weak_ptr<VideoState> video, std::string_view uri, SharedDsp dsp, int target,
                                     double volume);

// Plugs the video output into the deck engine: each deck's pipeline is built with its picture branch and
// its pictures (those of `video`) follow the crossfades (see core/deck_video.hpp). The window that shows
// them calls it. The engine holds the record weakly: once it is gone, decks still play, without pictures.
void plug_video_into_decks(VideoState& video);

// Whether GStreamer offers "gtk4paintablesink" here; computed once. thread: any.
// (Not used for playback: frames always take the appsink path, whose scaling this player relies on.)
bool gtk4_sink_disponible();

// Where a decoded pad goes, by the name of its caps' first structure; caps without one count as sound.
enum class DecodedPadKind { kAudio, kVideo, kNone };
DecodedPadKind decoded_pad_kind(const GstCaps* caps);

// The decoder's "pad-added" handler: links the first sound and the first video stream (a sink pad that is
// already linked is skipped), `data` being the pair of weak references it was connected with.
// thread: streaming.
void link_decoded_pad(GstElement* decoder, GstPad* pad, gpointer data);

// Deck B's pictures at opacity 1 and deck A's at 0 when `deck_b_on_air`, the reverse otherwise.
void set_video_deck_active(VideoState& video, bool deck_b_on_air);
// Incoming deck's pictures at min(t, 1), outgoing deck's at max(0, 1 - t).
void update_video_opacity(VideoState& video, bool incoming_is_b, double t);
// The commercial pictures show `source` at opacity 1, or nothing at opacity 0 when it is null.
void show_comm_video(VideoState& video, GdkPaintable* source);

// Stores a deck's new video source (null for none; the cell takes its own reference), shows it on
// that deck's pictures at opacity 0 and bumps `video_ver`. A source alone does not reveal the video
// area (an audio-only track has one too): its first frame does.
void store_deck_video(VideoState& video, bool deck_b, GdkPaintable* source);

}  // namespace ov
