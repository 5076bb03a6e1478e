/*
 * Defines functions under the names of C library file and wait calls, so that such calls in the
 * process land here first. A call may leave a note, and opens and looks may also be held, before
 * it goes on to the real function found through `dlsym`. Holding is steered by the armed names;
 * noting by the watch flag, the calling thread's marks and the guarded values it holds. Both
 * states sit behind a mutex with an atomic flag in front, so a wrapper does little while they are
 * off. A test arms or starts watching first, runs its work, then reads the counters or notes.
 */
#include "support/slow_open.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/guarded.hpp"

namespace ovtest {
namespace {

// What `arm` sets and `maybe_wait` reads; `mutex` guards all the other fields, and `let_go` wakes
// the held calls after `arming` has moved on.
struct Armed {
  std::mutex mutex;
  std::condition_variable let_go;
  std::vector<std::string> names;
  std::chrono::milliseconds delay{0};
  bool hold = false;         // held until the next arming, not for `delay`
  std::uint64_t arming = 0;  // counts the armings: a held call waits for the next one
};

// Made on first use and left alive until the process ends, so a late open never locks a destroyed
// mutex.
Armed& armed() {
  static auto* a = new Armed;  // opens come from threads that may outlive the test's statics
  return *a;
}

// Lets `maybe_wait` return without the mutex while nothing is armed; the names are still read
// under the mutex.
std::atomic<bool> g_on{false};
std::atomic<std::uint64_t> g_held{0};
std::atomic<std::uint64_t> g_fsyncs{0};

// The notes in the order they were added, by whichever thread; `mutex` guards them.
struct Watch {
  std::mutex mutex;
  std::vector<std::string> notes;
};
Watch& watch() {
  static auto* w = new Watch;
  return *w;
}
std::atomic<bool> g_watching{false};
thread_local bool t_noting = false;            // noting allocates; nothing it calls may be noted again
thread_local bool t_watched = false;           // a thread that must touch no file at all
thread_local bool t_dispatch_watched = false;  // this thread's loop dispatches are the air's work

// Whether a call of this thread is to be noted now, and as what ("", "air: " or "locked: ").
const char* noted_as() {
  // A null result means no note, while an empty string means a note without a prefix, so callers
  // must compare with null and not test for emptiness.
  if (!g_watching.load(std::memory_order_relaxed) || t_noting) return nullptr;
  // The thread's mark is tested before its guards: a marked thread that also holds a guarded value
  // gets "air: ".
  if (t_watched) return "air: ";
  if (ov::guards_held_here() > 0) return "";
  return nullptr;
}

// Joins the parts into one line: "air: ", "open" and "/a/b" become "air: open /a/b". `t_noting`
// stays set while the strings and the vector grow, so a wrapper reached from in here returns to
// its real call instead of locking the same mutex again.
void note(const char* who, const char* what, const char* path) {
  t_noting = true;
  {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.notes.push_back(std::string(who) + what + " " + (path != nullptr ? path : "?"));
  }
  t_noting = false;
}

void note_if_locked(const char* what, const char* path) {
  // `freopen` accepts a null path to change only a stream's mode; there is no file to name then.
  if (path == nullptr) return;
  if (const char* who = noted_as()) note(who, what, path);
}

// A wait (a sleep, a condition, a poll of descriptors, a child) while a guarded value is held keeps every thread
// that wants it waiting as long. A zero timeout is no wait.
void note_wait_if_locked(const char* what) {
  // Does not go through `noted_as`, because a marked thread may wait as long as it holds no
  // guarded value: its loop has to sleep in a poll.
  if (!g_watching.load(std::memory_order_relaxed) || t_noting || ov::guards_held_here() == 0) return;
  note("", "wait", what);
}

// Reads and writes are noted only on regular files: the air's loop reads and writes its wake-up descriptors, and
// sound goes to a socket.
void note_io_if_regular(const char* what, int fd) {
  const char* who = noted_as();
  if (who == nullptr) return;
  struct stat st {};
  // A descriptor that `fstat` refuses is left for the real call to report.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  char link[64];
  char target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  t_noting = true;
  // `readlink` adds no terminator, so one byte is kept free for it: a path over 511 bytes is cut
  // there, and a failure (-1) leaves an empty name.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  t_noting = false;
  target[n > 0 ? n : 0] = '\0';
  note(who, what, target);
}

// Only the descriptor is known here, so its number stands in place of a path, as in "sync 7".
void note_fd_if_watched(const char* what, int fd) {
  const char* who = noted_as();
  if (who == nullptr) return;
  note(who, what, std::to_string(fd).c_str());
}

// Matches only the last part of the path: for "/srv/a/list.json" the armed name "list" matches and
// "srv" does not. A path that ends in a slash has an empty last part, in which no non-empty name
// is found.
void maybe_wait(const char* path) {
  if (!g_on.load(std::memory_order_relaxed) || path == nullptr) return;
  std::string_view p(path);
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  std::chrono::milliseconds delay{0};
  {
    Armed& a = armed();
    std::unique_lock lock(a.mutex);
    // A name inside another (an atomic rewrite's temporary file) counts too.
    bool named = false;
    for (const auto& n : a.names)
      if (name.find(n) != std::string_view::npos) named = true;
    if (named && a.hold) {
      // Counted with the mutex held, which only the wait below releases. A test that sees the
      // count rise and arms again therefore cannot get in before this call waits and lose its
      // wake-up.
      g_held.fetch_add(1);
      const std::uint64_t arming = a.arming;
      // Compares armings rather than looking at `hold`: a call held at arming 3 goes on once `arm`
      // makes it 4, even when the new arming holds the same name. It also sees through spurious
      // wake-ups.
      a.let_go.wait(lock, [&a, arming] { return a.arming != arming; });
      return;
    }
    // The delay is copied out so that the sleep runs without the mutex; otherwise one slow open
    // would hold up other opens and the next arming. A sleep already begun runs its full length
    // whatever is armed meanwhile.
    if (named) delay = a.delay;
  }
  if (delay.count() == 0) return;
  g_held.fetch_add(1);
  std::this_thread::sleep_for(delay);
}

// `O_TMPFILE` contains the bits of `O_DIRECTORY`, so it is compared whole: a plain test for any
// common bit would take the opening of a folder for a call that carries a mode.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// `RTLD_NEXT` searches after the object that holds this code, so it finds the C library's
// function; calling it by its plain name would come back to the wrapper for ever. Wrappers keep
// the result in a static, so the search is done once for each.
template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace {

void arm(std::vector<std::string> names, std::chrono::milliseconds delay, bool hold) {
  Armed& a = armed();
  {
    std::lock_guard lock(a.mutex);
    // Must come before the move below, which takes the list out of `names`.
    g_on.store(!names.empty());
    a.names = std::move(names);
    a.delay = delay;
    a.hold = hold;
    // Goes up on each arming, an empty one too, so disarming also frees the held calls. They are
    // woken after the mutex is released and can take it at once.
    ++a.arming;
  }
  a.let_go.notify_all();
}

}  // namespace

void slow_open(std::vector<std::string> names, std::chrono::milliseconds delay) { arm(std::move(names), delay, false); }

void hold_opens(std::vector<std::string> names) { arm(std::move(names), std::chrono::milliseconds(0), true); }

std::uint64_t slow_opens_held() { return g_held.load(); }

std::uint64_t fsync_calls() { return g_fsyncs.load(); }

// Clearing and switching share one lock. Stopping keeps the notes, so a test can stop first and
// read them afterwards.
void watch_file_work_under_locks(bool on) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  if (on) w.notes.clear();
  g_watching.store(on);
}

// The mark is the calling thread's own and has no effect until watching is switched on as well.
void watch_file_work_on_this_thread(bool on) { t_watched = on; }

void watch_file_work_while_dispatching(bool on) { t_dispatch_watched = on; }

// Keeps the earlier mark and puts it back at the end, so nested dispatches unwind in order and a
// thread marked for good stays marked. A mark changed during a dispatch is lost when it ends.
Dispatching::Dispatching() : was_(t_watched) { t_watched = t_watched || t_dispatch_watched; }
Dispatching::~Dispatching() { t_watched = was_; }

// Returns a copy taken under the lock, so other threads may go on adding notes while the test
// reads it.
std::vector<std::string> file_work_under_locks() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  return w.notes;
}

}  // namespace ovtest

