#include "agenda/minuto_civil.hpp"

#include "common/player_files.hpp"

namespace ov::agenda {

namespace {

// Howard Hinnant's days_from_civil / civil_from_days (proleptic Gregorian calendar).
std::int64_t dias_de(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t piso_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::int64_t minuto_de(const CivilTime& t) {
  const std::int64_t dias = dias_de(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  return dias * 1440 + t.hour * 60 + t.minute;
}

CivilTime civil_de_minuto(std::int64_t minuto) {
  const std::int64_t dias = piso_div(minuto, 1440);
  const auto en_el_dia = static_cast<int>(minuto - dias * 1440);
  const std::int64_t z = dias + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t = make_civil(static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d), en_el_dia / 60,
                           en_el_dia % 60, 0);
  // 1970-01-01 was a Thursday (4); make_civil computes it too, this keeps dates GLib refuses consistent.
  t.weekday = static_cast<int>(((dias % 7 + 7 + 3) % 7) + 1);
  return t;
}

std::string clave_de_minuto(std::int64_t minuto) { return player_files::played_break_key(civil_de_minuto(minuto)); }

std::optional<std::int64_t> minuto_de_clave(std::string_view t) {
  if (t.size() != 14 || t[8] != ' ' || t[11] != ':') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(12, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return minuto_de(c);
}

}  // namespace ov::agenda
