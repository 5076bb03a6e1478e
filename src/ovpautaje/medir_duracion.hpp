#pragma once
// The length of one audio file for the player and the tools: the header readers of duracion_audio first (no
// outside program, a few reads), ffprobe only for what they cannot read.
// thread: any; blocks on the file's reads and at worst on ffprobe (time-limited), so never on a main loop that
// must stay responsive.

#include <chrono>
#include <filesystem>
#include <optional>

namespace ov {

// ffprobe has no time limit of its own; a hung probe must not hold its caller for good.
inline constexpr std::chrono::seconds kLimiteFfprobe{60};

// Seconds that ffprobe reports for the file; nothing when it cannot be started, runs past its limit or prints no
// number ("N/A"). The file reaches ffprobe only as "file:" and its absolute path, so a name that looks like an
// option or a protocol ("-i", "concat:…") is read as a plain local file.
std::optional<double> duracion_ffprobe(const std::filesystem::path& ruta);

// Seconds of the file: the header reader by extension (flac, mp3, wav, ogg, m4a, aac; mp4 through the MP4 reader);
// ffprobe when the reader gives 0 or knows no reader for the extension (mkv, avi, …). Nothing when neither answers.
std::optional<double> medir_duracion(const std::filesystem::path& ruta);

}  // namespace ov
