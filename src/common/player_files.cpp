#include "common/player_files.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "common/text.hpp"

namespace ov::player_files {

namespace {

double number(std::string_view t) {
  t = trim_unicode(t);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(v) && v > 0 ? v : 0;
}

}  // namespace

double queue_line_seconds(std::string_view line) {
  std::string_view dur;
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
    dur = line.substr(tab + 1);
  } else if (const size_t two = line.rfind("  "); two != std::string_view::npos) {
    dur = line.substr(two + 2);
  } else {
    return 0;
  }
  std::vector<std::string_view> parts;
  while (true) {
    const size_t c = dur.find(':');
    parts.push_back(dur.substr(0, c));
    if (c == std::string_view::npos) break;
    dur.remove_prefix(c + 1);
  }
  if (parts.size() == 2) return number(parts[0]) * 60 + number(parts[1]);
  if (parts.size() == 3) return number(parts[0]) * 3600 + number(parts[1]) * 60 + number(parts[2]);
  return 0;
}

std::string queue_duration(std::uint64_t seconds) { return fmt::format("{:02}:{:02}.000", seconds / 60, seconds % 60); }

std::string played_break_key(const CivilTime& t) {
  return fmt::format("{} {:02}:{:02}", t.date_compact(), t.hour, t.minute);
}

}  // namespace ov::player_files
