#include "common/process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace ov {
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("no hay programa que ejecutar");
  auto args = c_argv(argv);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so the grandchild is adopted by init.
  const gboolean ok = g_spawn_async(nullptr, args.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                    nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string msg = error != nullptr ? error->message : "error desconocido";
    g_clear_error(&error);
    return make_error(argv[0] + ": " + msg);
  }
  return {};
}

namespace {

// Our environment with `env`'s variables set or replaced, as "NAME=value" lines.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  return env_text;
}

// A started child and the read ends of its captured outputs (-1: not captured).
struct Captured {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

Result<Captured> spawn_captured(const std::vector<std::string>& argv, const RunOptions& options) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
  int errfd[2] = {-1, -1};
  if (options.capture_stderr && ::pipe2(errfd, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return make_error(std::string("pipe: ") + std::strerror(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, errfd[1], STDERR_FILENO);
  } else if (!options.keep_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A group of its own: at the time limit the kill reaches what the program started too (a script's
  // children would otherwise live on).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto args = c_argv(argv);
  // Built before the fork: the child gets our environment with the overrides in place.
  const std::vector<std::string> env_text = child_environment(options.env);
  auto envp = c_argv(env_text);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipefd[1]);
  if (errfd[1] >= 0) ::close(errfd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    if (errfd[0] >= 0) ::close(errfd[0]);
    return make_error(argv[0] + ": " + std::strerror(rc));
  }
  return Captured{pid, pipefd[0], errfd[0]};
}

// The time limit and the cancel flag of one run; either ends it by killing the child's group.
struct RunLimit {
  pid_t pid;
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* cancel;

  long long left_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  }
  bool cancelled() const { return cancel != nullptr && cancel->load(); }
  bool over() const { return left_ms() <= 0 || cancelled(); }
  // With a cancel flag the wait is sliced so the flag is seen soon.
  int slice(long long left) const { return static_cast<int>(cancel != nullptr ? std::min(left, 100LL) : left); }
  void kill_group(ProcessOutput& result) const {
    result.timed_out = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
};

// Hands `out`'s whole lines to `on_line` and keeps only the part after the last line feed.
void hand_lines(std::string& out, const std::function<void(std::string_view line)>& on_line) {
  size_t start = 0;
  for (size_t lf = out.find('\n'); lf != std::string::npos; lf = out.find('\n', start)) {
    on_line(std::string_view(out).substr(start, lf - start));
    start = lf + 1;
  }
  out.erase(0, start);
}

// Reads the child's outputs until both are closed or the run is over, and closes them.
void read_outputs(Captured& child, const RunOptions& options, const RunLimit& limit, ProcessOutput& result) {
  int& out_fd = child.out_fd;
  int& err_fd = child.err_fd;
  char buf[8192];
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = limit.left_ms();
    if (left <= 0 || limit.cancelled()) {
      limit.kill_group(result);
      break;
    }
    pollfd pfd[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};  // a negative fd is ignored by poll
    const int pr = ::poll(pfd, 2, limit.slice(static_cast<long long>(left)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    if (err_fd >= 0 && pfd[1].revents != 0) {
      const ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(err_fd);
        err_fd = -1;
      } else if (result.err.size() < options.max_stderr) {
        result.err.append(buf, std::min(static_cast<size_t>(n), options.max_stderr - result.err.size()));
      }
    }
    if (out_fd < 0 || pfd[0].revents == 0) continue;
    const ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_fd);
      out_fd = -1;
      continue;
    }
    result.out.append(buf, static_cast<size_t>(n));
    if (options.on_line) hand_lines(result.out, options.on_line);
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (options.on_line) {
    if (!result.out.empty()) options.on_line(result.out);
    result.out.clear();
  }
}

// Reaps the child, killing its group once the run is over; its exit code, or -1 when it did not exit by itself.
int wait_exit(const RunLimit& limit, ProcessOutput& result) {
  int status = 0;
  bool reaped = false;
  for (;;) {
    const pid_t w = ::waitpid(limit.pid, &status, result.timed_out ? 0 : WNOHANG);
    if (w == limit.pid) {
      reaped = true;
      break;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (limit.over()) {
      limit.kill_group(result);
      continue;
    }
    ::usleep(2000);
  }
  return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<ProcessOutput> run_capture(const std::vector<std::string>& argv, RunOptions options) {
  if (argv.empty()) return make_error("no hay programa que ejecutar");
  auto child = spawn_captured(argv, options);
  if (!child) return Error{child.error()};
  ProcessOutput result;
  const RunLimit limit{child->pid, std::chrono::steady_clock::now() + options.timeout, options.cancel};
  read_outputs(*child, options, limit, result);
  // A program may close its outputs and still run: the time limit holds for its end too.
  result.exit_code = wait_exit(limit, result);
  return result;
}

struct ChildProcess::State {
  GPid pid = 0;
  bool exited = false;
};

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("no hay programa que ejecutar");
  auto args = c_argv(argv);
  GError* error = nullptr;
  GPid pid = 0;
  const gboolean ok = g_spawn_async(
      nullptr, args.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
      nullptr, &pid, &error);
  if (!ok) {
    std::string msg = error != nullptr ? error->message : "error desconocido";
    g_clear_error(&error);
    return make_error(argv[0] + ": " + msg);
  }
  ChildProcess child;
  child.state_ = std::make_shared<State>();
  child.state_->pid = pid;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid done, gint, gpointer data) {
        (*static_cast<std::shared_ptr<State>*>(data))->exited = true;
        g_spawn_close_pid(done);
      },
      new std::shared_ptr<State>(child.state_),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  return child;
}

bool ChildProcess::running() const { return state_ && !state_->exited; }

void ChildProcess::kill() {
  if (running()) ::kill(state_->pid, SIGKILL);
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

}  // namespace ov
