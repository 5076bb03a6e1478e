#pragma once
// Leveled logging on standard error. The filter comes from `OV_LOG` in spdlog's level syntax
// ("info", "warn,ov_estudio::servidor=debug"); when it is unset only errors are shown (or the level a program
// asks for).
// Every message begins with its area ("relay: ", "[buscador] ", "start_next_track: ").

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace ov {

// Safe to call more than once; the first call wins. Reads `OV_LOG` at that moment; without it only messages of
// `default_level` and above are shown (a daemon whose warnings a station must see passes warn).
void init_logging(spdlog::level::level_enum default_level = spdlog::level::err);

// The process-wide logger (named "ov").
spdlog::logger& log();

// A named logger for an area whose level can be set apart in `OV_LOG` (e.g. "ov_estudio::servidor").
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// The lines a program prints for the person or the program reading its standard error ("[ov-estudio] locale = es",
// "[buscador] play_now → …", "[ov-captura] Error durante la grabación: …"): each message exactly as given, with no
// time or level before it, and never filtered by `OV_LOG`, since callers and tests read these texts as they are.
// Its name for `LogCapture` is `kOutputLogger`. It shares the console lock with every other logger here, so a line
// from one thread never mixes with another's.
spdlog::logger& output();
inline constexpr const char* kOutputLogger = "ov::salida";

}  // namespace ov
