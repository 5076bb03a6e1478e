#pragma once
// The video output as the decks see it: the deck builder and the program pictures. Every picture cell
// may be empty (the projection window closed, no window yet); every operation skips a missing picture.
// thread: GTK main loop only (the cells are main-thread state), unless a function says otherwise.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <string_view>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "estudio/processor/processor_hooks.hpp"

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
// `VIDEO_HAS_CONTENT` and bumps `VIDEO_VER`. When the video output cannot be built the medium plays its
// sound only. Errors of the sound chain fail the build.
Result<TvPipeline> build_pipeline_tv(std::string_view uri, SharedDsp dsp, int target, double volume);

// Plugs the video output into the deck engine: each deck's pipeline is built with its picture branch and
// its pictures follow the crossfades (see core/deck_video.hpp). The window that shows them calls it.
void plug_video_into_decks();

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
void set_video_deck_active(bool deck_b_on_air);
// Incoming deck's pictures at min(t, 1), outgoing deck's at max(0, 1 - t).
void update_video_opacity(bool incoming_is_b, double t);
// The commercial pictures show `source` at opacity 1, or nothing at opacity 0 when it is null.
void show_comm_video(GdkPaintable* source);

// Stores a deck's new video source (null for none; the cell takes its own reference), shows it on
// that deck's pictures at opacity 0 and bumps `VIDEO_VER`. A source alone does not reveal the video
// area (an audio-only track has one too): its first frame does.
void store_deck_video(bool deck_b, GdkPaintable* source);

// Main-thread cells. Pictures are owned by their windows; the cells only point at them.
extern GdkPaintable* VIDEO_PAINTABLE_A;
extern GdkPaintable* VIDEO_PAINTABLE_B;
extern GtkPicture* VIDEO_PIC_A;
extern GtkPicture* VIDEO_PIC_B;
extern GtkPicture* PROJ_PIC_A;
extern GtkPicture* PROJ_PIC_B;
extern GtkPicture* COMM_PIC_MAIN;
extern GtkPicture* COMM_PIC_PROJ;
extern std::uint64_t VIDEO_VER;
extern bool VIDEO_HAS_CONTENT;

}  // namespace ov
