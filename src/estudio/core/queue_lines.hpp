#pragma once
// The line format of the queue file `tmp/playlist4`: the one reader and writer of its lines, used by the
// deck engine (a started entry's line leaves the file) and by everything above it.
// thread: any (the file calls block on the file).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/core/track.hpp"

namespace ov {

// `<home>/.ovtv/data/tmp/playlist4`.
std::filesystem::path queue_file_path(const std::filesystem::path& home);

// A path or URL that would split a line of the queue, a playlist file or a list (line feed,
// carriage return or TAB), or that holds a NUL, is refused with an error naming it.
Status check_line_path(std::string_view path);

// Whole seconds of `seconds` (truncated; negative or NaN is 0) as "MM:SS" below an hour, else "HH:MM:SS".
std::string format_queue_duration(double seconds);

// The writer's line: sanitized path, TAB, duration, line feed. Refused when the path breaks the line.
Result<std::string> format_queue_line(const Track& track);

// The reader's grammar of a queue line (TAB form, legacy two-space form); nothing for a skipped line.
std::optional<Track> parse_queue_line(std::string_view line);

// Every entry of a queue file; an unreadable or non-UTF-8 file logs a warn line and gives none.
std::vector<Track> load_playlist(const std::filesystem::path& path);

// Rewrites `path` atomically with one queue line per entry. An entry whose path breaks the line is
// left out with a warn line. An existing file that cannot be read or is not UTF-8 is left as it is
// (error), so a queue the player could not load is never replaced by what it holds in memory.
Status save_playlist_to_file(const std::vector<Track>& queue, const std::filesystem::path& path);

}  // namespace ov
