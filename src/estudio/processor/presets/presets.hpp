#pragma once
// Named sets of the processor's sound settings: six built in, and the user's own, one JSON file per
// preset in `$XDG_CONFIG_HOME/ondivo/presets` (or `~/.config/ondivo/presets`).
// thread: main (the window); nothing here touches the audio.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/processor/processor_config.hpp"

namespace ov {

// Everything of `ProcessorConfig` but the on/off state, the sample rate and the preset name.
struct Preset : SoundSettings {
  std::string name;

  bool operator==(const Preset&) const = default;

  // The sound settings of `cfg` under `name`.
  static Preset from_config(std::string name, const ProcessorConfig& cfg);
  // Copies the sound settings into `cfg` ("enabled", "sample_rate" and "last_preset" stay).
  void apply_to(ProcessorConfig& cfg) const;

  // Writes the preset as a user preset file (atomically), creating the folder. An empty name is
  // refused. A file of the same stem that holds another preset's name is kept: the preset goes to
  // the first free `stem-2.json`, `stem-3.json`, …; a file holding this name is replaced. Errors carry
  // the system's message.
  Status save() const;
};

// The file's text for a preset: the settings file's layout, "name" first.
std::string preset_text(const Preset& p);
// A preset file's text; every key is required (a record may also be an array in key order).
Result<Preset> parse_preset(std::string_view text);

// A file name stem for a preset name: ASCII letters, digits and "-" stay, other ASCII becomes "_", a
// non-ASCII character stays only when it is a Unicode letter or digit (look-alike slashes, bidi and
// other controls become "_"), one output character for each input character.
std::string sanitize_preset_name(std::string_view name);

namespace presets {

// The user preset folder (nothing is created).
std::filesystem::path presets_dir();

// ROCK, BLUE, CLASIC, VOICE, HARD BASS, STRONG.
const std::vector<Preset>& builtin_presets();

// The six built-ins, then the user presets sorted by the bytes of their names (equal names in folder
// order). Only regular files of at most 1 MiB named "*.json" are read; whatever cannot be read or
// parsed is skipped.
std::vector<Preset> all_presets();

}  // namespace presets

}  // namespace ov
