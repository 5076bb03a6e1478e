#include "support/slow_open.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/guarded.hpp"

namespace ovtest {
namespace {

struct Armed {
  std::mutex mutex;
  std::vector<std::string> names;
  std::chrono::milliseconds delay{0};
};

Armed& armed() {
  static auto* a = new Armed;  // opens come from threads that may outlive the test's statics
  return *a;
}

std::atomic<bool> g_on{false};
std::atomic<std::uint64_t> g_held{0};

struct Watch {
  std::mutex mutex;
  std::vector<std::string> notes;
};
Watch& watch() {
  static auto* w = new Watch;
  return *w;
}
std::atomic<bool> g_watching{false};
thread_local bool t_noting = false;  // noting allocates; nothing it calls may be noted again

void note_if_locked(const char* what, const char* path) {
  if (!g_watching.load(std::memory_order_relaxed) || path == nullptr || t_noting) return;
  if (ov::guards_held_here() == 0) return;
  t_noting = true;
  {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.notes.push_back(std::string(what) + " " + path);
  }
  t_noting = false;
}

void maybe_wait(const char* path) {
  if (!g_on.load(std::memory_order_relaxed) || path == nullptr) return;
  std::string_view p(path);
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  std::chrono::milliseconds delay{0};
  {
    Armed& a = armed();
    std::lock_guard lock(a.mutex);
    // A name inside another (an atomic rewrite's temporary file) counts too.
    for (const auto& n : a.names)
      if (name.find(n) != std::string_view::npos) delay = a.delay;
  }
  if (delay.count() == 0) return;
  g_held.fetch_add(1);
  std::this_thread::sleep_for(delay);
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void slow_open(std::vector<std::string> names, std::chrono::milliseconds delay) {
  Armed& a = armed();
  std::lock_guard lock(a.mutex);
  g_on.store(!names.empty());
  a.names = std::move(names);
  a.delay = delay;
}

std::uint64_t slow_opens_held() { return g_held.load(); }

void watch_file_work_under_locks(bool on) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  if (on) w.notes.clear();
  g_watching.store(on);
}

std::vector<std::string> file_work_under_locks() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  return w.notes;
}

}  // namespace ovtest

extern "C" {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

#define OVTEST_OPEN(fn)                                 \
  int fn(const char* path, int flags, ...) {            \
    mode_t mode = 0;                                    \
    if (ovtest::takes_mode(flags)) {                    \
      va_list ap;                                       \
      va_start(ap, flags);                              \
      mode = static_cast<mode_t>(va_arg(ap, int));      \
      va_end(ap);                                       \
    }                                                   \
    ovtest::note_if_locked("open", path);               \
    ovtest::maybe_wait(path);                           \
    static const auto real = ovtest::next<OpenFn>(#fn); \
    return real(path, flags, mode);                     \
  }
#define OVTEST_OPENAT(fn)                                 \
  int fn(int dir, const char* path, int flags, ...) {     \
    mode_t mode = 0;                                      \
    if (ovtest::takes_mode(flags)) {                      \
      va_list ap;                                         \
      va_start(ap, flags);                                \
      mode = static_cast<mode_t>(va_arg(ap, int));        \
      va_end(ap);                                         \
    }                                                     \
    ovtest::note_if_locked("open", path);                 \
    ovtest::maybe_wait(path);                             \
    static const auto real = ovtest::next<OpenatFn>(#fn); \
    return real(dir, path, flags, mode);                  \
  }

OVTEST_OPEN(open)
OVTEST_OPEN(open64)
OVTEST_OPENAT(openat)
OVTEST_OPENAT(openat64)

// Looks at a file or a folder: only noted, never held (a slow disk is stood in for by its opens).
int stat(const char* path, struct stat* out) {
  ovtest::note_if_locked("stat", path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat*)>("stat");
  return real(path, out);
}
int stat64(const char* path, struct stat64* out) {
  ovtest::note_if_locked("stat", path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat64*)>("stat64");
  return real(path, out);
}
int lstat(const char* path, struct stat* out) {
  ovtest::note_if_locked("stat", path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat*)>("lstat");
  return real(path, out);
}
int fstatat(int dir, const char* path, struct stat* out, int flags) {
  // An empty path with AT_EMPTY_PATH is a look at an open descriptor (noted at its open).
  if (path[0] != '\0') ovtest::note_if_locked("stat", path);
  static const auto real = ovtest::next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, path, out, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  if (path[0] != '\0') ovtest::note_if_locked("stat", path);
  static const auto real = ovtest::next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return real(dir, path, flags, mask, out);
}
DIR* opendir(const char* path) {
  ovtest::note_if_locked("list", path);
  static const auto real = ovtest::next<DIR* (*)(const char*)>("opendir");
  return real(path);
}

}  // extern "C"
