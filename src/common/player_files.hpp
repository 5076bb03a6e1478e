#pragma once
// What the player and the scheduler both read or write in the data folder's `tmp`: the names of the queue, the
// pending lists and the played-breaks file, a queue line's duration and a played break's key. Kept here once so
// the two sides never drift apart.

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

// Seconds of a queue line's duration field (after a tab, or after two spaces): MM:SS, MM:SS.000 or HH:MM:SS;
// 0 when it has none.
double queue_line_seconds(std::string_view line);

// "MM:SS.000" with MM the total minutes: the form the finder and the scheduler write.
std::string queue_duration(std::uint64_t seconds);

// "YYYYmmdd HH:MM": the key of a break at that civil minute in the played-breaks file.
std::string played_break_key(const CivilTime& t);

}  // namespace ov::player_files
