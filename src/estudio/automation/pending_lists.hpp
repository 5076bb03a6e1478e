#pragma once
// The three pending lists (commercials, emergent events, waiting events): the pending line, the
// items it yields, the loaders, the removal of a played item and the random pick of a folder item.
// thread: the air's loop unless a function says otherwise (the break panel reads the lists on the window's).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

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
// A list's text with the lines the player is taking out of it left out (none when it cannot be read now), as the
// two above read it, without their log line. thread: any but the air's (it reads the file).
std::optional<std::string> read_pending_list_text(const std::filesystem::path& path);
// Whether that text yields an item now, without a log line (unreadable: no). thread: any but the air's.
bool pending_list_holds_item(const std::filesystem::path& path);

// Removes the line `item` was loaded from, with the blank, "#" and inactive lines just above it.
// Lines of other items are never touched; when the line is no longer in the file nothing changes.
// An unreadable or non-UTF-8 list is left as it is (warn line, error).
Status remove_first_line_from_file(const std::filesystem::path& path, const Commercial& item);

// Removes `item`'s line as `remove_first_line_from_file` does, on the file worker, and returns at once: the
// rewritten list is synced to disk, which a disk busy writing held for up to a second, and the air must not wait for
// it while the item starts. Each list's removals land in the order they were posted (common/line_file_edits); one
// the disk refuses is kept and retried each second until it lands. Until the file holds the change,
// `load_commercials` and `load_eventos` leave that line out themselves: a list is never read with the line of an
// item that already started, and never waits for the disk. thread: any.
void remove_line_off_loop(const std::filesystem::path& path, const Commercial& item);
// Keeps the removals the disk refuses in a reserved room under `home`'s exchange folder, and puts those an earlier
// run kept there in front of every removal: called once at the player's start, before a list is read. thread: any
// (it blocks on the disk).
void keep_line_removals_in(const std::filesystem::path& home);
// Waits until every removal started by `remove_line_off_loop` reached its file, or `limit` has passed; false then.
// thread: any.
bool wait_for_line_removals(std::chrono::milliseconds limit);
// How many removals wait because the disk refused them (0 while they land as they come). thread: any; never blocks
// on the disk.
std::size_t line_removals_waiting();

// One audio file (flac, mp3, wav, ogg in lower case; regular file) of the folder, chosen at random.
std::optional<std::string> random_file_from_dir(const std::filesystem::path& dir);

}  // namespace ov
