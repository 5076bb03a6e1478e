#pragma once
// The line format of the queue file `tmp/playlist4`: the one reader and writer of its lines, used by the
// deck engine (a started entry's line leaves the file) and by everything above it.
// thread: any (the file calls block on the file).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/track.hpp"

namespace ov {

// `<home>/.ovtv/data/tmp/playlist4`.
std::filesystem::path queue_file_path(const std::filesystem::path& home);

// A path or URL that would split a line of the queue, a playlist file or a list (line feed,
// carriage return or TAB), or that holds a NUL, is refused with an error naming it.
Status check_line_path(std::string_view path);

// The writer's line: sanitized path, TAB, duration, line feed. Refused when the path breaks the line.
Result<std::string> format_queue_line(const Track& track);

// The reader's grammar of a queue line (TAB form, legacy two-space form); nothing for a skipped line.
std::optional<Track> parse_queue_line(std::string_view line);
// Every entry of a queue file's text, in order (lines that name nothing are left out).
std::vector<Track> parse_queue_text(std::string_view text);

// Every entry of a queue file; an unreadable or non-UTF-8 file logs a warn line and gives none.
std::vector<Track> load_playlist(const std::filesystem::path& path);

// An entry of the queue named the way it is found again in the file after other programs changed it: by its
// path and which of the entries with that path it is (0 for the first), never by its index alone.
// With an `id` (an entry the window showed) the entry is the one of that identity, wherever it now stands, and
// gone when none has it; the path and occurrence then only name its line in the file.
struct QueueEntryRef {
  std::string path;
  std::size_t occurrence = 0;
  std::uint64_t id = 0;
};
// The reference of `queue[index]` (its index must be in range).
QueueEntryRef queue_entry_ref(const std::vector<Track>& queue, std::size_t index);
// The references of every entry of `queue`, in order.
std::vector<QueueEntryRef> queue_entry_refs(const std::vector<Track>& queue);

// Gives each entry of `queue` without an identity a new one. thread: any.
void give_queue_ids(std::vector<Track>& queue);
// The entries of `read` (the queue file read again) whose lines stood in `before` keep their identities there: the two
// are matched as sequences of lines (a longest common subsequence of their paths), so another program's removal of
// one copy of a path leaves every other copy its own identity. Where the match cannot tell which copy stayed (two
// copies side by side, one of them gone), the copies get none here: a command on one of them is refused aloud
// rather than carried out on another.
void keep_queue_ids(const std::vector<Track>& before, std::vector<Track>& read);

// Where new lines go: before or after an entry; when that entry is no longer in the file, before the
// `index`-th entry (at the end past the last one).
struct QueuePlace {
  std::optional<QueueEntryRef> anchor;
  bool after = false;
  std::size_t index = 0;
};
// The place of a new entry at `position` of `queue` (past its end: after its last entry).
QueuePlace queue_place(const std::vector<Track>& queue, std::size_t position);

// One edit of the queue file's current text, so that lines other programs added meanwhile stay: the entries
// named in `remove` go (a missing one is skipped), `moved` goes to `place`, and `lines` (whole queue lines,
// each ending in a line feed) are put at `place`. Every other line keeps its bytes.
struct QueueFileEdit {
  std::vector<QueueEntryRef> remove;
  std::optional<QueueEntryRef> moved;
  QueuePlace place;
  std::string lines;
};
// Applies `edit` to a queue file's text (nothing for no file); false when it changed nothing.
bool apply_queue_edit(std::optional<std::string>& text, const QueueFileEdit& edit);
// `apply_queue_edit` on the file, under its shared lock, replaced atomically. An unreadable file is an error
// and stays as it was. thread: any (it blocks).
Status edit_queue_file(const std::filesystem::path& path, const QueueFileEdit& edit);
// Posts `edit` of the queue file to the file worker (common/line_file_edits: in order with every other edit of
// it; one the disk refuses is kept with the edits after it and retried each second until it lands, and
// `read_queue_file` applies them meanwhile, so a refused removal never brings an entry back), counted in
// `queue_edits_in_flight` until it is written; `area` names the editor in the warn line of a refusal. Called with
// the state locked: it touches no file.
void post_queue_edit(AppState& st, const SharedAppState& state, const std::filesystem::path& queue_file,
                     QueueFileEdit edit, std::string area);
// Keeps the queue edits the disk refuses in a reserved room under `home`'s exchange folder, and puts those an
// earlier run kept there in front of every edit: called once at the player's start, before the queue is read.
// thread: any (it blocks on the disk).
void keep_queue_edits_in(const std::filesystem::path& home);

// The queue file's entries as they will be once the edits still waiting have landed.
struct QueueFileRead {
  std::vector<Track> entries;
  // `queue_edits_posted()` when the file was read: an edit posted after it is not in `entries`.
  std::uint64_t edits_posted = 0;
  std::optional<std::string> text;  // what `entries` were read from (nothing when the file could not be read)
};
// Reads `path` (as `load_playlist`) and applies the edits of it still waiting for the disk, without waiting for
// one that is being written. Nothing when edits kept landing while it was read: the caller reads again later.
// thread: any (it reads the file).
std::optional<QueueFileRead> read_queue_file(const std::filesystem::path& path);
// The same with the file's text read by `read_text`.
std::optional<QueueFileRead> read_queue_file(const std::filesystem::path& path,
                                             const std::function<Result<std::string>()>& read_text);
// The entries of `read` (of the queue file `path`) with the queue edits posted after it applied, landed since or
// not: a read a slow disk held for seconds while the player took its starts' lines out is still good. Nothing when
// it could not be read or too many edits came since. thread: any; it touches no file.
std::optional<std::vector<Track>> queue_entries_since(const std::filesystem::path& path,
                                                      const std::optional<std::string>& text, std::uint64_t since);
// How many queue edits were ever posted. thread: any.
std::uint64_t queue_edits_posted();
// How many queue edits wait because the disk refused them (0 while they land as they come). thread: any; never
// blocks on the disk.
std::size_t queue_edits_waiting();

// Rewrites `path` atomically with one queue line per entry. An entry whose path breaks the line is
// left out with a warn line. An existing file that cannot be read or is not UTF-8 is left as it is
// (error), so a queue the player could not load is never replaced by what it holds in memory.
Status save_playlist_to_file(const std::vector<Track>& queue, const std::filesystem::path& path);

}  // namespace ov
