#pragma once
// Slot files (`<kind>/<hour>/<minute>.com`: one slot line "path|days|start|end" per entry), the
// day and date tests of a slot line, the break panel's edits of commercial slot files, and the
// played-breaks file `tmp/played_breaks`.
// thread: any (no shared state): the air calls them on its loop, the break panel on the window's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

enum class SlotKind { Comerciales, Eventos, EventosEspera };

// `<home>/.ovtv/data/{comerciales|eventos|eventos-espera}/{hour}/{minute}.com`, no leading zeros.
std::filesystem::path slot_file_path(const std::filesystem::path& home, SlotKind kind, std::uint32_t hour,
                                     std::uint32_t minute);

// True when the trimmed text holds the digit of today's local weekday (1 Monday … 7 Sunday).
// "" and "0" are false: callers that read them as "every day" test that themselves.
bool valid_day_mask(std::string_view days);

// True when today's YYYYmmdd lies within start and end (text order; "" or "0" sets no limit).
bool valid_date_range(std::string_view start, std::string_view end);

// The slot file's text, read with the bound the editors write with: a larger file (or an unreadable one) is an
// error naming it, logged, and its break goes on without it.
Result<std::string> read_slot_file(const std::filesystem::path& path);

// Swaps lines a and b (indices among all lines, blank ones included) of the commercial slot file.
// Only the two moved lines are rewritten (each ended by "\n"); every other line keeps its bytes.
// Out-of-range indices change nothing; an unreadable or non-UTF-8 file is left as it is (warn, error).
Status swap_com_file_lines(const std::filesystem::path& home, std::uint32_t hour, std::uint32_t minute, std::size_t a,
                           std::size_t b);

// Removes line `index` of the commercial slot file, keeping every other line's bytes; removing the
// only line leaves a single "\n". Same failure rules as `swap_com_file_lines`.
Status delete_com_file_line(const std::filesystem::path& home, std::uint32_t hour, std::uint32_t minute,
                            std::size_t index);

// `<home>/.ovtv/data/tmp/played_breaks`.
std::filesystem::path played_breaks_path(const std::filesystem::path& home);

// "YYYYmmdd HH:MM": the key of a break in the played-breaks file, with the break's own date.
std::string played_break_key(std::string_view date_compact, std::uint32_t hour, std::uint32_t minute);

// Date (YYYYmmdd) of the break at hour:minute nearest to now within the break panel's reach: up to
// 240 minutes ahead (so 00:10 seen at 23:55 is tomorrow's), otherwise the one already passed today.
std::string break_date_for(std::uint32_t hour, std::uint32_t minute);

// Records the break at hour:minute of `break_date` (YYYYmmdd) as started by hand. Keys of days other
// than today, tomorrow and `break_date` are dropped; a key already present is not added twice.
// A file that exists but cannot be read or is not UTF-8 is left as it is (warn, error).
Status mark_break_played(std::uint32_t hour, std::uint32_t minute, const std::filesystem::path& home,
                         std::string_view break_date);

// The same, with the break's date from `break_date_for`.
Status mark_break_played(std::uint32_t hour, std::uint32_t minute, const std::filesystem::path& home);

// Whether the played-breaks file holds the key of that break (an unreadable file holds none).
bool is_break_played(const std::filesystem::path& home, std::string_view break_date, std::uint32_t hour,
                     std::uint32_t minute);

}  // namespace ov
