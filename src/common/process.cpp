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

Result<ProcessOutput> run_capture(const std::vector<std::string>& argv, RunOptions options) {
  if (argv.empty()) return make_error("no hay programa que ejecutar");
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.keep_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  auto args = c_argv(argv);
  // Built before the fork: the child gets our environment with the overrides in place.
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  auto envp = c_argv(env_text);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return make_error(argv[0] + ": " + std::strerror(rc));
  }

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{pipefd[0], POLLIN, 0};
    const int pr = ::poll(&pfd, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
    if (options.on_line) {
      size_t start = 0;
      for (size_t lf = result.out.find('\n'); lf != std::string::npos; lf = result.out.find('\n', start)) {
        options.on_line(std::string_view(result.out).substr(start, lf - start));
        start = lf + 1;
      }
      result.out.erase(0, start);
    }
  }
  ::close(pipefd[0]);
  if (options.on_line) {
    if (!result.out.empty()) options.on_line(result.out);
    result.out.clear();
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