extern "C" {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

// The mode is read only when the flags promise one, since reading an absent variadic argument is
// undefined; otherwise 0 is passed on, which the real call ignores. The note is written before the
// wait, so a held open already shows among the notes.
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
// As above with a folder descriptor, which is passed on untouched. A relative path is noted as it
// was given, not joined to its folder.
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

// The 64-bit names are separate symbols that callers may be linked to, so each needs its own
// wrapper; `#fn` makes each look up its own real function.
OVTEST_OPEN(open)
OVTEST_OPEN(open64)
OVTEST_OPENAT(openat)
OVTEST_OPENAT(openat64)

// Looks at a file or a folder: noted, and held as an open is (a slow disk answers a look as slowly).
int stat(const char* path, struct stat* out) {
  ovtest::note_if_locked("stat", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat*)>("stat");
  return real(path, out);
}
// The looks at a path share the note "stat", whichever function was called, so a test need not
// know which one a library picks.
int stat64(const char* path, struct stat64* out) {
  ovtest::note_if_locked("stat", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat64*)>("stat64");
  return real(path, out);
}
int lstat(const char* path, struct stat* out) {
  ovtest::note_if_locked("stat", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<int (*)(const char*, struct stat*)>("lstat");
  return real(path, out);
}
int fstatat(int dir, const char* path, struct stat* out, int flags) {
  // An empty path with AT_EMPTY_PATH is a look at an open descriptor (noted at its open).
  if (path[0] != '\0') {
    ovtest::note_if_locked("stat", path);
    ovtest::maybe_wait(path);
  }
  static const auto real = ovtest::next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, path, out, flags);
}
// An empty path is skipped here for the same reason as in `fstatat`.
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  if (path[0] != '\0') {
    ovtest::note_if_locked("stat", path);
    ovtest::maybe_wait(path);
  }
  static const auto real = ovtest::next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return real(dir, path, flags, mask, out);
}
DIR* opendir(const char* path) {
  ovtest::note_if_locked("list", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<DIR* (*)(const char*)>("opendir");
  return real(path);
}
// Not held: there is no name to match, and the open that gave the descriptor was the place for
// that.
DIR* fdopendir(int fd) {
  ovtest::note_fd_if_watched("list", fd);
  static const auto real = ovtest::next<DIR* (*)(int)>("fdopendir");
  return real(fd);
}

// The C library's streams (iostreams open files through them too).
#define OVTEST_FOPEN(fn)                                                             \
  FILE* fn(const char* path, const char* mode) {                                     \
    ovtest::note_if_locked("open", path);                                            \
    ovtest::maybe_wait(path);                                                        \
    static const auto real = ovtest::next<FILE* (*)(const char*, const char*)>(#fn); \
    return real(path, mode);                                                         \
  }
#define OVTEST_FREOPEN(fn)                                                                  \
  FILE* fn(const char* path, const char* mode, FILE* stream) {                              \
    ovtest::note_if_locked("open", path);                                                   \
    ovtest::maybe_wait(path);                                                               \
    static const auto real = ovtest::next<FILE* (*)(const char*, const char*, FILE*)>(#fn); \
    return real(path, mode, stream);                                                        \
  }
OVTEST_FOPEN(fopen)
OVTEST_FOPEN(fopen64)
OVTEST_FREOPEN(freopen)
OVTEST_FREOPEN(freopen64)

int access(const char* path, int mode) {
  // Notes and holds as an open does, so a mere check for a file's presence meets the slow disk
  // too.
  ovtest::note_if_locked("access", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<int (*)(const char*, int)>("access");
  return real(path, mode);
}
int faccessat(int dir, const char* path, int mode, int flags) {
  ovtest::note_if_locked("access", path);
  ovtest::maybe_wait(path);
  static const auto real = ovtest::next<int (*)(int, const char*, int, int)>("faccessat");
  return real(dir, path, mode, flags);
}
int rename(const char* from, const char* to) {
  // Noted under the new name: a rewrite through a temporary file shows the file it replaces.
  // Renames and removals are never held, only noted.
  ovtest::note_if_locked("rename", to);
  static const auto real = ovtest::next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  ovtest::note_if_locked("rename", to);
  static const auto real = ovtest::next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  ovtest::note_if_locked("rename", to);
  static const auto real = ovtest::next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  ovtest::note_if_locked("unlink", path);
  static const auto real = ovtest::next<int (*)(const char*)>("unlink");
  return real(path);
}
int unlinkat(int dir, const char* path, int flags) {
  // Also noted as "unlink" when the flags ask for a folder to be removed.
  ovtest::note_if_locked("unlink", path);
  static const auto real = ovtest::next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}
int remove(const char* path) {
  ovtest::note_if_locked("unlink", path);
  static const auto real = ovtest::next<int (*)(const char*)>("remove");
  return real(path);
}
int fsync(int fd) {
  // Counted whether or not anything is watched; `fdatasync` is noted alike but leaves this count
  // alone.
  ovtest::g_fsyncs.fetch_add(1);
  ovtest::note_fd_if_watched("sync", fd);
  static const auto real = ovtest::next<int (*)(int)>("fsync");
  return real(fd);
}
int fdatasync(int fd) {
  ovtest::note_fd_if_watched("sync", fd);
  static const auto real = ovtest::next<int (*)(int)>("fdatasync");
  return real(fd);
}
ssize_t read(int fd, void* buf, size_t n) {
  ovtest::note_io_if_regular("read", fd);
  static const auto real = ovtest::next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}
ssize_t write(int fd, const void* buf, size_t n) {
  ovtest::note_io_if_regular("write", fd);
  static const auto real = ovtest::next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

// Waits.
int nanosleep(const struct timespec* req, struct timespec* rem) {
  // A null request is left for the real call to refuse.
  if (req != nullptr && (req->tv_sec != 0 || req->tv_nsec != 0)) ovtest::note_wait_if_locked("sleep");
  static const auto real = ovtest::next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return real(req, rem);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
  // With flags set the time is absolute, so a zero there does not mean a wait of no length and is
  // noted as a wait.
  if (req != nullptr && (flags != 0 || req->tv_sec != 0 || req->tv_nsec != 0)) ovtest::note_wait_if_locked("sleep");
  static const auto real =
      ovtest::next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
  return real(clock, flags, req, rem);
}
int usleep(useconds_t us) {
  if (us != 0) ovtest::note_wait_if_locked("sleep");
  static const auto real = ovtest::next<int (*)(useconds_t)>("usleep");
  return real(us);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
  // A negative timeout waits without limit, so it is noted as well; only 0 returns at once.
  if (timeout != 0) ovtest::note_wait_if_locked("poll");
  static const auto real = ovtest::next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return real(fds, n, timeout);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  // A null timeout waits without limit, unlike one of zero seconds and microseconds.
  if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0) ovtest::note_wait_if_locked("select");
  static const auto real = ovtest::next<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
  return real(n, r, w, e, timeout);
}
pid_t waitpid(pid_t pid, int* status, int options) {
  // With `WNOHANG` the call returns at once even if the child is still running.
  if ((options & WNOHANG) == 0) ovtest::note_wait_if_locked("child");
  static const auto real = ovtest::next<pid_t (*)(pid_t, int*, int)>("waitpid");
  return real(pid, status, options);
}
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  ovtest::note_wait_if_locked("condition");
  static const auto real = ovtest::next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  return real(cond, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  // Noted even if the deadline has already passed, as the deadline is not looked at here.
  ovtest::note_wait_if_locked("condition");
  static const auto real =
      ovtest::next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
  return real(cond, mutex, until);
}
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
  ovtest::note_wait_if_locked("condition");
  static const auto real = ovtest::next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)>(
      "pthread_cond_clockwait");
  return real(cond, mutex, clock, until);
}

}  // extern "C"
