/*
 * Finds, reads and edits the small text files that list what airs at a given hour and minute, and
 * keeps the list of breaks already started. Every edit passes a callback to `edit_shared_file`,
 * which hands it the current text; the callback replaces that text only once the new content is
 * complete. Line indices and dates are therefore judged against the file as it stands at that
 * moment. Dates come from the local clock at the call. Between calls, only the set of paths that
 * failed to read is remembered.
 */
#include "estudio/automation/slot_files.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/slot_line.hpp"
#include "common/text.hpp"
#include "ovpautaje/storage.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

using line_text::join_raw_lines;
using line_text::split_raw_lines;

std::string_view kind_folder(SlotKind kind) {
  switch (kind) {
    case SlotKind::Comerciales:
      return "comerciales";
    case SlotKind::Eventos:
      return "eventos";
    case SlotKind::EventosEspera:
      return "eventos-espera";
  }
  // Reached only by a value outside the three enumerators.
  return "comerciales";
}

// Edits a slot file under its lock; an unreadable or missing one is reported and never rewritten.
Status edit_slot_file(const char* area, const fs::path& path,
                      const std::function<bool(std::vector<line_text::RawLine>&, std::string&)>& edit) {
  // The size bound is tested twice: on the text before it is split, and on the result before it
  // replaces `text`. An error or a false from `edit` returns before the assignment, so `text`
  // stays as read.
  auto edited = edit_shared_file(path, [&](std::optional<std::string>& text) -> Result<bool> {
    if (!text) return make_error(path.string() + ": el archivo no existe");
    if (auto fits = check_size_bound(path, text->size(), storage::kMaxBytesArchivo); !fits) return Error{fits.error()};
    auto lines = split_raw_lines(*text);
    std::string content;
    if (!edit(lines, content)) return false;
    if (auto fits = check_size_bound(path, content.size(), storage::kMaxBytesArchivo); !fits)
      return Error{fits.error()};
    *text = std::move(content);
    return true;
  });
  if (!edited) log().warn("{}: {}", area, edited.error());
  return edited;
}

// GDate carries the day over month and year ends: 20241231 plus 1 gives 20250101. Its day counts
// are unsigned, so a negative `days` is negated and subtracted. The time of day of `t` is not
// carried over; use the result for its date only.
CivilTime add_days(const CivilTime& t, int days) {
  GDate* d =
      g_date_new_dmy(static_cast<GDateDay>(t.day), static_cast<GDateMonth>(t.month), static_cast<GDateYear>(t.year));
  if (days >= 0) {
    g_date_add_days(d, static_cast<guint>(days));
  } else {
    g_date_subtract_days(d, static_cast<guint>(-days));
  }
  CivilTime out = make_civil(g_date_get_year(d), g_date_get_month(d), g_date_get_day(d));
  g_date_free(d);
  return out;
}

}  // namespace

fs::path slot_file_path(const fs::path& home, SlotKind kind, std::uint32_t hour, std::uint32_t minute) {
  return data_folder(home) / std::string(kind_folder(kind)) / std::to_string(hour) / (std::to_string(minute) + ".com");
}

bool valid_day_mask(std::string_view days) { return slot_line::day_mask_holds(days, civil_now().weekday); }

bool valid_date_range(std::string_view start, std::string_view end) {
  return slot_line::date_range_holds(start, end, civil_now().date_compact());
}

Status swap_com_file_lines(const fs::path& home, std::uint32_t hour, std::uint32_t minute, std::size_t a,
                           std::size_t b) {
  const fs::path path = slot_file_path(home, SlotKind::Comerciales, hour, minute);
  return edit_slot_file("swap_com_file_lines", path, [&](std::vector<line_text::RawLine>& lines, std::string& out) {
    if (a >= lines.size() || b >= lines.size() || a == b) return false;
    std::swap(lines[a].text, lines[b].text);
    // The texts trade places but the endings stay with their positions, so both are set: swapping
    // the lines of "a\nb" gives "b\na\n", not a last line without its newline.
    lines[a].ending = "\n";
    lines[b].ending = "\n";
    out = join_raw_lines(lines);
    return true;
  });
}

Status delete_com_file_line(const fs::path& home, std::uint32_t hour, std::uint32_t minute, std::size_t index) {
  const fs::path path = slot_file_path(home, SlotKind::Comerciales, hour, minute);
  return edit_slot_file("delete_com_file_line", path, [&](std::vector<line_text::RawLine>& lines, std::string& out) {
    if (index >= lines.size()) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    out = join_raw_lines(lines);
    if (out.empty()) out = "\n";
    return true;
  });
}

