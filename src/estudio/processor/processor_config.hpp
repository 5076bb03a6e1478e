#pragma once
// The audio processor's settings and their file `processor.json` in the data folder.
// Reading is forgiving (any fault gives the complete defaults and leaves the file alone); writing is
// exact (a fixed layout whose floats read back to the same bits) and atomic.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// One band's compressor and clipper. The expander fields are kept and written but do not act.
struct BandConfig {
  bool enabled = true;
  float threshold_db = -18.0f;
  float ratio = 3.0f;
  float attack_ms = 10.0f;
  float release_ms = 150.0f;
  float makeup_db = 3.0f;
  bool clip_enable = true;
  float clip_level_db = -0.5f;
  bool exp_enable = false;
  float exp_threshold = -60.0f;
  float exp_ratio = 2.0f;

  bool operator==(const BandConfig&) const = default;
};

inline constexpr std::size_t kMaxBands = 6;
inline constexpr std::size_t kMaxSplits = kMaxBands - 1;

// The processor's sound, each parameter with its default, written once: the settings file, the presets and the
// engine's own copy are this record and what each adds to it. Values as stored: nothing is limited here; the
// engine limits what it runs with.
struct SoundSettings {
  std::uint64_t num_bands = 5;
  std::array<float, kMaxSplits> crossover_freqs{120.0f, 400.0f, 2000.0f, 6000.0f, 12000.0f};
  float input_gain_db = 0.0f;
  float output_gain_db = 0.0f;
  float limiter_threshold = -0.3f;
  std::array<BandConfig, kMaxBands> bands{};

  bool operator==(const SoundSettings&) const = default;
};

// The sound with the on/off state and the rate, as a fixed-size value (no text), so a streaming thread can
// copy it without allocating.
struct DspParams : SoundSettings {
  bool enabled = false;
  std::uint32_t sample_rate = 48000;

  bool operator==(const DspParams&) const = default;
};

// What the settings file holds: the engine's settings and the name of the preset last applied.
struct ProcessorConfig : DspParams {
  std::string last_preset{};

  bool operator==(const ProcessorConfig&) const = default;

  // `~/.ovtv/data/processor.json`; with no home known, the same path under the working folder.
  static std::filesystem::path config_path();

  // The saved settings, or the complete defaults (with a warn line) when the file is missing, not a
  // regular file of at most 1 MiB, or does not read as settings. The file is never touched.
  static ProcessorConfig cargar();

  // Writes the settings, creating the folder. A file that failed to load is first kept as
  // `processor.json.bak`. A failure is logged as an error and returned; memory is unaffected.
  Status guardar() const;
};

// The file's text for these settings (the exact layout `guardar` writes).
std::string processor_config_text(const ProcessorConfig& cfg);

// Parses a file's text; an error names the first fault found.
Result<ProcessorConfig> parse_processor_config(std::string_view text);

}  // namespace ov
