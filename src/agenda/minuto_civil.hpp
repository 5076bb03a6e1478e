#pragma once
// Minutes of the civil calendar (local wall time without a time zone), so the scheduler walks the minutes a clock
// shows: a daylight-saving jump forward skips minutes of the walk, a jump back repeats them.

#include <cstdint>
#include <optional>
#include <string>

#include "common/civil_clock.hpp"

namespace ov::agenda {

// Minutes since 1970-01-01 00:00 of the civil calendar; the seconds are dropped.
std::int64_t minuto_de(const CivilTime& t);

// The civil time at the start of that minute, its weekday computed.
CivilTime civil_de_minuto(std::int64_t minuto);

// "YYYYmmdd HH:MM" of the minute: the played-breaks key of a break at that minute.
std::string clave_de_minuto(std::int64_t minuto);

// "YYYYmmdd HH:MM" back to its minute; nothing when it does not read.
std::optional<std::int64_t> minuto_de_clave(std::string_view clave);

}  // namespace ov::agenda
