#pragma once
// Slow file work of a main loop (an atomic rewrite syncs the disk, which can take long on a busy
// machine), done in order on one worker thread so the loop never waits for it.

#include <functional>
#include <string>

namespace ov {

// Runs `job` on the file worker after every job posted before it. A job posted under `key` replaces
// the job of the same key still waiting: only the newest content of a file the loop refreshes is worth
// writing.
// thread: any.
void post_file_job(std::string key, std::function<void()> job);

// Runs `job` on the file worker after every job posted before it, never replaced by a later one: an
// edit (a line removed, a line added) must happen however many follow it.
// thread: any.
void post_file_edit(std::function<void()> job);

// Returns once every job posted so far has run: before a program ends, so nothing it meant to write is
// lost, and in tests.
void wait_for_file_jobs();

}  // namespace ov
