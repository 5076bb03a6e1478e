#pragma once
// Handing tracks over to the player through the files it polls in `~/.ovtv/data/tmp`: the play-now file
// `play_now` (played at once) and the queue file `playlist4` (a line at its head or at its end).
// Every outcome is one line on standard error, prefixed "[buscador] ", and a failure is also returned as the text
// the window shows (in its language).
// thread: any, one caller at a time; each call blocks on the file's reads and writes, the audio probe and at
// worst ffprobe.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ovpautaje/duracion_audio.hpp"  // duration_text

namespace ov {

// The file's length as a duration text, "00:00:00" when it cannot be measured (header first, then ffprobe).
std::string get_duration(const std::filesystem::path& path);

// The queue's form of a duration text: total minutes, ":", seconds, ".000" ("01:02:05" gives "62:05.000").
// A part that does not read as a whole number counts 0.
std::string queue_duration_text(std::string_view duration);

// Replaces the play-now file with the path, a TAB and `duration` (no line end). Paths that would break the
// line or are not UTF-8 are never sent.
Status write_play_now(const std::filesystem::path& path, std::string_view duration);

// Adds the track's queue line at the end (`append_to_playlist`) or at the head (`prepend_to_playlist`) of the
// queue file, after the audio probe accepts it. The file is replaced whole under the shared lock; one that exists
// but cannot be read is left as it is. A `duration` text already measured (a result row's) is used as it is;
// an empty one has the track measured here.
Status append_to_playlist(const std::filesystem::path& path, std::string_view duration = {});
Status prepend_to_playlist(const std::filesystem::path& path, std::string_view duration = {});

}  // namespace ov
