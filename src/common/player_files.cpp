/*
 * Cuts a queue line into path and duration, and turns seconds back into text. Both line readers
 * look for the same divider, a TAB first and the last pair of spaces otherwise, so they agree on
 * where the path ends. No state is kept, and a returned path is a view into the caller's line,
 * which must outlive it.
 */
#include "common/player_files.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "common/decimal.hpp"
#include "common/text.hpp"

namespace ov::player_files {

double parse_duration_str(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  std::array<double, 3> parts{};
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t colon = trimmed.find(':', start);
    const std::string_view part = trimmed.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // Parts past the third are dropped but still counted, so "1:2:3:4" ends with a count of 4 and
    // reads as 0, not as its first three parts.
    if (count < parts.size()) parts[count] = decimal_from_text(part).value_or(0);
    ++count;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  double total = 0;
  if (count == 3) total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (count == 2) total = parts[0] * 60 + parts[1];
  // Huge fields can overflow to infinity, which no later step can turn into seconds safely.
  return std::isfinite(total) ? total : 0;
}

double queue_line_seconds(std::string_view line) {
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos)
    return parse_duration_str(line.substr(tab + 1));
  if (const size_t two = line.rfind("  "); two != std::string_view::npos)
    return parse_duration_str(line.substr(two + 2));
  return 0;
}

std::string_view queue_line_path(std::string_view line) {
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) return trim_unicode(line.substr(0, tab));
  if (const size_t two = line.rfind("  "); two != std::string_view::npos) return trim_unicode(line.substr(0, two));
  return {};
}

std::string format_queue_duration(double seconds) {
  std::uint64_t s = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast.
  if (std::isnan(seconds) || seconds <= 0) {
    s = 0;
  } else if (seconds >= 18446744073709551616.0) {  // 2^64
    s = std::numeric_limits<std::uint64_t>::max();
  } else {
    s = static_cast<std::uint64_t>(seconds);
  }
  // 3599 gives "59:59" and 3600 gives "01:00:00".
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

// Minutes never fold into hours: 3725 gives "62:05.000".
std::string queue_duration(std::uint64_t seconds) { return fmt::format("{:02}:{:02}.000", seconds / 60, seconds % 60); }

std::string played_break_key(const CivilTime& t) {
  return fmt::format("{} {:02}:{:02}", t.date_compact(), t.hour, t.minute);
}

}  // namespace ov::player_files
