#pragma once
// The three pending lists (commercials, emergent events, waiting events): the pending line, the
// items it yields, the loaders, the removal of a played item and the random pick of a folder item.
// thread: GTK main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/task.hpp"

namespace ov {

// One item of a pending list.
struct Commercial {
  std::string path;                // file, folder (no "/*"), or the marker "Hora"; empty for a stream
  std::optional<std::string> url;  // stream address ("http://…", "https://…")
  double duration = 0;             // nominal seconds; 0 when the line gives none
  // The list line it came from (one "\r" before the "\n" dropped), so its removal takes away this
  // line and not whatever happens to stand first in the file.
  std::string source_line;

  bool operator==(const Commercial&) const = default;
};

enum class PendingList { Comerciales, Eventos, EventosEspera };

// `<home>/.ovtv/data/tmp/comercialeslist4`, `…/eventoslist`, `…/eventos-esperalist`.
std::filesystem::path pending_list_path(const std::filesystem::path& home, PendingList list);

// One pending line: end-position, stream, slot (active today) or plain form; nothing when skipped.
std::optional<Commercial> parse_commercial_line(std::string_view line);

// Every item of a list file, in file order; an unreadable file logs an info line and gives none.
std::vector<Commercial> load_commercials(const std::filesystem::path& path);
std::vector<Commercial> load_eventos(const std::filesystem::path& path);

// Removes the line `item` was loaded from, with the blank, "#" and inactive lines just above it.
// Lines of other items are never touched; when the line is no longer in the file nothing changes.
// An unreadable or non-UTF-8 list is left as it is (warn line, error).
Status remove_first_line_from_file(const std::filesystem::path& path, const Commercial& item);

// A line's removal under way on a thread of its own (see `remove_line_off_loop`).
struct LineRemoval {
  bool done = false;  // set on the context that started it
};
// Removes `item`'s line as `remove_first_line_from_file` does, off the calling thread: the rewritten list is synced
// to disk, and a disk busy writing held that for up to a second, which the air must not wait for. The item it names
// may start meanwhile; `finish_removal` waits for it, so lines still leave in order and a run never ends with one in
// flight. thread: a thread running a main context (the air's).
std::shared_ptr<LineRemoval> remove_line_off_loop(const std::filesystem::path& path, const Commercial& item);
// Gives the loop back until `removal` is done.
Task finish_removal(std::shared_ptr<LineRemoval> removal);

// One audio file (flac, mp3, wav, ogg in lower case; regular file) of the folder, chosen at random.
std::optional<std::string> random_file_from_dir(const std::filesystem::path& dir);

}  // namespace ov
