#pragma once
// The recorder's engine: the pipeline that turns one PulseAudio source into a stereo 192 kbit/s MP3,
// the one bus watch that reads its level, end-of-stream and error messages, the list of sources the
// operator picks from, and the names of the takes.

#include <gst/gst.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/gst_holders.hpp"
#include "common/result.hpp"

namespace ov::captura {

// The latest meter values (0..1). Written by the bus watch, read by the meter tick; both only try
// the lock, so neither ever waits.
struct RecState {
  std::mutex mutex;
  double left = 0;
  double right = 0;
};

// One reading of the level element ("rms", one dB value per channel; a single channel feeds both
// meters). Dropped when the list is empty or the lock is held.
void apply_level_reading(RecState& state, const double* rms_db, std::size_t count);

// pulsesrc → stereo caps → audioconvert → audioresample → level → lamemp3enc (CBR 192) → filesink.
// Not started. An error text starts with the name of the element that could not be made
// ("lamemp3enc: …"), or "add_many: " / "link_many: ".
// When the source goes away PulseAudio moves the stream to another source without a word: from that
// moment the take receives nothing more, and the bus carries an element message named
// `kSourceLostMessage` whose string field "current" names the source it was moved to.
Result<GstElementPtr> build_pipeline(const std::string& source, const std::string& path);

// What the watch hands to the window, on the main loop. Any may be empty.
struct RecEvents {
  std::function<void()> on_eos;
  std::function<void(const std::string&)> on_error;        // GStreamer's error text
  std::function<void(const std::string&)> on_source_lost;  // the source the stream was moved to
};

inline constexpr const char* kSourceLostMessage = "ov-captura-fuente-perdida";

// Installs the bus's only watch on the default main context. Returns the watch's id (0 when the bus
// cannot be had or already has a watch); remove it with `detach_level_watch` before the pipeline is
// released, or the watch keeps the bus alive.
// thread: main loop.
unsigned attach_level_watch(GstElement* pipeline, std::shared_ptr<RecState> state, RecEvents events);
void detach_level_watch(GstElement* pipeline);

struct PulseSource {
  std::string name;
  std::string description;
  bool operator==(const PulseSource&) const = default;
};

// Reads the output of `pactl list sources` (labels in English).
std::vector<PulseSource> parse_pulse_sources(std::string_view text);

// Runs pactl (at most a few seconds) and reads its answer; empty when it cannot run.
// thread: any, blocks; call it off the main loop.
std::vector<PulseSource> list_pulse_sources();

// "Ondivo-rec-2024-03-05-09-07.mp3" in `folder`; when a take of that minute exists already, "-2",
// "-3", … go before ".mp3", so no take ever replaces another.
std::filesystem::path recording_path(const std::filesystem::path& folder, const CivilTime& start);

}  // namespace ov::captura
