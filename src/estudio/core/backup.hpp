#pragma once
// Settings backup to one ZIP archive and its restore. The archive holds, under names relative to
// the home folder: ".ovtv/data/tmp/ovtv.config", ".ovtv/data/botonera/config.json" and every file
// below the data folder's `parrilla`, `eventos`, `eventos-espera` and `comerciales`.
// thread: any but a loop's: it blocks while it works (the configuration dialog runs it off the window's loop).

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace ov {

// (full path, name relative to base as UTF-8 text)
using BackupFile = std::pair<std::filesystem::path, std::string>;

// Appends every file below `folder` (depth first, in listing order, following links to folders
// but never entering a folder twice) whose path lies under `base`, leaving out the temporaries of
// interrupted writes. Reports no error: what cannot
// be listed is left out.
void collect_dir_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                       std::vector<BackupFile>& out);

// Writes the archive of `home`'s settings and schedule files to `archive` (Deflate, mode 0600,
// replaced atomically: a failed backup leaves an older archive as it was). Returns the number of
// file entries.
Result<size_t> create_backup_zip(const std::filesystem::path& archive, const std::filesystem::path& home);

// Restores the files of a backup under `dest` (the home folder). Only names a backup of ours
// holds are written; any other entry (absolute, "..", link, device, temporaries, other files) is
// skipped unread with a log line. Names, sizes and methods are checked before anything is
// decompressed; an archive is refused when a name repeats, the settings file passes 64 KiB,
// another file 16 MiB, the whole 256 MiB, or it holds more than 20 000 entries. Every file is
// written and checked as a temporary beside its target and all are renamed into place only at
// the end, so a bad archive changes nothing. Reads Stored, Deflate, Deflate64, bzip2, LZMA, XZ
// and Zstandard entries. Returns the number of files written.
Result<size_t> restore_backup_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace ov
