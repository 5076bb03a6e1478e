#pragma once
// Edits of shared line files (the queue, the pending lists) that a program's loop posts to the file worker and
// never waits for. Each file's edits land in the order they were posted, under the file's lock
// (`edit_shared_file`), those that wait together in one write. One the disk refuses (full, read-only, a file-size
// limit) is kept, with every later edit of that file (they may name places it makes), and tried again each second until
// it lands: one warn line when a file's edits start waiting, one when they have all landed. Until an edit lands, a read
// of its file through `read` applies it to the text read, so a removal the disk refused never brings its line back. An
// edit posted with a record (its description as text) is kept, while the disk refuses it, in a reserved room
// (common/reserved_room) that `keep_in` opens at the start: the next start puts it back first, so a stop or a kill
// while the disk is full loses no edit, and one that landed just before the kill is not made twice: the write's own
// effect (its lines put in at their place, its lines taken out gone) is looked for in the file, whatever other
// writers did to it meanwhile; where the file no longer tells, the edit is left out and said (at most once).
// thread: any unless a function says otherwise.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reserved_room.hpp"
#include "common/result.hpp"

namespace ov {

// One change of a line file's text (nothing for no file); true when it changed it. It runs on the file's text when
// it lands and on the copy of every read while it waits, so it must depend on the text alone.
using LineFileEdit = std::function<bool(std::optional<std::string>& text)>;

class LineFileEdits {
 public:
  // The words of the two warn lines: "<area>: no se edita <file>: <reason>; los cambios <of_what> esperan y se
  // reintentan" and "<owner>: los cambios que esperaban ya están en <file>".
  struct Words {
    std::string of_what;  // "de la cola"
    std::string owner;    // "Cola"
  };
  // `retry_context` gives the main context whose loop runs the one-second retry timer.
  LineFileEdits(Words words, GMainContext* (*retry_context)());
  LineFileEdits(const LineFileEdits&) = delete;
  LineFileEdits& operator=(const LineFileEdits&) = delete;

  // Runs `edit` on `file` on the file worker after every edit of it posted before. `area` names the editor in the
  // warn line of a refusal; `landed` runs on the worker once the edit is in the file, with whether it changed the
  // text. Never touches the disk: a caller may hold its state's lock.
  // `record` describes the edit for `keep_in`'s rebuild (empty: the edit is not kept past the process).
  void post(const std::filesystem::path& file, LineFileEdit edit, std::string area,
            std::function<void(bool changed)> landed = {}, std::string record = {});

  // The edit a record describes; nothing when it describes none.
  using Rebuild = std::function<std::optional<LineFileEdit>(std::string_view record)>;
  // Opens the reserved room at `room` (`capacity` bytes of records), puts the edits an earlier run kept there in
  // front of every edit posted, and keeps there from now on the edits the disk refuses. Called once at the start,
  // before the first read of the files; a room the disk will not give is logged, and the edits wait in memory only.
  void keep_in(const std::filesystem::path& room, std::size_t capacity, const Rebuild& rebuild);

  struct Read {
    Result<std::string> text;  // the file's text with the edits still waiting applied, or why it was not read
    std::uint64_t posted = 0;  // `posted()` when it was read: an edit posted later is not in `text`
  };
  // Reads `file` and applies its edits still waiting, never waiting for one that is being written. Nothing when
  // edits kept landing while it was read: the caller reads again later.
  std::optional<Read> read(const std::filesystem::path& file);
  // The same with the file's text read by `read_text` (a caller that reads it its own way).
  std::optional<Read> read(const std::filesystem::path& file, const std::function<Result<std::string>()>& read_text);

  // `text`, a read of `file` that holds every edit up to `since` (a `Read`'s `posted`), with the edits of it posted
  // after that applied in order, landed since or still waiting (no file is an empty text); nothing when some of them
  // are no longer remembered (the caller reads again). Never touches the disk: a loop that must not wait may call it.
  std::optional<std::string> apply_since(const std::filesystem::path& file, std::optional<std::string> text,
                                         std::uint64_t since);

  // How many edits were ever posted.
  std::uint64_t posted();
  // How many edits wait because the disk refused them (0 while they land as they come). Never blocks on the disk.
  std::size_t waiting();
  // Waits until no edit is left to land, or `limit` has passed; false then.
  bool wait_until_landed(std::chrono::milliseconds limit);

 private:
  struct Waiting {
    std::uint64_t id = 0;
    std::filesystem::path file;  // lexically normal
    LineFileEdit edit;
    std::string area;
    std::function<void(bool)> landed;
    std::string record;
  };
  // The text the worker found and the text it is writing for the front edits of a file (ids `first` to `last`, in
  // one write), published under the file's lock before the write: a read that overlaps the write tells from the
  // text it got whether the edits are in it.
  struct Writing {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  struct FileState {
    bool refused = false;  // said once, until its edits have landed
    std::optional<Writing> writing;
  };

  void drain();  // thread: the file worker
  // The rest of drain's round, each on the file worker. The front edit of the first file not in `refused_now` and
  // every later edit of that file (nothing when none is left: a retry is set if some wait).
  std::optional<std::vector<Waiting>> next_batch(const std::vector<std::filesystem::path>& refused_now);
  // Writes the batch in one edit of its file, with whether each edit changed the text in `changed`.
  Status write_batch(const std::vector<Waiting>& batch, std::vector<bool>& changed);
  // Takes a written batch out of the waiting edits, or marks its file refused for this round (`refused_now`), keeps
  // the room up to date and says when a file's edits start or stop waiting.
  void settle_batch(const std::vector<Waiting>& batch, const Status& done,
                    std::vector<std::filesystem::path>& refused_now);
  // The room's content: the refused files' edits with a record, in order, and the file being written, if any, with
  // what the write does to its text (`effect`: the lines it takes out and puts in, and the lines around them) and how
  // many of its kept edits (its first) the write carries (a kill between their landing and the next store leaves
  // them there; the next start looks for that effect in the file to tell whether they landed).
  // thread: holding mutex_.
  std::string room_content(const std::filesystem::path* writing_file, const std::string& effect, std::size_t written);
  // Says in the log each copy of the room that failed its checks, and what it held that the whole copy does not.
  void say_torn(const std::filesystem::path& room, const std::string& content,
                const std::vector<ReservedRoom::Torn>& torn);
  // Stores `content` unless the room already holds it. thread: the file worker (or the start).
  void keep(std::string content);
  void retry_later();
  std::optional<std::string> apply_waiting(const std::filesystem::path& file, std::optional<std::string> text,
                                           bool& settled);

  const Words words_;
  GMainContext* (*const retry_context_)();
  std::mutex mutex_;
  std::condition_variable landed_;
  std::deque<Waiting> waiting_;
  std::map<std::filesystem::path, FileState> files_;
  std::uint64_t posted_ = 0;
  std::uint64_t landings_ = 0;  // a read that saw this change started before an edit landed: it reads again
  // The latest edits landed, for `apply_since` (the oldest let go first), and the highest id let go.
  std::deque<Waiting> recent_;
  std::uint64_t forgotten_ = 0;
  bool drain_posted_ = false;
  bool retry_set_ = false;
  std::unique_ptr<ReservedRoom> room_;  // set once by keep_in, before the edits it keeps are posted
  std::filesystem::path room_path_;
  std::string kept_;  // what the room holds; the file worker's (or the start's)
  bool room_full_said_ = false;
};

}  // namespace ov
