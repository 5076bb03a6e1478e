#include "support/slow_open.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string_view>
#include <thread>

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
    ovtest::maybe_wait(path);                             \
    static const auto real = ovtest::next<OpenatFn>(#fn); \
    return real(dir, path, flags, mode);                  \
  }

OVTEST_OPEN(open)
OVTEST_OPEN(open64)
OVTEST_OPENAT(openat)
OVTEST_OPENAT(openat64)

}  // extern "C"
