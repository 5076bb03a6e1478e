#pragma once
// The queue file `tmp/playlist4`, `.ondivo` playlist files, the insertion of dropped or chosen
// files, and the small line tools the player uses on its other list files.
// thread: air unless a function says otherwise (nothing here locks; callers hold the state lock where
// they say so).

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

// Puts `tracks` into `queue` (insert at min(position, size), or replace it) and raises `queue_version`; returns
// the same change as an edit of the queue file's current text (a replacement takes out the entries `queue`
// held, so lines other programs added meanwhile stay). `playlist` only names the source in the log line.
QueueFileEdit apply_ondivo_to_queue(std::vector<Track>& queue, std::uint64_t& queue_version, std::vector<Track> tracks,
                                    const std::filesystem::path& playlist, bool insert, std::size_t position);

// `read_ondivo_file`, `apply_ondivo_to_queue`, then the edit of `queue_file` (it blocks on the file); an
// unreadable playlist logs its error line and changes nothing.
Status apply_ondivo_file(std::vector<Track>& queue, std::uint64_t& queue_version, const std::filesystem::path& playlist,
                         bool insert, std::size_t position, const std::filesystem::path& queue_file);

// The queue panel's and the event player's form: reads the playlist first, then locks the state only to
// change the queue and post the edit of `<home>/.ovtv/data/tmp/playlist4` to the file worker.
Status apply_ondivo_file(const SharedAppState& state, const std::filesystem::path& playlist, bool insert,
                         std::size_t position);

// Title (file stem, "desconocido" when none) and duration measured by GStreamer's discoverer
// (up to 5 s; 0 when unknown) of one local file. thread: any (it blocks).
Track make_track_from_path(const std::string& path);

// The accepted files of `paths` (existing, audio extension, decodable, no line break in the name) as queue
// entries, in order, each measured; each refused file gives one warn line. thread: any (it blocks on probes:
// run it off the air's loop).
std::vector<Track> probe_insertable_paths(const std::vector<std::string>& paths);

// The index in `queue` where `place` is now (its anchor found by its identity when it has one, else by path and
// occurrence; when the anchor is gone, its index, at most the queue's length).
std::size_t queue_place_index(const std::vector<Track>& queue, const QueuePlace& place);

// Where the entry `ref` names stands now in `queue` (by its identity when it has one); nothing when it is no longer
// there.
std::optional<std::size_t> queue_entry_index(const std::vector<Track>& queue, const QueueEntryRef& ref);

// Puts `tracks` at min(position, size) of the queue, raises `queue_version` and posts the same insertion as an
// edit of the queue file. `area` names the editor in a failure's warn line. Called with the state locked.
void insert_queue_tracks(AppState& st, const SharedAppState& state, const std::filesystem::path& queue_file,
                         std::size_t position, std::vector<Track> tracks, std::string area);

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
