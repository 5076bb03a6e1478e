/*
 * Answers requests for the current time from one replaceable function, or from GLib's local clock
 * when none is set. The mutex covers both replacing that function and running it.
 */
#include "common/civil_clock.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <mutex>

namespace ov {
namespace {

std::mutex g_mutex;
std::function<CivilTime()> g_source;

CivilTime from_gdatetime(GDateTime* dt) {
  CivilTime t;
  t.year = g_date_time_get_year(dt);
  t.month = g_date_time_get_month(dt);
  t.day = g_date_time_get_day_of_month(dt);
  t.hour = g_date_time_get_hour(dt);
  t.minute = g_date_time_get_minute(dt);
  t.second = g_date_time_get_second(dt);
  t.weekday = g_date_time_get_day_of_week(dt);
  return t;
}

}  // namespace

std::string CivilTime::date_iso() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }
std::string CivilTime::date_compact() const { return fmt::format("{:04}{:02}{:02}", year, month, day); }
std::string CivilTime::time_hms() const { return fmt::format("{:02}:{:02}:{:02}", hour, minute, second); }

CivilTime civil_now() {
  {
    std::lock_guard lock(g_mutex);
    // The source runs with the lock held, so it must not call civil_now or set_civil_clock: the
    // mutex is not recursive.
    if (g_source) return g_source();
  }
  GDateTime* now = g_date_time_new_now_local();
  CivilTime t = from_gdatetime(now);
  g_date_time_unref(now);
  return t;
}

CivilTime make_civil(int year, int month, int day, int hour, int minute, int second) {
  // Weekday 1 stays when the date is not valid, such as 30 February; the other fields are kept as
  // given.
  CivilTime t{year, month, day, hour, minute, second, 1};
  const auto gd = static_cast<GDateDay>(day);
  const auto gm = static_cast<GDateMonth>(month);
  const auto gy = static_cast<GDateYear>(year);
  // g_date_new_dmy requires a valid date. For 10 March 2025 the weekday comes out as 1.
  if (g_date_valid_dmy(gd, gm, gy)) {
    GDate* d = g_date_new_dmy(gd, gm, gy);
    t.weekday = static_cast<int>(g_date_get_weekday(d));  // G_DATE_MONDAY = 1 … G_DATE_SUNDAY = 7
    g_date_free(d);
  }
  return t;
}

void set_civil_clock(std::function<CivilTime()> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace ov
