#include "estudio/ui/tick_files.hpp"

#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/core/queue_lines.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// The queue file when it changed since the air took it. A read another program's write overlapped is dropped: the
// next read parses it afresh.
std::optional<QueueRead> read_changed_queue(const fs::path& tmp, fs::file_time_type taken) {
  const fs::path queue_file = tmp / "playlist4";
  std::error_code ec;
  const auto mtime = fs::last_write_time(queue_file, ec);
  if (ec || mtime == taken) return std::nullopt;
  // With the player's own edits that have not reached the disk yet applied: a removal the disk refused must not
  // bring its entry back.
  auto read = read_queue_file(queue_file);
  if (!read) return std::nullopt;
  if (fs::last_write_time(queue_file, ec) != mtime || ec) return std::nullopt;
  return QueueRead{queue_file, mtime, std::move(read->entries), read->edits_posted, std::move(read->text)};
}

}  // namespace

bool read_tick_requests(const fs::path& tmp, TickFiles& f) {
  // The requests that start playback, in their precedence; the first one taken ends the read.
  if (take_command_file(tmp / "cmd_play_tanda")) {
    f.play_break = true;
    return true;
  }
  if (const auto sound = take_request_file(tmp / "botonera_now")) {
    if (const auto path = trim_unicode(*sound); !path.empty()) {
      f.button_now = std::string(path);
      return true;
    }
  }
  if (auto text = take_request_file(tmp / "play_now")) {
    // A void or refused request is said by the air, and the read goes on.
    const bool plays = parse_play_now(*text).has_value();
    f.play_now = std::move(*text);
    if (plays) return true;
  }
  f.commands = take_command_files(tmp);
  return false;
}

void read_tick_levels(const fs::path& tmp, fs::file_time_type queue_taken, TickFilesMemory& mem, TickFiles& f) {
  f.up = volume_from_percent(read_f64_from_file(tmp / "upvol"));
  f.down = volume_from_percent(read_f64_from_file(tmp / "downvol"));
  const OndivoConfig& config = mem.settings.get();
  if (!mem.config || *mem.config != config) mem.config = std::make_shared<const OndivoConfig>(config);
  f.config = mem.config;
  f.events_waiting = eventos_waiting(tmp / "eventoslist");
  f.queue = read_changed_queue(tmp, queue_taken);
  f.levels_read = true;
}

TickFiles read_tick_files(const fs::path& tmp, fs::file_time_type queue_taken, TickFilesMemory& mem) {
  TickFiles f;
  if (!read_tick_requests(tmp, f)) read_tick_levels(tmp, queue_taken, mem, f);
  return f;
}

TickFileReader::TickFileReader(fs::path tmp)
    : tmp_(std::move(tmp)), shared_(std::make_shared<Shared>()), worker_(1, WorkQueue::WithoutThread::Drop) {}

std::optional<TickFiles> TickFileReader::take(bool look) {
  std::optional<TickFiles> ready;
  bool reading = false;
  {
    std::lock_guard lock(shared_->mutex);
    ready = std::exchange(shared_->ready, std::nullopt);
    reading = shared_->reading;
    owed_ = owed_ || look;
    if (!reading && owed_) {
      shared_->reading = true;
      owed_ = false;
    } else {
      return ready;
    }
  }
  worker_.post([shared = shared_, tmp = tmp_] {
    fs::file_time_type taken;
    {
      std::lock_guard lock(shared->mutex);
      taken = shared->queue_taken;
    }
    TickFiles read;
    if (!read_tick_requests(tmp, read)) {
      // Taken from the disk, the requests and commands go to the air at once: the rest of the read may wait
      // seconds for a slow file.
      if (read.holds_requests()) {
        std::lock_guard lock(shared->mutex);
        hand_over(*shared, std::exchange(read, TickFiles{}));
      }
      read_tick_levels(tmp, taken, shared->memory, read);
    }
    std::lock_guard lock(shared->mutex);
    hand_over(*shared, std::move(read));
    shared->reading = false;
  });
  return ready;
}

void TickFileReader::hand_over(Shared& shared, TickFiles read) {
  // The air has not taken the requests handed over before this record: they stay, ahead of what this one says.
  if (shared.ready) {
    TickFiles& earlier = *shared.ready;
    read.play_break = read.play_break || earlier.play_break;
    if (!read.button_now) read.button_now = std::move(earlier.button_now);
    if (!read.play_now) read.play_now = std::move(earlier.play_now);
    earlier.commands.insert(earlier.commands.end(), read.commands.begin(), read.commands.end());
    read.commands = std::move(earlier.commands);
  }
  shared.ready = std::move(read);
}

void TickFileReader::queue_taken(fs::file_time_type mtime) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue_taken = mtime;
}

}  // namespace ov
