#include "common/slot_line.hpp"

#include "common/text.hpp"

namespace ov::slot_line {

namespace {

std::string_view field_without_cr(std::string_view field) {
  field = trim_unicode(field);
  while (!field.empty() && field.back() == '\r') field.remove_suffix(1);
  return field;
}

}  // namespace

bool day_mask_holds(std::string_view days, int weekday) {
  const char digit = static_cast<char>('0' + weekday);
  return trim_unicode(days).find(digit) != std::string_view::npos;
}

bool date_range_holds(std::string_view start, std::string_view end, std::string_view date_compact) {
  start = field_without_cr(start);
  end = field_without_cr(end);
  const bool start_holds = start.empty() || start == "0" || date_compact >= start;
  const bool end_holds = end.empty() || end == "0" || date_compact <= end;
  return start_holds && end_holds;
}

Fields split_fields(std::string_view line) {
  std::string_view fields[4];
  std::string_view rest = line;
  for (int i = 0; i < 4; ++i) {
    const size_t bar = i < 3 ? rest.find('|') : std::string_view::npos;
    fields[i] = trim_unicode(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return {fields[0], fields[1], fields[2], fields[3]};
}

bool active_on(std::string_view line, int weekday, std::string_view date_compact) {
  const Fields f = split_fields(line);
  if (f.path.empty()) return false;
  if (!f.days.empty() && f.days != "0" && !day_mask_holds(f.days, weekday)) return false;
  return date_range_holds(f.start, f.end, date_compact);
}

}  // namespace ov::slot_line
