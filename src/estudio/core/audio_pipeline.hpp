#pragma once
// Every sound of the player goes through a pipeline built here (or by the deck builder of the video
// output, which uses the same audio chain): uridecodebin → audioconvert → audioresample → volume →
// level → capsfilter (F32LE, 48 kHz, 2 channels, interleaved; the processor probe on its src pad) →
// audioconvert → audioresample → output sink. Its streaming threads run ahead of ordinary work where the system
// allows it (see output_priority.hpp). Pipelines are released off the air's loop, and level
// readings reach the meters through a bus watch (decks) or a synchronous handler (one-shot pipeline).

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gst_holders.hpp"
#include "common/pipeline_release.hpp"  // shutdown_pipeline
#include "common/result.hpp"
#include "common/vu_leds.hpp"  // meter_from_db
#include "estudio/core/app_state.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "ovpautaje/cue_pipeline.hpp"  // build_pipeline_cue

namespace ov {

// thread: air (all builders). The pipeline comes back in its initial state; the caller plays it. Nothing is
// read from disk: the output is `main_output_device()` — pulsesink on it when set (autoaudiosink when pulsesink
// is missing), else autoaudiosink — and a `dsp` left null makes the pipeline its own processor from the master
// processor's settings.
Result<GstElementPtr> build_pipeline(std::string_view uri, SharedDsp dsp, double volume);

// The main output (settings line 1) the builders use: what the air last read from the settings file, handed
// over by `set_main_output_device`. Until one is handed over for the settings file of the home in use, it is read
// from the file (a test, or the player's first moments). thread: any; once handed over, never waits on a disk.
std::optional<std::string> main_output_device();
// thread: any. The air's settings reader hands over line 1 as it read it, off the state's lock.
void set_main_output_device(std::optional<std::string> device);

// Keeps a stream of silence open on the main output `device` (the builder calls it; a new device replaces the
// stream, and one lost, or released as the player's end releases every pipeline, is opened again at the next
// call). A sink with nothing on it runs at its largest latency: a null sink, or any sink whose monitor an encoder
// reads, renders up to two seconds ahead, and an item that starts on it is heard that much late. A station's output
// always has something on it. thread: air.
void keep_output_open(const std::optional<std::string>& device);

// The first element of `pipeline` made by `factory`, among its own children (or every element inside it, with
// `recurse`), with a reference; null when none.
GstElement* element_made_by(GstElement* pipeline, const char* factory, bool recurse = false);

// What the stream that keeps the main output open found of `device`: whether it plays there, or the sound server
// lacks it (or is gone). Unknown while it connects, when it keeps another device, or when it did not tell within
// `wait`, which is waited only once per stream. thread: any but the air's loop (it may wait).
enum class OutputVerdict { Unknown, Plays, Missing };
OutputVerdict main_output_verdict(const std::string& device, std::chrono::milliseconds wait);

// For a pipeline not yet started: when its output is a device the sound server lacks, as `main_output_verdict`
// finds, it plays through the automatic output instead, so that a wrong or unplugged output device in the
// settings takes nothing off the air. thread: a start worker.
void use_automatic_output_if_missing(GstElement* pipeline, std::chrono::milliseconds wait);

// For a pipeline that was held prerolled and is about to play: its sinks write samples as they arrive
// instead of placing them by the clock. On PulseAudio a pipeline held paused for N seconds otherwise
// starts N seconds late, as the clock ran on while it waited.
void play_on_arrival(GstElement* pipeline);

// Seconds of sound a pipeline that plays its samples as they come (see `play_on_arrival`) holds ahead of
// what is heard; such a pipeline answers what it processed as its position. Nothing for one placed by the
// clock, whose position is what is heard.
std::optional<double> output_delay_secs(GstElement* pipeline);

// The pipeline a message came from: the top of its source's parents, with a reference of its own; null when that
// top is not a pipeline. thread: any (a bus handler's).
GstElement* message_pipeline(GstMessage* msg);

// Whether every output of the pipeline is a sound output: nothing in it (a picture) keeps step with the clock.
bool plays_sound_only(GstElement* pipeline);

// Runs `start` with the pipeline `delay_secs` from now, timed by the system clock on GStreamer's clock
// thread, not by the air's loop, which runs seconds late on a busy machine. `start` decides there whether the
// pipeline is still wanted and plays it with `play_held` (it runs on that thread). thread: any.
void play_after(SharedElement pipeline, double delay_secs, std::function<void(GstElement*)> start);
// How late the last `play_after` start was done, in seconds from its due time (one later than 50 ms is logged).
// thread: any.
double last_held_start_lateness_secs();
// Starts the clock thread that `play_after` times its starts on. It runs for the rest of the process;
// started by the first timed start instead, it would make that start late. thread: any.
void start_play_clock();
// Plays a pipeline that was held prerolled: `play_on_arrival`, then PLAYING.
void play_held(GstElement* pipeline);

// Limits `volume` to 0..1 and sets it on every direct child made by the "volume" factory.
void set_pipeline_volume(GstElement* pipeline, double volume);

// The deck handler: one main-loop watch on the pipeline's bus, its only reader. It feeds the meters
// from level messages and records end of stream and errors for the pipeline (see `watched_pipeline_end`)
// and, while the pipeline sits in a deck slot, in that deck's `DeckBusRecord`. Nothing is installed
// when the pipeline has no bus or its bus already has a watch.
void attach_level_watch(GstElement* pipeline, const SharedAppState& state);

// The one-shot handler: level messages are read on the streaming thread that posts them (only trying
// the meters' lock); every message still reaches the bus queue for the one-shot players to pop.
void attach_level_watch_comm(GstElement* pipeline, const SharedAppState& state);

// What the watch of `attach_level_watch` saw. thread: air.
struct PipelineEnd {
  bool ended = false;
  std::optional<std::string> error;
};
// Null when the pipeline has no such watch (then its bus may be popped by its one reader).
const PipelineEnd* watched_pipeline_end(GstElement* pipeline);

// The numbers of `field` in the text form of a level structure ("rms=(double){ -20.5, -21 }").
std::vector<double> parse_level_field(std::string_view text, std::string_view field);

// The common steps of both handlers once a reading is in hand: meters (unless `vu_on` is off), raw
// levels and `last_level_at`. `count` is the number of channel readings (1 = mono: right = left).
void apply_level_reading(MeterRecord& meters, const double* rms_db, std::size_t count);

}  // namespace ov
