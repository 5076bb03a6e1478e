#pragma once
// The player's 17-line positional settings file `tmp/ovtv.config` and the two volume files
// `tmp/upvol` and `tmp/downvol`. Nothing is cached: every user reads the file again, so an edit
// takes effect at its next read. Other programs read single lines of the same file.
// thread: any (no shared state); the player calls these on the main loop.

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"

namespace ov {

// One field per line of the file, in file order. The defaults are what a missing or unusable
// line reads as.
struct OndivoConfig {
  std::optional<std::string> audio_main;   // 1: PulseAudio sink of the main output; none = automatic
  std::optional<std::string> audio_cue;    // 2: sink of the cue output
  std::string medio_name = "Ondivo";       // 3: station name in the window header
  double crossfade = 3.0;                  // 4: seconds; may be negative, inf or nan (see saturating_count)
  bool pisador_on = false;                 // 5
  std::string pisador_dir;                 // 6
  uint32_t pisador_every = 1;              // 7: tracks between sweepers, never 0
  std::vector<std::string> pisador_excl;   // 8: folder list
  double silence = 5.0;                    // 9: seconds; 0 switches the watchdog off
  std::vector<std::string> nacionales;     // 10: folder list
  std::vector<std::string> intercultural;  // 11: folder list
  uint16_t client_port = 7777;             // 12
  std::string client_token;                // 13: empty = no authentication
  bool relay = false;                      // 14
  std::string relay_id;                    // 15: eight digits when valid
  uint32_t no_repeat = 3;                  // 16: days, never 0
  std::optional<std::string> language;     // 17: "es", "en", "pt"; none = automatic

  bool operator==(const OndivoConfig&) const = default;
};

// ~/.ovtv/data/tmp/ovtv.config; an error when no home folder is known.
Result<std::filesystem::path> ondivo_config_path();

// Reads the settings file, or says why the file is refused: one that exists but cannot be read, is not UTF-8 or
// holds a NUL byte (the line is named) is an error naming the file. A missing file (or no home folder) gives every
// default; one bad line gives only its own field's default. A leading UTF-8 byte-order mark is dropped. Only the
// first 64 KiB are read; a line that does not end within them is a bad line.
Result<OndivoConfig> read_ondivo_config_checked();

// The same for the air, which must go on: a refused file gives every default.
OndivoConfig read_ondivo_config();

// The settings as last read, for a caller that asks several times a second: the file is read again only
// when its identity, size or modification or change time moved (a rewrite, an atomic replacement, a
// removal), and on every call for `settle` after such a change; otherwise `get` costs one stat.
class OndivoConfigCache {
 public:
  // `settle`: how long after a change the file is still read on every call (tests pass 0).
  explicit OndivoConfigCache(std::chrono::nanoseconds settle = std::chrono::seconds(1)) : settle_(settle) {}
  const OndivoConfig& get();

 private:
  struct Stamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::chrono::nanoseconds settle_;
  std::optional<Stamp> stamp_;
  OndivoConfig config_;
};

// Whether a save may replace a settings file that the reader refuses.
enum class RefusedConfig {
  Keep,     // the file stays byte for byte and the save is an error that says why
  Replace,  // the operator chose to replace it
};

// Rewrites the whole file atomically with mode 0600 (it holds the server token). Each text value
// is stored trimmed as the reader trims it, so what is written is what reads back. The folder is
// not created. A failure is printed on standard error as "Error guardando ovtv.config: …" and
// also returned; the old file is then untouched. A text that would break the line format (a line
// break anywhere, a double quote inside a folder-list item, bytes that are not UTF-8) is refused.
// An existing file that `read_ondivo_config_checked` refuses holds settings this program could not
// read, so it is written over only with `RefusedConfig::Replace`.
Status write_ondivo_config(const OndivoConfig& config, RefusedConfig refused = RefusedConfig::Keep);

// Why a save keeps a refused settings file: the reader's `reason`, and that nothing is written over it.
std::string kept_config_message(std::string_view reason);

// (line 1, line 2): main and cue output devices, read fresh from the file on every call.
std::pair<std::optional<std::string>, std::optional<std::string>> read_device_config();

// Each item between double quotes, joined with ";" (no escaping); an empty list gives "".
std::string fmt_path_list(const std::vector<std::string>& items);

// The decimal-number rule of the settings file: optional sign, digits with an optional point and
// fraction, optional exponent, or inf / infinity / nan in any case. Locale-independent.
std::optional<double> parse_decimal(std::string_view text);

// The number held in the file (trimmed, read by `parse_decimal`), or 100.0 when the file is
// missing, unreadable or holds no number. Not clamped.
double read_f64_from_file(const std::filesystem::path& path);

// ~/.ovtv/data/tmp/upvol and ~/.ovtv/data/tmp/downvol (main and duck volume, percent).
Result<std::filesystem::path> upvol_path();
Result<std::filesystem::path> downvol_path();

// Converts a number of seconds or steps into a count without undefined behaviour: truncated
// towards zero, nan gives 0, values beyond the type's range give its minimum or maximum.
// Settings values (crossfade, silence) may hold inf, nan or negatives.
template <std::integral T>
inline T saturating_count(double value) {
  if (std::isnan(value)) return 0;
  // Compare in double against the first value out of range: max()+1 is a power of two, so exact.
  constexpr double upper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
  if (value >= upper) return std::numeric_limits<T>::max();
  if (value <= lower) return std::numeric_limits<T>::min();
  return static_cast<T>(value);
}

}  // namespace ov
