#pragma once
// What a fresh installation needs before the player reads any setting: the station folders, a first
// settings file, the time-announcement files, the desktop icon and the two volume files. Every step
// creates only what is missing and never changes what exists, so the same steps run at every start;
// no failure here stops the start (each is logged).
// thread: main, before the window is built; local files only.

#include <filesystem>
#include <optional>
#include <string>

namespace ov {

// The eleven-line first settings file for `home`.
std::string primer_config(const std::filesystem::path& home);

// ~/Ondivo and its four station folders; ~/.ovtv, its data and tmp folders (owner only); the first
// settings file (owner only) when none exists.
void crear_dirs_ondivo(const std::filesystem::path& home);

// Copies the shipped time files (`program_dir`/data/Time/*.mp3) to ~/.ovtv/data/panel/Time when
// HRS00.mp3 is missing there. Without a program folder nothing is copied (error line).
void install_time_files(const std::filesystem::path& home, const std::optional<std::filesystem::path>& program_dir);

// Writes the program logo as ~/.local/share/icons/hicolor/{48x48,256x256}/apps/ondivo-player.png when
// missing; after a write the icon cache is refreshed by a detached `gtk-update-icon-cache`. True when
// a file was written.
bool install_desktop_icon(const std::filesystem::path& home);

// "90" in tmp/upvol and "20" in tmp/downvol when missing.
void install_volume_defaults(const std::filesystem::path& home);

// The four steps in order.
void instalar_inicio(const std::filesystem::path& home, const std::optional<std::filesystem::path>& program_dir);

}  // namespace ov