Result<std::string> read_slot_file(const fs::path& path) {
  // The break panel looks at the same slots again and again: a file is logged when it stops being read, not each
  // time.
  static std::mutex mutex;
  // Paths whose last read failed. `insert` reports true only for a new path, and a good read
  // removes it, so fail, fail, success, fail logs twice. The file is read before the mutex is
  // taken, so a slow disk does not hold up other callers.
  static std::set<std::string> refused;
  auto text = read_text_file(path, storage::kMaxBytesArchivo);
  std::lock_guard lock(mutex);
  if (!text) {
    if (refused.insert(path.native()).second) log().error("read_slot_file: {}", text.error());
  } else {
    refused.erase(path.native());
  }
  return text;
}

fs::path played_breaks_path(const fs::path& home) { return tmp_folder(home) / player_files::kPlayedBreaks; }

// Zero padding keeps every key the same shape, as in "20250309 09:05", because keys are compared
// as whole text; slot file paths use unpadded numbers instead.
std::string played_break_key(std::string_view date_compact, std::uint32_t hour, std::uint32_t minute) {
  return fmt::format("{} {:02}:{:02}", date_compact, hour, minute);
}

std::string break_date_for(std::uint32_t hour, std::uint32_t minute) {
  constexpr long kDay = 24 * 60;
  constexpr long kReach = 240;  // the break panel looks this many minutes ahead
  const CivilTime now = civil_now();
  const long now_min = now.hour * 60L + now.minute;
  const long break_min = static_cast<long>(hour % 24) * 60 + static_cast<long>(minute % 60);
  // Minutes until the clock next shows the break's time, 0 to 1439. C++ remainders keep the sign,
  // hence the added day: at 23:55 a 00:10 break gives 10 - 1435 = -1425, then 15. That is within
  // reach and its minute is smaller than now's, so it is tomorrow's.
  const long ahead = ((break_min - now_min) % kDay + kDay) % kDay;
  if (ahead <= kReach) return (break_min >= now_min ? now : add_days(now, 1)).date_compact();
  // Beyond the reach, the date is that of the last time the clock showed this time: at 00:10 a
  // 23:55 break, 1425 minutes ahead, is yesterday's.
  return (break_min <= now_min ? now : add_days(now, -1)).date_compact();
}

Status mark_break_played(std::uint32_t hour, std::uint32_t minute, const fs::path& home, std::string_view break_date) {
  // The date later serves as a line prefix in `keep`; an empty one would match every line and
  // nothing would ever be dropped. Only the shape is tested, not whether the day exists.
  if (break_date.size() != 8 ||
      !std::all_of(break_date.begin(), break_date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    log().warn("mark_break_played: fecha no válida {}", line_text::debug_quoted(break_date));
    return make_error("fecha no válida: " + line_text::debug_quoted(break_date));
  }
  const fs::path path = played_breaks_path(home);
  const CivilTime now = civil_now();
  // Tomorrow is kept because a break marked shortly before midnight may carry that date, and
  // `break_date` because it may be yesterday's.
  const std::string keep[] = {now.date_compact(), add_days(now, 1).date_compact(), std::string(break_date)};
  const std::string key = played_break_key(break_date, hour, minute);

  // Only a missing file starts empty: one that cannot be read (a link loop, no access) is left as it is.
  auto written = edit_shared_file(path, [&](std::optional<std::string>& text) -> Result<bool> {
    std::string content;
    bool present = false;
    const std::string old = text.value_or("");
    for (const auto line : line_text::split_lines(old)) {
      const bool current = std::any_of(std::begin(keep), std::end(keep),
                                       [&](const std::string& date) { return line.rfind(date, 0) == 0; });
      if (!current) continue;
      // A key already listed keeps its place; a new one goes at the end.
      present = present || line == key;
      content += line;
      content += '\n';
    }
    if (!present) content += key + "\n";
    text = std::move(content);
    // True even when the key was already there, since old days may have been dropped from the
    // text.
    return true;
  });
  if (!written) log().warn("mark_break_played: {}", written.error());
  return written;
}

Status mark_break_played(std::uint32_t hour, std::uint32_t minute, const fs::path& home) {
  return mark_break_played(hour, minute, home, break_date_for(hour, minute));
}

// `break_date` must be worked out as it was when marking, normally by `break_date_for`; with plain
// today, a 00:10 break marked at 23:55 would not be found until midnight.
bool is_break_played(const fs::path& home, std::string_view break_date, std::uint32_t hour, std::uint32_t minute) {
  auto text = read_text_file(played_breaks_path(home));
  if (!text) return false;
  const std::string key = played_break_key(break_date, hour, minute);
  for (const auto line : line_text::split_lines(*text)) {
    if (trim_unicode(line) == key) return true;
  }
  return false;
}

}  // namespace ov
