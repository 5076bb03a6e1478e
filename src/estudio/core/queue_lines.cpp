#include "estudio/core/queue_lines.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "common/home.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {
namespace fs = std::filesystem;
using line_text::debug_quoted;

fs::path queue_file_path(const fs::path& home) { return tmp_folder(home) / "playlist4"; }

Status check_line_path(std::string_view path) {
  // A NUL would cut the path short wherever it reaches the system: another file than the one named.
  if (line_text::breaks_line(path) || path.find('\0') != std::string_view::npos) {
    return make_error("ruta con salto de línea, tabulador o NUL: " + debug_quoted(path));
  }
  return {};
}

std::string format_queue_duration(double seconds) {
  std::uint64_t s = 0;
  if (std::isnan(seconds) || seconds <= 0) {
    s = 0;
  } else if (seconds >= 18446744073709551616.0) {  // 2^64
    s = std::numeric_limits<std::uint64_t>::max();
  } else {
    s = static_cast<std::uint64_t>(seconds);
  }
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

Result<std::string> format_queue_line(const Track& track) {
  const std::string path = sanitize_path(track.path);
  if (auto ok = check_line_path(path); !ok) return make_error(ok.error());
  return path + "\t" + format_queue_duration(track.duration) + "\n";
}

std::optional<Track> parse_queue_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim_unicode(line).empty()) return std::nullopt;
  std::string_view path_text;
  std::string_view duration_text;
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
    path_text = trim_unicode(line.substr(0, tab));
    duration_text = trim_unicode(line.substr(tab + 1));
  } else if (const size_t spaces = line.rfind("  "); spaces != std::string_view::npos) {
    path_text = trim_unicode(line.substr(0, spaces));
    duration_text = trim_unicode(line.substr(spaces + 2));
  } else {
    return std::nullopt;
  }
  // A legacy line that begins with two spaces names nothing; skipped like an empty TAB-form path.
  if (path_text.empty()) return std::nullopt;
  Track track;
  track.path = sanitize_path(path_text);
  track.duration = parse_duration_str(duration_text);
  track.title = line_text::file_stem(track.path);
  if (track.title.empty()) track.title = track.path;
  return track;
}

std::vector<Track> load_playlist(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    log().warn("No se pudo leer playlist {}: {}", path.string(), line_text::error_reason(text.error(), path.string()));
    return {};
  }
  std::vector<Track> queue;
  for (const auto line : line_text::split_lines(*text)) {
    if (auto track = parse_queue_line(line)) queue.push_back(std::move(*track));
  }
  return queue;
}

Status save_playlist_to_file(const std::vector<Track>& queue, const fs::path& path) {
  std::string content;
  for (const auto& track : queue) {
    auto line = format_queue_line(track);
    if (!line) {
      log().warn("save_playlist_to_file: entrada descartada, {}", line.error());
      continue;
    }
    content += *line;
  }
  // Under the queue's lock; what the player could not read (not UTF-8, no access, a link loop) may still be
  // another program's queue and is left as it is.
  auto written = edit_shared_file(path, [&content](std::optional<std::string>& text) -> Result<bool> {
    text = std::move(content);
    return true;
  });
  if (!written)
    log().warn("save_playlist_to_file: no se reescribe {}: {}", debug_quoted(path.string()), written.error());
  return written;
}

}  // namespace ov
