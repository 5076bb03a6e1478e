#pragma once
// Runs a piece of work in a forked child and measures what it cost there alone: its peak resident
// memory (getrusage, with the peak mark reset at the start) and its CPU time, which a loaded
// machine does not stretch the way it stretches wall time.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace ovtest {

// AddressSanitizer's shadow memory and quarantine inflate both measures several times over: under
// it the work still runs (for its faults), but its costs are not held to the targets.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCostsAreMeasurable = false;
#else
inline constexpr bool kCostsAreMeasurable = true;
#endif

struct ChildUsage {
  bool ran = false;            // the child finished normally and reported
  std::string result;          // the text the work returned
  double peak_growth_mib = 0;  // peak resident memory above what the child held at its start
  double cpu_seconds = 0;      // user + system time of the work
  double wall_seconds = 0;
};

namespace detail {
inline long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
inline double cpu(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace detail

inline ChildUsage measure_in_child(const std::function<std::string()>& work) {
  ChildUsage usage;
  int fds[2];
  if (::pipe(fds) != 0) return usage;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return usage;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The peak mark starts at what the child inherited; "5" lowers it to what it holds now.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long start_kib = detail::resident_kib();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string result = work();
    const auto t1 = std::chrono::steady_clock::now();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::ostringstream report;
    report << (after.ru_maxrss - start_kib) << ' ' << (detail::cpu(after) - detail::cpu(before)) << ' '
           << std::chrono::duration<double>(t1 - t0).count() << '\n'
           << result;
    const std::string text = report.str();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return usage;
  std::istringstream in(text);
  long growth_kib = 0;
  in >> growth_kib >> usage.cpu_seconds >> usage.wall_seconds;
  in.ignore(1);
  std::getline(in, usage.result, '\0');
  usage.peak_growth_mib = static_cast<double>(growth_kib) / 1024.0;
  usage.ran = true;
  return usage;
}

}  // namespace ovtest
