#pragma once
// The day and date tests of a slot line ("path|days|start|end") for a given day, so the player's
// pending-line reader (which asks about today) and the station's scheduler (which asks about the day of the slot it
// fills) read a slot line the same way.

#include <string>
#include <string_view>

namespace ov::slot_line {

// True when the trimmed `days` holds the digit of `weekday` (1 Monday … 7 Sunday). "" and "0" are false: callers that
// read them as "every day" test that themselves.
bool day_mask_holds(std::string_view days, int weekday);

// True when `date_compact` (YYYYmmdd) lies within start and end, both included, compared as text; a field that is
// empty or "0" (after trimming and dropping trailing "\r") sets no limit.
bool date_range_holds(std::string_view start, std::string_view end, std::string_view date_compact);

// The four fields of a slot line cut at its first three "|" (the fourth keeps any further "|"), each trimmed; a
// missing field is empty.
struct Fields {
  std::string_view path, days, start, end;
};
Fields split_fields(std::string_view line);

// Whether the line's entry plays on that day: a non-empty path, days empty, "0" or holding the weekday's digit, and
// the date within the dates. The reading of the player's pending-line reader (its slot form).
bool active_on(std::string_view line, int weekday, std::string_view date_compact);

}  // namespace ov::slot_line
