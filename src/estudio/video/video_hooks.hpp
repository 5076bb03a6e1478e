#pragma once
// The video output as the decks see it: the deck builder and the program pictures. For now the deck
// builder makes the audio chain only (no picture source comes back) and the picture cells stay empty
// until the window and the video output fill them; every operation skips a picture that does not exist.
// thread: GTK main loop only (the cells are main-thread state).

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
  GdkPaintable* picture = nullptr;  // a new reference, or null when the media has no video
};

// Targets of `build_pipeline_tv`.
inline constexpr int kVideoTargetDeckA = 0;
inline constexpr int kVideoTargetDeckB = 1;
inline constexpr int kVideoTargetComm = 2;

Result<TvPipeline> build_pipeline_tv(std::string_view uri, SharedDsp dsp, int target, double volume);

// Deck B's pictures at opacity 1 and deck A's at 0 when `deck_b_on_air`, the reverse otherwise.
void set_video_deck_active(bool deck_b_on_air);
// Incoming deck's pictures at min(t, 1), outgoing deck's at max(0, 1 - t).
void update_video_opacity(bool incoming_is_b, double t);
// The commercial pictures show `source` at opacity 1, or nothing at opacity 0 when it is null.
void show_comm_video(GdkPaintable* source);

// Stores a deck's new video source (null for none; the cell takes its own reference), shows it on
// that deck's pictures at opacity 0, sets `VIDEO_HAS_CONTENT` when there is one and bumps `VIDEO_VER`.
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
