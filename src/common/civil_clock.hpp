#pragma once
// One source of local date and time for the whole program, so schedules, logs and tests agree.
// Tests replace it with a fixed or scripted time.

#include <functional>
#include <string>

namespace ov {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1…12
  int day = 1;    // 1…31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 1 = Monday … 7 = Sunday (GLib's numbering)

  std::string date_iso() const;      // "2025-03-10"
  std::string date_compact() const;  // "20250310"
  std::string time_hms() const;      // "14:05:09"
};

// Local time now, from the installed source (the system clock unless a test set one).
CivilTime civil_now();

// Builds a civil time from its fields; the weekday is computed.
CivilTime make_civil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Installs a source of time for tests; an empty function restores the system clock.
void set_civil_clock(std::function<CivilTime()> source);

// Restores the system clock when it leaves scope.
class ScopedCivilClock {
 public:
  explicit ScopedCivilClock(std::function<CivilTime()> source) { set_civil_clock(std::move(source)); }
  explicit ScopedCivilClock(CivilTime fixed) {
    set_civil_clock([fixed] { return fixed; });
  }
  ~ScopedCivilClock() { set_civil_clock({}); }
  ScopedCivilClock(const ScopedCivilClock&) = delete;
  ScopedCivilClock& operator=(const ScopedCivilClock&) = delete;
};

}  // namespace ov
