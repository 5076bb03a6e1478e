#pragma once
// Starting and retiring deck pipelines without the air's loop waiting: the state changes that open a
// source run on a worker thread of their own, and a pipeline that leaves the air is ramped to silence
// and released once the silence has reached the output. Also the small pipeline queries the decks use.

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "common/task.hpp"

namespace ov {

// A local source that has not delivered within this long never will (a stalled mount, a dead disk). A healthy
// file may take seconds to open on a busy machine, and is waited for: it is never dropped for being slow.
inline constexpr std::chrono::milliseconds kSourceLimit{10000};

// A new output takes about this long from PLAYING to being heard: an item that follows one heard out to its end
// is started that much before that end, so that it enters as the other ends instead of after it.
inline constexpr double kOutputStartSecs = 0.06;

// Time for samples ramped to silence to reach the output before the pipeline is released.
inline constexpr unsigned kDrainMs = 300;

// Prerolls `pipeline` and sets it playing at `volume` on a worker thread while the air's loop runs on;
// completes on the air's loop with the outcome in `result` when it plays, fails, or `limit` (plus a
// short margin for a source stuck in its open()) has passed. A pipeline that does not get to play is
// released here (after a give-up, by the worker whenever its source lets go).
// With `play` false it stops once prerolled (paused), for the caller to start it at the right moment.
// How loud a deck's item starts when it would be faded in: an item too short to crossfade (of the
// crossfade rule's "plays to its end" kind) airs whole at its level instead.
struct ShortItemLevel {
  double crossfade_secs = 0;
  double full_volume = 1.0;
  // Written by the start once the item prerolled (read after it completes).
  std::optional<double> duration;
  bool started_full = false;
};
// With `level`, an item found short once prerolled starts at `level->full_volume` rather than `volume`.
Task start_pipeline_off_loop(SharedElement pipeline, double volume, std::chrono::milliseconds limit,
                             std::shared_ptr<Status> result, bool play = true,
                             std::shared_ptr<ShortItemLevel> level = nullptr);
// Start workers still running (a given-up one until its source lets go).
std::size_t start_workers_in_flight();
// Start workers, ramps to silence and releases not yet finished (tests await 0 between cases).
std::size_t engine_work_in_flight();
// Ramps `pipeline` from `from` to silence over 100 ms of its own stream time, then releases it `kDrainMs`
// later; 0 releases it (after the drain time) at once. thread: air.
void ramp_out_and_release(SharedElement pipeline, double from);
// Work of the decks' own that `engine_work_in_flight` counts (a pipeline held until its end, say).
void note_release_work(int delta);

// Loads the plugins a track start needs on a thread of their own, once per process: a first use of a
// decoder would otherwise make the air's loop wait while it builds the next deck's pipeline.
void warm_up_plugins();
// The same loads, on the caller's thread: a plugin's first element loads its library from disk on the thread that
// makes it, the air's otherwise. thread: any but the air's (it blocks on the disk).
void load_plugins();

// Opens the local file `path` (a queue entry about to come) on a thread of its own, for the start that plays it
// to take: a file whose open is slow opens while the item before it airs. Nothing for a stream, a folder or a
// format played through its own source; an entry already opened ahead is not opened again. thread: any.
void open_ahead(const std::string& path);
// Whether `path` was opened ahead and found a regular file (its descriptor still held for the start): the start
// need not look at the path again on its own thread. thread: any; never waits for the disk.
bool opened_ahead_as_file(const std::string& path);
// A pipeline that plays its file from a descriptor reads on from where the descriptor stands, while a file source
// opens its file afresh: a pipeline taken back to READY to play again asks this first. thread: any, the pipeline
// at READY or below.
void rewind_source(GstElement* pipeline);

// Names the file whose header gives the pipeline's exact length; its start worker reads it (off the air's loop).
// thread: air, before the start.
void note_length_file(GstElement* pipeline, std::string path);
// The pipeline's length in seconds: its file's header length once read, else the pipeline's own answer. An
// MP3 without a frame-count header answers an estimate from its first frames' bit rate, seconds off for a
// variable one; the header reader counts its frames. thread: any.
std::optional<double> item_length_secs(GstElement* pipeline);
// Only the header's exact length, once read: what a timed hand-over may trust (never a bit-rate estimate).
std::optional<double> exact_length_secs(GstElement* pipeline);

// Seconds of the pipeline's position or duration, when it answers. thread: any.
std::optional<double> query_secs(GstElement* pipeline, bool duration);
// The furthest position the pipeline's stream reached, as its own position answers (every position read above
// counts, and this reads it once more): the seconds an item played, for its report line, whatever its format's
// header or container says of its length. Nothing while no position was ever known. thread: any.
std::optional<double> played_secs(GstElement* pipeline);
// Whether the deck watch recorded the pipeline's end of stream or an error. thread: air.
bool pipeline_ended(GstElement* pipeline);
// The volume of the pipeline's first "volume" element, or `fallback`.
double pipeline_volume(GstElement* pipeline, double fallback);
// The text of an error message.
std::string message_error_text(GstMessage* msg);

}  // namespace ov
