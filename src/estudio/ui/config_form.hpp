#pragma once
// What the configuration dialog does that needs no display: the device list from `pactl`, the
// mapping between list positions and stored devices, the relay identifier, the backup file name,
// the volume files and saving the whole form. The dialog's widgets only read and show these values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovpautaje/settings.hpp"

namespace ov {

// First entry of every device list: the automatic output device.
inline constexpr std::string_view kAutoSink = "(auto)";

// "(auto)", then the second field of each line of `pactl list short sinks` that has at least two
// fields, in output order. Invalid UTF-8 is replaced; CR before LF is dropped.
std::vector<std::string> parse_pactl_sinks(std::string_view pactl_output);

// Runs `pactl list short sinks` with a time limit. A missing, failing to start or hanging `pactl`
// gives "(auto)" alone and one warn line.
// thread: any; blocks up to `timeout`, so never call it on the main loop.
std::vector<std::string> read_sink_list(std::chrono::milliseconds timeout);

// The default output device named by `pactl info` ("Default Sink: <name>"); none when it names none.
std::optional<std::string> parse_pactl_default_sink(std::string_view pactl_info_output);

// Runs `pactl info` with a time limit: the device an automatic output plays on. None when `pactl` is
// missing, fails, hangs or names no default.
// thread: any; blocks up to `timeout`, so never call it on the main loop.
std::optional<std::string> read_default_sink(std::chrono::milliseconds timeout);

// Whether the cue output plays on the same device as the main output, an automatic output ("(auto)",
// none) being the default device. Two automatic outputs are the same device even when the default is
// unknown; otherwise an unknown default never counts as the same.
bool cue_shares_main_output(const std::optional<std::string>& main, const std::optional<std::string>& cue,
                            const std::optional<std::string>& default_sink);

// Position of the first entry equal to `device`; 0 ("(auto)") when absent or not listed.
unsigned sink_position(const std::vector<std::string>& sinks, const std::optional<std::string>& device);

// The device stored for a chosen position: none (automatic) outside the list, for "(auto)" or for
// an empty entry.
std::optional<std::string> sink_at(const std::vector<std::string>& sinks, unsigned position);

// The text without any CR or LF: an entry's text must stay on its own line of the settings file.
std::string strip_line_breaks(std::string_view text);

// `n` modulo 100000000 in decimal, zero-padded to exactly eight digits.
std::string format_relay_id(uint64_t n);

// Eight uniformly random digits from the system's random source.
std::string random_relay_id();

// The chosen backup file name with its extension set to "zip" (lower case) when it is anything
// else: "x" → "x.zip", "x.ZIP" → "x.zip", "x.tar" → "x.zip".
std::filesystem::path backup_archive_path(const std::filesystem::path& chosen);

// "ondivo-backup-YYYYmmdd-HHMM.zip" for a local time.
std::string default_backup_name(const std::tm& local);

// A volume read from its file, brought into 0..100 (not-a-number gives 100, like a missing file).
double clamp_percent(double value);

// The text of a volume file: the value cut toward zero to a whole number, negative as 0, at most
// 4294967295, with no line end.
std::string volume_text(double value);

// The count text of a folder-list row: `cfg.folders_n` with "{n}" replaced.
std::string folders_count_text(size_t n);

// A folder path that can go into a folder-list line of the settings file (no double quote, no line
// break).
bool folder_item_ok(std::string_view path);

// Appends `path` unless an equal entry (byte for byte) is already listed; false when it was.
bool add_folder(std::vector<std::string>& list, const std::string& path);

// Identifier of the language row's entry for a stored language: "es", "en", "pt", or "auto" for
// none or any other value.
std::string language_id(const std::optional<std::string>& language);

// The stored language of a row identifier: none for "auto" (and for no choice).
std::optional<std::string> language_from_id(std::string_view id);

// Everything the dialog's controls hold at the moment of saving.
struct ConfigForm {
  OndivoConfig config;  // texts exactly as typed
  double upvol = 100;
  double downvol = 100;
  // When loaded: why the settings file was refused (the form then holds the defaults).
  std::optional<std::string> refused;
};

struct SaveOutcome {
  enum class Kind { kSaved, kTokenMissing, kWriteFailed, kFileRefused };
  Kind kind = Kind::kSaved;
  std::string error;              // the writer's message when kWriteFailed, why when kFileRefused
  bool language_changed = false;  // when kSaved: the stored language differs from the old one
};

// Saves the form: line breaks are stripped from every text, the relay needs a token that is not
// blank, then the settings file and both volume files are written. A refusal or a failure leaves
// the settings file as it was (the volume files are written only after it). A settings file that the
// reader refuses is kept byte for byte (kFileRefused) unless `refused` says to replace it.
// thread: main loop (the files are small).
SaveOutcome save_config_form(ConfigForm form, RefusedConfig refused = RefusedConfig::Keep);

// The values the dialog shows when it opens (and after a restore): the settings file and both
// volume files (limited to 0..100).
ConfigForm load_config_form();

}  // namespace ov
