#pragma once
// The music finder's search: the station's `locate` index first, else a walk of the grid's music folders (or of
// a few fixed folders of the home). A plain function with no window state; the finder runs it on a worker thread.
// thread: any; blocks on `locate` and on folder reads.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Whether the name's extension (after its last "."; a name without one or only a leading dot has none) is, in
// ASCII lower case, flac, mp3, wav, ogg, m4a, mp4, mkv or avi. Looks at the name only.
bool is_audio(std::string_view path);

// Receives kept paths in their final order while the search runs; all batches together are the result.
using SearchBatch = std::function<void(const std::vector<std::string>& paths)>;

// The first batch is handed out at this many paths, so a window shows rows before `locate` ends.
inline constexpr std::size_t kFirstBatch = 50;

// The paths of the audio files that match `query` (as typed, blanks included): `locate -i [-d INDEX] -- QUERY`
// in its own order with duplicates, keeping existing audio files; when `locate` cannot run or keeps nothing,
// the matching files of the music folders, sorted by path (a file under two listed folders comes twice).
// Never fails: every problem leads to the next way of searching or to an empty list.
std::vector<std::string> search_files(std::string_view query, const SearchBatch& on_batch = {});

// Adds to `dirs` the folders named by the items of every grid file (".mus") in `dir` and below it.
void collect_mus_dirs(const std::filesystem::path& dir, std::vector<std::string>& dirs);

// Adds to `results` the audio files in `dir` and below it whose stem, lower-cased, holds `query_lower` (every
// audio file when it is empty). Follows links to folders; a folder already walked from `dir` is not walked
// again, so a link loop ends, and proc, sysfs and devtmpfs file systems are never entered.
void search_recursive(const std::filesystem::path& dir, std::string_view query_lower,
                      std::vector<std::string>& results);

// Path order of the walk: component by component, each by its bytes; a trailing "/" makes no difference.
bool path_less(std::string_view a, std::string_view b);

}  // namespace ov
