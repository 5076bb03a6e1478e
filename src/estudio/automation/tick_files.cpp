#include "estudio/automation/tick_files.hpp"

#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/core/queue_lines.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// The queue file when it changed since the air took it, through one open of it: on a slow disk each look costs its
// delay, and a read that another program's write overlapped (editors rewrite the file every few seconds) was
// dropped for the next, which the next write overlapped again.
std::optional<QueueRead> read_changed_queue(const fs::path& tmp, fs::file_time_type taken) {
  const fs::path queue_file = tmp / player_files::kQueue;
  std::optional<fs::file_time_type> mtime;
  bool none = false;
  // With the player's own edits that have not reached the disk yet applied: a removal the disk refused must not
  // bring its entry back.
  auto read = read_queue_file(queue_file, [&]() -> Result<std::string> {
    auto snap = read_text_snapshot(queue_file, taken);
    none = !snap || snap->unchanged || snap->torn;
    if (none) return std::string();
    mtime = snap->mtime;
    return std::move(snap->text);
  });
  if (none || !read || !mtime) return std::nullopt;
  return QueueRead{queue_file, *mtime, std::move(read->entries), read->edits_posted, std::move(read->text)};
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

void read_tick_levels(const fs::path& tmp, TickFilesMemory& mem, TickFiles& f) {
  f.up = volume_from_percent(read_f64_from_file(tmp / "upvol"));
  f.down = volume_from_percent(read_f64_from_file(tmp / "downvol"));
  const OndivoConfig& config = mem.settings.get();
  if (!mem.config || *mem.config != config) mem.config = std::make_shared<const OndivoConfig>(config);
  f.config = mem.config;
  f.events_waiting = eventos_waiting(tmp / player_files::kEvents);
  f.levels_read = true;
}

std::optional<QueueRead> read_tick_queue(const fs::path& tmp, fs::file_time_type queue_taken) {
  return read_changed_queue(tmp, queue_taken);
}

TickFiles read_tick_files(const fs::path& tmp, fs::file_time_type queue_taken, TickFilesMemory& mem) {
  TickFiles f;
  if (!read_tick_requests(tmp, f)) {
    read_tick_levels(tmp, mem, f);
    f.queue = read_tick_queue(tmp, queue_taken);
  }
  return f;
}

TickFileReader::TickFileReader(fs::path tmp, std::function<void()> requests_ready)
    : tmp_(std::move(tmp)),
      shared_(std::make_shared<Shared>()),
      requests_worker_(1, WorkQueue::WithoutThread::Drop),
      worker_(1, WorkQueue::WithoutThread::Drop),
      queue_worker_(1, WorkQueue::WithoutThread::Drop) {
  shared_->requests_ready = std::move(requests_ready);
}

std::optional<TickFiles> TickFileReader::take(bool look) {
  std::optional<TickFiles> ready;
  {
    std::lock_guard lock(shared_->mutex);
    ready = std::exchange(shared_->ready, std::nullopt);
    if (!shared_->requests.empty()) {
      TickFiles requests = std::move(shared_->requests.front());
      shared_->requests.pop_front();
      if (ready) {
        requests.up = ready->up;
        requests.down = ready->down;
        requests.config = std::move(ready->config);
        requests.events_waiting = ready->events_waiting;
        requests.levels_read = ready->levels_read;
        requests.queue = std::move(ready->queue);
      }
      ready = std::move(requests);
    }
  }
  if (look) {
    this->look();
  } else {
    start_reads();
  }
  return ready;
}

void TickFileReader::look() {
  requests_owed_ = true;
  owed_ = true;
  queue_owed_ = true;
  start_reads();
}

void TickFileReader::start_reads() {
  bool requests = false;
  bool read_files = false;
  bool read_queue = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (requests_owed_) {
      requests_owed_ = false;
      // A read under way reads them again once through: a command written meanwhile waits for no run of the air.
      if (shared_->requests_reading) {
        shared_->requests_owed = true;
      } else {
        shared_->requests_reading = true;
        requests = true;
      }
    }
    if (!shared_->reading && owed_) {
      shared_->reading = true;
      owed_ = false;
      read_files = true;
    }
    if (!shared_->queue_reading && queue_owed_) {
      shared_->queue_reading = true;
      queue_owed_ = false;
      read_queue = true;
    }
  }
  if (requests) {
    // The requests and commands on a thread that reads nothing else: a slow settings, events or volume file may hold
    // its own read for seconds, and a break or a Next read behind it would come too late for what it asks (a song
    // whose start could still have been given back is heard by then).
    requests_worker_.post([shared = shared_, tmp = tmp_] { read_requests(shared, tmp); });
  }
  if (read_files) {
    worker_.post([shared = shared_, tmp = tmp_] {
      TickFiles read;
      read_tick_levels(tmp, shared->memory, read);
      std::lock_guard lock(shared->mutex);
      hand_over(*shared, std::move(read));
      shared->reading = false;
    });
  }
  if (read_queue) {
    // The queue file on a thread of its own: however slow it is, the commands and the other files are not read
    // behind it.
    queue_worker_.post([shared = shared_, tmp = tmp_] {
      fs::file_time_type taken;
      {
        std::lock_guard lock(shared->mutex);
        taken = shared->queue_taken;
      }
      TickFiles read;
      read.queue = read_tick_queue(tmp, taken);
      std::lock_guard lock(shared->mutex);
      if (read.queue) hand_over(*shared, std::move(read));
      shared->queue_reading = false;
    });
  }
}

void TickFileReader::read_requests(const std::shared_ptr<Shared>& shared, const fs::path& tmp) {
  for (bool again = true; again;) {
    TickFiles read;
    (void)read_tick_requests(tmp, read);
    const bool requests = read.holds_requests();
    {
      std::lock_guard lock(shared->mutex);
      if (requests) hand_over(*shared, std::move(read));
      again = std::exchange(shared->requests_owed, false);
      if (!again) shared->requests_reading = false;
    }
    if (requests && shared->requests_ready) shared->requests_ready();
  }
}

void TickFileReader::hand_over(Shared& shared, TickFiles read) {
  // Each read's requests and commands wait apart, in order: joined with another's, a newer play-now would replace an
  // older one whose file is already gone, and a break or a play-now that takes the air's run would drop the commands
  // read before it.
  if (read.holds_requests()) {
    TickFiles requests;
    requests.play_break = read.play_break;
    requests.button_now = std::move(read.button_now);
    requests.play_now = std::move(read.play_now);
    requests.commands = std::move(read.commands);
    shared.requests.push_back(std::move(requests));
    read.play_break = false;
    read.button_now.reset();
    read.play_now.reset();
    read.commands.clear();
  }
  if (!read.levels_read && !read.queue) return;
  // The levels and the queue say how things stand: the newest read of each is what counts.
  if (shared.ready) {
    TickFiles& earlier = *shared.ready;
    if (!read.levels_read && earlier.levels_read) {
      read.up = earlier.up;
      read.down = earlier.down;
      read.config = std::move(earlier.config);
      read.events_waiting = earlier.events_waiting;
      read.levels_read = true;
    }
    if (!read.queue) read.queue = std::move(earlier.queue);
  }
  shared.ready = std::move(read);
}

void TickFileReader::queue_taken(fs::file_time_type mtime) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue_taken = mtime;
}

}  // namespace ov
