#pragma once
// The files the air tick follows in `tmp/` (the request and command files, the volume and settings files, the
// emergent events' list and the queue file), read off the air's thread and handed to it as one record: a file
// on a slow or hung disk then delays only what it says (a command noticed late, a setting taken late), never a
// crossfade, a break's next item or a hand-back that the air runs meanwhile.
// thread: as each function says.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/work_queue.hpp"
#include "estudio/automation/main_tick_core.hpp"
#include "estudio/core/track.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

// The queue file as read, with the modification time seen before the read.
struct QueueRead {
  std::filesystem::path file;
  std::filesystem::file_time_type mtime{};
  std::vector<Track> entries;
  std::uint64_t edits_posted = 0;   // the player's queue edits in `entries`: every one posted up to this
  std::optional<std::string> text;  // what `entries` were read from, for the edits posted after the read
};

// One read of the tick's files, in the order the tick takes them. A request that starts playback ends the read
// (as it ends the tick's run): the files after it stay for the next read. The reader reads the requests and commands
// apart from the rest and hands them over as soon as it has taken them, in a record of their own (`levels_read`
// false): a slow volume, settings, events or queue file holds back only what it says, never a Next, a break or a
// stop.
struct TickFiles {
  bool play_break = false;                // `cmd_play_tanda` was there (and is gone)
  std::optional<std::string> button_now;  // `botonera_now`'s path, trimmed and not empty
  std::optional<std::string> play_now;    // `play_now`'s text
  std::vector<RemoteCommand> commands;    // the command files, in carrying-out order
  double up = 0;                          // `upvol` as a volume
  double down = 0;                        // `downvol` as a volume
  std::shared_ptr<const OndivoConfig> config;
  bool events_waiting = false;     // `eventoslist` holds an event to play
  std::optional<QueueRead> queue;  // the queue file, when it changed since the air last took it
  bool levels_read = false;        // `up`, `down`, `config` and `events_waiting` were read

  // Whether it holds a request or a command for the air.
  bool holds_requests() const { return play_break || button_now || play_now || !commands.empty(); }
};

// What a reader of the tick's files keeps from one read to the next.
struct TickFilesMemory {
  OndivoConfigCache settings;
  std::shared_ptr<const OndivoConfig> config;  // the settings as last handed over (the same pointer while equal)
};

// Reads the tick's files in `tmp` once. `queue_taken`: the queue file's time when the air last took it.
// thread: any but the air's (it waits for the disk).
TickFiles read_tick_files(const std::filesystem::path& tmp, std::filesystem::file_time_type queue_taken,
                          TickFilesMemory& memory);
// The first part of that read: the requests and the command files, taken (and gone from the disk). True when a
// request that starts playback ends the read there. thread: any but the air's.
bool read_tick_requests(const std::filesystem::path& tmp, TickFiles& into);
// The rest of it: the volume and settings files and the events list. thread: any but the air's.
void read_tick_levels(const std::filesystem::path& tmp, TickFilesMemory& memory, TickFiles& into);
// The queue file, when it changed since `queue_taken`. thread: any but the air's.
std::optional<QueueRead> read_tick_queue(const std::filesystem::path& tmp, std::filesystem::file_time_type queue_taken);

// The air's reader of the tick's files, on three worker threads: the requests and command files on one, the volume and
// settings files and the events list on a second, the queue file on a third, their records waiting for the air's next
// run. A read that is slow (a hung settings file) holds back only the reads after it on its own thread: a command is
// never read behind a slow file, so one written while the settings file hangs reaches the air as fast as any other.
// thread: the air's.
class TickFileReader {
 public:
  // `requests_ready` (optional) is called on the reader's thread each time a record holding a request or a command
  // is handed over: the air can take it then rather than at its next run, so a command waits for one tick at most.
  explicit TickFileReader(std::filesystem::path tmp, std::function<void()> requests_ready = {});
  TickFileReader(const TickFileReader&) = delete;
  TickFileReader& operator=(const TickFileReader&) = delete;

  // The record of the read that came back since the last call, if any; asks for a new read when `look` (or a look
  // asked while a read was under way) and none is under way. Never waits for the disk. Reads handed over before the
  // air came for them are never merged into one: each read's requests and commands come in a record of their own,
  // the oldest first, one at each call (a request that starts playback takes the air's run, and what was read after
  // it waits for the next), with the newest levels and queue read so far.
  std::optional<TickFiles> take(bool look);
  // Asks for a new read (once the one under way is through) without taking anything: a change seen in the folder.
  void look();
  // The queue file's time of the read the air took: the next reads parse the file only when it moved.
  void queue_taken(std::filesystem::file_time_type mtime);

 private:
  struct Shared {
    std::mutex mutex;                // held only to hand records over, never across a read
    std::deque<TickFiles> requests;  // the requests and commands of each read not taken yet, in reading order
    std::optional<TickFiles> ready;  // the newest levels and queue not taken yet
    bool requests_reading = false;
    bool requests_owed = false;  // a look asked while the requests were read: they are read again at once
    bool reading = false;
    bool queue_reading = false;
    std::filesystem::file_time_type queue_taken{};
    TickFilesMemory memory;  // touched only by the read under way
    std::function<void()> requests_ready;
  };
  // Puts `read` where the air's next `take` finds it. Called with the mutex held.
  static void hand_over(Shared& shared, TickFiles read);
  // Reads the requests and commands until no look is owed, handing each read that holds one over at once.
  // thread: the requests' worker.
  static void read_requests(const std::shared_ptr<Shared>& shared, const std::filesystem::path& tmp);
  // Posts the reads asked for that can start now.
  void start_reads();

  std::filesystem::path tmp_;
  std::shared_ptr<Shared> shared_;
  bool requests_owed_ = false;
  bool owed_ = false;
  bool queue_owed_ = false;
  WorkQueue requests_worker_;  // the requests and command files only: no other file is read on it
  WorkQueue worker_;           // the volume and settings files and the events list
  WorkQueue queue_worker_;     // the queue file's reads, which a slow disk must not put ahead of the commands
};

}  // namespace ov
