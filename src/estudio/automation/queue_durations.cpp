/*
 * Works out what a panel row shows for a raw list line: a name and a length in seconds. Both start
 * from `path_key_of_line`; a length then comes from the line's own field, from the file, or from
 * the first audio file of a folder. Measured files go through one process-wide cache guarded by a
 * mutex, since workers and the main thread may ask at once. The asynchronous calls run the same
 * blocking functions on a worker and hand the results back in line order.
 */
#include "estudio/automation/queue_durations.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/line_text.hpp"
#include "common/off_loop.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "ovpautaje/medir_duracion.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// A measurement stays valid while the file keeps its size and modification time, so a file that is
// replaced or created later is measured again.
struct CachedDuration {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  double seconds = 0;
};

// DUR_CACHE: measured files by path, shared by the main thread and the measuring workers.
struct DurationCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedDuration> by_path;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
DurationCache& dur_cache() {
  static DurationCache DUR_CACHE;
  return DUR_CACHE;
}

// Measures one absolute regular file through the cache.
std::optional<double> measure_file(const fs::path& file) {
  // A relative path would depend on the process's working directory, so it is not measured.
  if (!file.is_absolute()) return std::nullopt;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Size and time are taken before measuring. If the file changes while it is measured, the entry
  // carries the old values, fails to match on the next call and the file is measured again.
  const std::int64_t size = st.st_size;
  auto& cache = dur_cache();
  {
    // The lock covers only the lookup and is released before the slow measurement, so one slow
    // file does not hold up the others. Two threads may then measure the same file; the later
    // result overwrites the earlier one.
    std::lock_guard lock(cache.mutex);
    if (auto hit = cache.by_path.find(file.string());
        hit != cache.by_path.end() && hit->second.size == size && hit->second.mtime_ns == mtime_ns) {
      return hit->second.seconds;
    }
  }
  const std::optional<double> seconds = medir_duracion(file);
  if (seconds) {
    std::lock_guard lock(cache.mutex);
    cache.by_path[file.string()] = CachedDuration{size, mtime_ns, *seconds};
  }
  return seconds;
}

// The line's own duration field (the second TAB field), read as the queue's readers read it.
double duration_field(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return 0;
  std::string_view field = line.substr(tab + 1);
  // The field ends at the next TAB, or at the end of the line when there is none: "/m/a.mp3", TAB,
  // "30", TAB, "x" gives "30".
  return player_files::parse_duration_str(field.substr(0, field.find('\t')));
}

bool is_folder(const fs::path& path) {
  // The overload with an error code makes an unreadable path count as no folder instead of
  // throwing.
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}

}  // namespace

std::string path_key_of_line(std::string_view line) {
  // For "/m/a.mp3 |x|y", TAB, "30", the first cut leaves "/m/a.mp3 |x|y" and the second
  // "/m/a.mp3".
  std::string_view key = trim_unicode(line.substr(0, line.find('\t')));
  key = trim_unicode(key.substr(0, key.find('|')));
  return std::string(key);
}

double duration_for_queue_line(std::string_view line) {
  const std::string key = path_key_of_line(line);
  // Tested before the duration field, so a stream gives 0 even when its line carries seconds.
  if (line_text::is_stream_address(key)) return 0;
  // A field of huge numbers sums to infinity, which is no duration.
  if (const double own = duration_field(line); own > 0 && std::isfinite(own)) return own;
  const fs::path target{std::string(line_text::strip_folder_suffix(key))};
  if (is_folder(target)) return first_audio_duration_in_dir(target).value_or(0);
  return measure_file(target).value_or(0);
}

std::string display_name_for_queue_line(std::string_view line) {
  const std::string key = path_key_of_line(line);
  if (line_text::is_stream_address(key)) return key;
  const std::string folder_form(line_text::strip_folder_suffix(key));
  const fs::path target{folder_form};
  if (is_folder(target)) {
    std::string name = target.filename().string();
    // A path ending in "/" has an empty file name; the whole text stands in for it.
    if (name.empty()) name = folder_form;
    name += "-random";
    if (auto seconds = first_audio_duration_in_dir(target)) {
      // Clamped before the cast, because converting a negative or too large double to an unsigned
      // integer is undefined. 185.7 becomes 185 and shows as "(03:05)"; minutes do not roll over
      // into hours, so 3725 shows as "(62:05)".
      const auto whole = static_cast<std::uint64_t>(std::clamp(*seconds, 0.0, 1e15));
      name += fmt::format(" ({:02}:{:02})", whole / 60, whole % 60);
    }
    return name;
  }
  std::string stem = line_text::file_stem(folder_form);
  return stem.empty() ? key : stem;
}

std::string quick_name_for_queue_line(std::string_view line) {
  const std::string key = path_key_of_line(line);
  if (line_text::is_stream_address(key)) return key;
  // A folder item gets its bare stem here, since telling it from a file would mean asking the
  // disk.
  std::string stem = line_text::file_stem(std::string(line_text::strip_folder_suffix(key)));
  return stem.empty() ? key : stem;
}

namespace {}  // namespace

void queue_lines_info_async(std::vector<std::string> lines, std::weak_ptr<void> alive,
                            std::function<void(std::vector<QueueLineInfo>)> done) {
  run_off_loop<std::vector<QueueLineInfo>>(
      alive,
      [lines = std::move(lines), alive] {
        std::vector<QueueLineInfo> info;
        info.reserve(lines.size());
        for (const auto& line : lines) {
          // The window may be gone already: what it no longer wants is not measured.
          if (alive.expired()) break;
          // A folder row without its own duration lists the folder twice, once for the name and
          // once for the seconds, but once its first file has been measured the second pass finds
          // it in the cache.
          info.push_back({display_name_for_queue_line(line), duration_for_queue_line(line)});
        }
        return info;
      },
      std::move(done));
}

void durations_for_queue_lines_async(std::vector<std::string> lines, std::weak_ptr<void> alive,
                                     std::function<void(std::vector<double>)> done) {
  // Goes through the full row info and drops the names, so order and the `alive` rule are the same
  // for both calls.
  queue_lines_info_async(std::move(lines), std::move(alive), [done = std::move(done)](std::vector<QueueLineInfo> info) {
    std::vector<double> seconds;
    seconds.reserve(info.size());
    for (const auto& i : info) seconds.push_back(i.seconds);
    done(std::move(seconds));
  });
}

std::optional<double> first_audio_duration_in_dir(const fs::path& dir) {
  auto files = scan_folder(dir, is_dir_audio_file);
  if (!files || files->empty()) return std::nullopt;
  // The paths share one parent, so their names decide, byte by byte: "10.mp3" comes before
  // "2.mp3", and "B.mp3" before "a.mp3". Only this file is tried; when it gives no length, neither
  // does the folder.
  const fs::path& first = *std::min_element(files->begin(), files->end());
  if (!is_valid_utf8(first.string())) return std::nullopt;
  return measure_file(first);
}

}  // namespace ov
