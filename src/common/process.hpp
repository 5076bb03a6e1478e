#pragma once
// Outside programs always run from an argument vector, never through a shell, so a file name can
// never become a command.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace ov {

// Starts `argv` (argv[0] looked up on PATH when it has no slash) without waiting; the child is
// reaped for us, so no zombie is left behind.
Status spawn_detached(const std::vector<std::string>& argv);

struct ProcessOutput {
  int exit_code = -1;      // exit status, or -1 when killed by a signal
  bool timed_out = false;  // killed because the time limit passed (or `cancel` was set)
  std::string out;         // everything the program wrote on standard output (empty with `on_line`)
  std::string err;         // its standard error, with `capture_stderr` (at most `max_stderr` bytes of it)
};

struct RunOptions {
  std::chrono::milliseconds timeout{10000};
  bool keep_stderr = false;  // when false, the child's standard error goes to /dev/null
  // When set, standard output is handed over line by line as it arrives (each line without its "\n"; a last
  // line without one comes at the end) instead of being kept in `out`, so a caller can act before the program
  // ends and a long output is never held whole. Runs on the calling thread.
  std::function<void(std::string_view line)> on_line = nullptr;
  // Variables set (or replaced) in the child's environment, on top of ours.
  std::vector<std::pair<std::string, std::string>> env = {};
  // Standard error kept apart in `err` (overrides `keep_stderr`), so a program's complaint can be told from its
  // output. Bytes past `max_stderr` are read and dropped: a chatty program never makes us grow without bound.
  bool capture_stderr = false;
  std::size_t max_stderr = 64 * 1024;
  // When it turns true (another thread stops its work), the program is killed as at the time limit.
  const std::atomic<bool>* cancel = nullptr;
};

// Runs `argv`, captures its standard output and waits at most `timeout`; a program still running
// then is killed, with whatever it started itself (it runs in a process group of its own). An error
// only when the program could not be started.
Result<ProcessOutput> run_capture(const std::vector<std::string>& argv, RunOptions options = {});

// A child we keep a handle on so it can be stopped: started without waiting (standard input from /dev/null,
// output and errors shared with us), killed on request, and reaped by a GLib child watch on the default main
// context, so it never lingers as a zombie. Dropping the handle lets the child run on.
// thread: main loop (the watch reports there, and `kill` trusts what it reported).
class ChildProcess {
 public:
  ChildProcess() = default;
  // argv[0] is looked up on PATH when it has no slash. An error when it cannot be started.
  static Result<ChildProcess> start(const std::vector<std::string>& argv);

  // The child has not yet been seen to end.
  bool running() const;
  // SIGKILL while it runs (its process id cannot have been reused: it is reaped only by our watch).
  void kill();
  pid_t pid() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ov
