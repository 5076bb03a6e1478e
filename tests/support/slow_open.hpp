#pragma once
// A slow disk for one or two files: while armed, every open or look (stat, access, listing) of a file whose name (the
// last part of its path) is one of `names` blocks for `delay` before it goes on. It stands in for a network folder or a
// disk busy with someone else's writes, without permissions (tests run as root) or FUSE. The test program's own `open`
// family takes the place of the C library's for the whole process, GStreamer's threads included.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

// thread: any. Replaces what was armed before, and lets go of what `hold_opens` held; an empty list disarms.
void slow_open(std::vector<std::string> names, std::chrono::milliseconds delay);

// A disk that answers no call on `names` until told: each such call blocks until the next `slow_open` or
// `hold_opens`, so a test shows what goes on while the work is held, whatever the machine's speed.
// thread: any. Counted in `slow_opens_held` as it begins to wait.
void hold_opens(std::vector<std::string> names);

// How many opens were held since the process began.
std::uint64_t slow_opens_held();

// How many times the program waited for the disk with `fsync` since the process began (this program's own fsync
// stands in front of the C library's). thread: any.
std::uint64_t fsync_calls();

// While watched, each file call (open, fopen, stat, access, folder listing, rename, unlink, sync, a read or write
// of a regular file) that a thread does while it holds a `Guarded` value (the player's state, its meters) is noted
// as "open /path", "stat /path", "list /path" and so on: work that can wait on a disk while every other thread
// that wants the value waits too. So is a wait there (a sleep, a condition, a poll, a child), as "wait sleep".
// thread: any. Starting clears the notes.
void watch_file_work_under_locks(bool on);
// A thread that must touch no file at all, held or not (the air's): each file call it makes while watched is noted
// too, as "air: open /path". thread: the one watched.
void watch_file_work_on_this_thread(bool on);
// A test without an air thread runs the air's work on its own loop (`run_until`, `run_for`, `iterate`): while this
// thread is marked, each file call it makes while it dispatches that loop's sources is noted as the air's; the test's
// own work between dispatches is not. thread: the one that runs the default context's loop.
void watch_file_work_while_dispatching(bool on);
// Held by the loop runners of `support/wait` around each dispatch. thread: the one that runs the loop.
class Dispatching {
 public:
  Dispatching();
  ~Dispatching();
  Dispatching(const Dispatching&) = delete;
  Dispatching& operator=(const Dispatching&) = delete;

 private:
  bool was_;
};
std::vector<std::string> file_work_under_locks();

}  // namespace ovtest
