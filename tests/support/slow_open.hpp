#pragma once
// A slow disk for one or two files: while armed, every open of a file whose name (the last part of its path)
// is one of `names` blocks for `delay` before it goes on. It stands in for a network folder or a disk busy
// with someone else's writes, without permissions (tests run as root) or FUSE. The test program's own
// `open` family takes the place of the C library's for the whole process, GStreamer's threads included.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

// thread: any. Replaces what was armed before; an empty list disarms.
void slow_open(std::vector<std::string> names, std::chrono::milliseconds delay);

// How many opens were held since the process began.
std::uint64_t slow_opens_held();

// While watched, each open, stat or folder listing that a thread does while it holds a `Guarded` value (the
// player's state, its meters) is noted as "open /path", "stat /path" or "list /path": work that can wait on a
// disk while every other thread that wants the value waits too. thread: any. Starting clears the notes.
void watch_file_work_under_locks(bool on);
std::vector<std::string> file_work_under_locks();

}  // namespace ovtest
