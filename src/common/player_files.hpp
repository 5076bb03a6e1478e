#pragma once
// What the player and the scheduler both read or write in the data folder's `tmp`: the names of the queue, the
// pending lists and the played-breaks file, a queue line's duration (read, and written in each side's form) and a
// played break's key. Kept here once so the two sides never drift apart.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/civil_clock.hpp"

namespace ov::player_files {

inline constexpr std::string_view kQueue = "playlist4";
inline constexpr std::string_view kPlayedBreaks = "played_breaks";
inline constexpr std::string_view kPauseRefill = "pause_refill";
inline constexpr std::string_view kCommercials = "comercialeslist4";
inline constexpr std::string_view kEvents = "eventoslist";  // the emergent events
inline constexpr std::string_view kWaitingEvents = "eventos-esperalist";
// The pending lists of the commercials, the emergent events and the waiting events, in that order.
inline constexpr std::array<std::string_view, 3> kPendingLists = {kCommercials, kEvents, kWaitingEvents};

// A queue line's duration text in seconds, as every reader of the queue reads it: trimmed, cut at every ':' (the
// parts keep their blanks), each part a decimal number or 0 when it does not read; three parts are hours, minutes
// and seconds, two are minutes and seconds, any other count is 0. So "MM:SS", "HH:MM:SS" and the finder's
// "MM:SS.000" (MM past 59) read alike, and a bare number of seconds reads as 0.
double parse_duration_str(std::string_view text);

// The seconds of a queue line (after its first TAB, or after its last two spaces), as `parse_duration_str` reads
// them; 0 when it has none.
double queue_line_seconds(std::string_view line);

// The path of a queue line as the player reads it: before its first TAB, or before its last two spaces, trimmed;
// empty when it has neither (a line the player skips).
std::string_view queue_line_path(std::string_view line);

// The player's form: whole seconds (truncated; negative or NaN is 0, past 64 bits the largest count) as "MM:SS"
// below an hour, else "HH:MM:SS".
std::string format_queue_duration(double seconds);

// "MM:SS.000" with MM the total minutes: the form the finder and the scheduler write.
std::string queue_duration(std::uint64_t seconds);

// "YYYYmmdd HH:MM": the key of a break at that civil minute in the played-breaks file.
std::string played_break_key(const CivilTime& t);

}  // namespace ov::player_files
