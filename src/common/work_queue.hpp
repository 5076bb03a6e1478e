#pragma once
// A queue of slow jobs (file writes, folder reads, length measurements, hand-overs to another program) run
// off the main loop in the order they were posted, on at most a given number of worker threads. Workers are
// made when jobs wait and end when none is left, so an idle queue holds no thread. A job hands its result to
// the main loop itself (`post_to_main`, `run_off_loop` in common/off_loop.hpp).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ov {

// The processors this process may run on (its affinity mask, as `taskset` or a container limits it), at least 1:
// how many threads a job split for speed should use. More threads than that only take turns on the same
// processors, and take them from the main loop too.
// thread: any.
std::size_t usable_cpus();

class WorkQueue {
 public:
  // What happens to a job when no worker thread can be made.
  enum class WithoutThread {
    Drop,     // it is dropped (logged): what it would have shown is only missing
    RunHere,  // it runs on the caller's thread: it must happen, even if the caller waits for it
  };

  explicit WorkQueue(std::size_t threads = 1, WithoutThread without_thread = WithoutThread::Drop);
  // Jobs not started yet are dropped; running ones finish on their own.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Adds `job` after every job waiting. A job posted under a non-empty `key` takes the place of the job of
  // that key still waiting: only the newest of them is worth running.
  // thread: any.
  void post(std::function<void()> job, std::string key = {});
  // Adds `job` before every job waiting (what the operator looks at now).
  // thread: any.
  void post_front(std::function<void()> job);
  // Drops every job not started yet. thread: any.
  void clear();
  // Returns once no job waits or runs. thread: any but a worker of this queue.
  void wait_idle();

  struct State;

 private:
  void add(std::function<void()> job, std::string key, bool front);
  std::shared_ptr<State> state_;
};

}  // namespace ov
