#pragma once
// Duration and short display name of a raw line of a slot file, a pending list or the queue file,
// as the break panel and the pending-list panels show them.
// thread: any; the measuring calls block on file reads and at worst on ffprobe, so the window uses the
// asynchronous form.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Text before the first TAB, trimmed, then before the first '|', trimmed again.
std::string path_key_of_line(std::string_view line);

// Seconds of the line: its own duration field when it gives more than 0, else the measured file
// (or the first audio file of a folder item); 0 for streams, relative or missing paths and failures.
// A file is measured by its header first and by ffprobe only when the header gives nothing.
// Measurements are remembered per file, size and modification time; failures are not remembered.
double duration_for_queue_line(std::string_view line);

// `duration_for_queue_line` of each line, in order, measured on a worker thread; `done` then runs on the main
// loop if `alive` has not expired by then. Once it has expired the
// rest is not measured and `done` is never called, so a window that closes leaves nothing to call back into.
// thread: call from the loop's thread; never blocks.
void durations_for_queue_lines_async(std::vector<std::string> lines, std::weak_ptr<void> alive,
                                     std::function<void(std::vector<double>)> done);

// What a panel row shows of a line: its display name and its seconds (as the two calls below give them).
struct QueueLineInfo {
  std::string name;
  double seconds = 0;
};
// `display_name_for_queue_line` and `duration_for_queue_line` of each line, in order, on a worker thread
// (a name may need a folder listed and measured, a length a file read: either can block on a hung mount);
// `done` then runs on the loop as for `durations_for_queue_lines_async`, under the same liveness rule.
// thread: call from the loop's thread; never blocks.
void queue_lines_info_async(std::vector<std::string> lines, std::weak_ptr<void> alive,
                            std::function<void(std::vector<QueueLineInfo>)> done);

// The name a row shows before `queue_lines_info_async` answers: the path's stem or the stream address,
// from the text alone (no file is touched).
std::string quick_name_for_queue_line(std::string_view line);

// File stem; a folder item shows as "<name>-random (MM:SS)"; a stream address as itself.
std::string display_name_for_queue_line(std::string_view line);

// Duration of the first audio file (flac, mp3, wav, ogg, m4a in lower case, byte order of names)
// of a folder; nothing when the folder cannot be listed, holds none or it cannot be measured.
std::optional<double> first_audio_duration_in_dir(const std::filesystem::path& dir);

}  // namespace ov
