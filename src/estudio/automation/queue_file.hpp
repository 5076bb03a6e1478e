#pragma once
// The queue file `tmp/playlist4`, `.ondivo` playlist files, the insertion of dropped or chosen
// files, and the small line tools the player uses on its other list files.
// thread: GTK main thread (nothing here locks; callers hold the state lock where they say so).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/track.hpp"

namespace ov {

// The grammar of one line of an `.ondivo` playlist file; nothing for a skipped line.
std::optional<Track> parse_playlist_line(std::string_view line);

// Reads and parses an `.ondivo` playlist file (done before the state is locked).
Result<std::vector<Track>> read_ondivo_file(const std::filesystem::path& path);

// Puts `tracks` into `queue` (insert at min(position, size), or replace it), raises `queue_version`
// and saves the queue file. `playlist` only names the source in the log line.
Status apply_ondivo_tracks(std::vector<Track>& queue, std::uint64_t& queue_version, std::vector<Track> tracks,
                           const std::filesystem::path& playlist, bool insert, std::size_t position,
                           const std::filesystem::path& queue_file);

// `read_ondivo_file` then `apply_ondivo_tracks`; an unreadable playlist logs its error line and
// changes nothing. Callers holding `AppState` read first and lock only around `apply_ondivo_tracks`.
Status apply_ondivo_file(std::vector<Track>& queue, std::uint64_t& queue_version, const std::filesystem::path& playlist,
                         bool insert, std::size_t position, const std::filesystem::path& queue_file);

// The queue panel's and the event player's form: reads the playlist first, then locks the state
// only to change the queue, raise its version and save `<home>/.ovtv/data/tmp/playlist4`.
Status apply_ondivo_file(const SharedAppState& state, const std::filesystem::path& playlist, bool insert,
                         std::size_t position);

// Title (file stem, "desconocido" when none) and duration measured by GStreamer's discoverer
// (up to 5 s; 0 when unknown) of one local file.
Track make_track_from_path(const std::string& path);

// Inserts the accepted files (existing, audio extension, decodable, no line break in the name) at
// position, position+1, … keeping their order; each refused file gives one warn line. When any
// was inserted the queue file is saved and `queue_version` raised. Returns how many were inserted.
// Runs with the `AppState` lock held by the caller.
std::size_t insert_paths_validated(const std::vector<std::string>& paths, std::size_t position,
                                   std::vector<Track>& queue, std::uint64_t& queue_version,
                                   const std::filesystem::path& queue_file);

// Swaps the non-blank lines a and b (numbered among non-blank lines only) of a list file.
Status swap_lines_in_file(const std::filesystem::path& path, std::size_t a, std::size_t b);

// Non-blank lines of a file; 0 when it cannot be read.
std::size_t contar_lineas_archivo(const std::filesystem::path& path);

// Audio-file tests of folder scans (see each for type and extension rules).
bool is_random_audio_file(const std::filesystem::path& path);   // regular file; flac mp3 wav ogg, lower case
bool is_dir_audio_file(const std::filesystem::path& path);      // regular file; flac mp3 wav ogg m4a, lower case
bool is_sweeper_audio_file(const std::filesystem::path& path);  // any entry; flac mp3 wav ogg m4a, any case
bool is_insertable_audio_extension(const std::filesystem::path& path);  // flac mp3 wav ogg aac m4a, any case

// The entries of `dir` that pass `test`, in listing order; nothing when the folder cannot be listed.
std::optional<std::vector<std::filesystem::path>> scan_folder(const std::filesystem::path& dir,
                                                              bool (*test)(const std::filesystem::path&));

}  // namespace ov
