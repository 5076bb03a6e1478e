// Time from exec to the first window mapped, for each program given, each start on a fresh empty HOME (no
// GStreamer registry, no caches, no settings: the first start on a new machine), in rounds that take every
// program in turn so a change in the machine's load falls on all of them alike. Prints the median of each and
// its ratio to the first program, the yardstick; ends with 1 when a program is over its limit or never maps.
//
// usage: medir_arranque ROUNDS YARDSTICK [PROGRAM LIMIT]...
//   LIMIT: the largest ratio of the program's median to the yardstick's.
// Runs on an X display (DISPLAY) with no window manager or one that maps windows unparented (Xvfb).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMapLimit = 60s;
constexpr auto kExitLimit = 20s;

struct Program {
  fs::path path;
  double limit = 0;  // 0: the yardstick
  std::vector<double> ms;
  int failures = 0;
};

// Our environment without anything that would point the program at caches outside its fresh HOME.
std::vector<std::string> fresh_environment(const fs::path& home) {
  static constexpr std::string_view kDropped[] = {
      "HOME=",           "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",   "XDG_DATA_HOME=",
      "XDG_STATE_HOME=", "GST_REGISTRY=",    "GST_REGISTRY_1_0=", "GST_REGISTRY_UPDATE="};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (std::none_of(std::begin(kDropped), std::end(kDropped), [&](std::string_view d) { return v.starts_with(d); }))
      env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  return env;
}

std::optional<long> window_pid(Display* dpy, Window w) {
  static const Atom kPid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, kPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<long> pid;
  if (data != nullptr && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return pid;
}

// Ends the program and whatever it started (its own process group), politely first.
void end_program(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + kExitLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // What it left behind in its group (a plugin scanner, a helper) goes too.
  ::kill(-pid, SIGKILL);
}

std::string tail_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  return t.size() > 2000 ? t.substr(t.size() - 2000) : t;
}

// Milliseconds from just before the fork to the MapNotify of the program's first top-level window.
std::optional<double> one_start(Display* dpy, const fs::path& program) {
  char plantilla[] = "/tmp/ov-arranque.XXXXXX";
  if (mkdtemp(plantilla) == nullptr) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  const fs::path raiz = plantilla;
  const fs::path home = raiz / "home";
  fs::create_directories(home);
  const fs::path log = raiz / "stderr";

  std::vector<std::string> env = fresh_environment(home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};

  // Nothing from an earlier start may be taken for this one.
  XSync(dpy, False);
  while (XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
  }

  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return std::nullopt;
  }
  if (pid == 0) {
    setpgid(0, 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nulo = ::open("/dev/null", O_RDWR);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      dup2(fd, STDOUT_FILENO);
    }
    if (nulo >= 0) dup2(nulo, STDIN_FILENO);
    ::chdir(home.c_str());
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  setpgid(pid, pid);

  std::optional<double> ms;
  const Window root = DefaultRootWindow(dpy);
  const int fd = ConnectionNumber(dpy);
  bool ended = false;
  while (!ms && !ended) {
    while (!ms && XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != MapNotify || e.xmap.event != root || e.xmap.override_redirect) continue;
      const auto t1 = Clock::now();
      if (window_pid(dpy, e.xmap.window) == pid) ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    if (ms) break;
    if (Clock::now() - t0 > kMapLimit) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  if (!ms) {
    std::fprintf(stderr, "medir_arranque: %s mapped no window within %lld s%s; its output:\n%s\n", program.c_str(),
                 static_cast<long long>(kMapLimit.count()), ended ? " (it ended)" : "", tail_of(log).c_str());
  }
  if (!ended) end_program(pid);
  std::error_code ec;
  fs::remove_all(raiz, ec);
  return ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: %s ROUNDS YARDSTICK [PROGRAM LIMIT]...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<Program> programs;
  // Each program starts in its fresh HOME: a relative path would name nothing there.
  programs.push_back({fs::absolute(argv[2]), 0, {}, 0});
  for (int i = 3; i + 1 < argc; i += 2) {
    programs.push_back({fs::absolute(argv[i]), std::strtod(argv[i + 1], nullptr), {}, 0});
  }
  if (rounds < 1) {
    std::fprintf(stderr, "medir_arranque: ROUNDS must be at least 1\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "medir_arranque: no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
    return 2;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  signal(SIGPIPE, SIG_IGN);

  for (int r = 0; r < rounds; ++r) {
    for (Program& p : programs) {
      if (auto ms = one_start(dpy, p.path)) {
        p.ms.push_back(*ms);
      } else {
        ++p.failures;
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
  }
  XCloseDisplay(dpy);

  const double yardstick = median(programs.front().ms);
  int status = programs.front().ms.empty() ? 1 : 0;
  std::printf("%-22s %9s %9s %9s %7s %7s\n", "program", "median ms", "min ms", "max ms", "ratio", "limit");
  for (const Program& p : programs) {
    const double m = median(p.ms);
    const double ratio = yardstick > 0 ? m / yardstick : 0;
    const bool over = p.limit > 0 && (p.failures > 0 || p.ms.empty() || ratio > p.limit);
    const auto [lo, hi] = p.ms.empty() ? std::pair{0.0, 0.0}
                                       : std::pair{*std::min_element(p.ms.begin(), p.ms.end()),
                                                   *std::max_element(p.ms.begin(), p.ms.end())};
    char limite[16] = "-";
    if (p.limit > 0) std::snprintf(limite, sizeof limite, "%.0fx", p.limit);
    std::printf("%-22s %9.0f %9.0f %9.0f %6.2fx %7s%s%s\n", p.path.filename().c_str(), m, lo, hi, ratio, limite,
                over ? "  OVER" : "", p.failures > 0 ? "  (did not map every time)" : "");
    if (over) status = 1;
  }
  std::printf("%s\n", status == 0 ? "every program within its limit: met" : "limits: NOT met");
  return status;
}
