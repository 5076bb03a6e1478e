#pragma once
// What the recorder's tests play and measure: a stereo 1 kHz tone at volume 0.5 into the rig's cue sink,
// and what ffprobe and ffmpeg say of a recorded file.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/decimal.hpp"
#include "common/process.hpp"

namespace ovtest::captura {

class Tono {
 public:
  Tono() {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(
        "audiotestsrc wave=sine freq=1000 volume=0.5 is-live=true ! audio/x-raw,channels=2,rate=44100 ! "
        "pulsesink device=ov_cue",
        &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    // Wait until it really plays, so the first take's first second is not silence.
    if (pipeline_ != nullptr) gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND);
  }
  ~Tono() {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  Tono(const Tono&) = delete;
  Tono& operator=(const Tono&) = delete;

 private:
  GstElement* pipeline_ = nullptr;
};

struct Sondeo {
  std::string codec;
  std::string channels;
  std::string sample_rate;
  std::string bit_rate;
  double duration = 0;
};

// "key=value" lines of ffprobe for the audio stream and the container.
inline Sondeo sondear(const std::filesystem::path& file) {
  auto r = ov::run_capture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_name,channels,sample_rate,bit_rate:format=duration", "-of",
                            "default=noprint_wrappers=1", file.string()});
  Sondeo s;
  if (!r.ok()) return s;
  std::size_t pos = 0;
  const std::string& out = r->out;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "codec_name") s.codec = v;
      if (k == "channels") s.channels = v;
      if (k == "sample_rate") s.sample_rate = v;
      if (k == "bit_rate") s.bit_rate = v;
      if (k == "duration") s.duration = ov::decimal_from_text(v).value_or(0);
    }
    pos = end + 1;
  }
  return s;
}

// Mean volume in dB from ffmpeg's volumedetect (ffmpeg reports on standard error).
inline std::optional<double> volumen_medio(const std::filesystem::path& file) {
  auto r = ov::run_capture(
      {"sh", "-c", "exec ffmpeg -nostdin -hide_banner -i \"$1\" -af volumedetect -f null - 2>&1", "sh", file.string()});
  if (!r.ok()) return std::nullopt;
  const auto at = r->out.find("mean_volume: ");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + 13;
  const auto end = r->out.find(' ', start);
  return ov::decimal_from_text(r->out.substr(start, end - start));
}

// Whatever ffmpeg says when it decodes the whole file ("" for a clean file).
inline std::string errores_de_decodificacion(const std::filesystem::path& file) {
  auto r = ov::run_capture({"sh", "-c", "exec ffmpeg -nostdin -v error -i \"$1\" -f null - 2>&1", "sh", file.string()});
  return r.ok() ? r->out : "ffmpeg did not run";
}

}  // namespace ovtest::captura
