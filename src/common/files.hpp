#pragma once
// Whole-file reads and writes. Every rewrite is atomic: another program polling the file sees the
// old content or the new one, never half of it, and a crash never leaves it truncated.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// Reads the whole file. An unreadable file or one that is not UTF-8 is an error, never empty text.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads the whole file as bytes (no UTF-8 check).
Result<std::string> read_binary_file(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // Mode of a new file; an existing file keeps its own mode unless `force_mode` is set.
  std::optional<mode_t> mode;
  bool force_mode = false;
};

// Every temporary that an atomic write leaves behind after a crash begins with this prefix, so
// folder scans, backups and start-up clean-up can recognise and skip it.
inline constexpr std::string_view kTempFilePrefix = ".ovtmp-";
inline bool is_temp_file_name(std::string_view file_name) { return file_name.starts_with(kTempFilePrefix); }

// Writes `content` to a temporary file in the same folder and renames it over `path`.
// The folder must exist; on failure the old file is untouched and no temporary is left.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, AtomicWriteOptions options = {});

// A secret (token, password) lives in a file only the owner can read.
inline AtomicWriteOptions private_file() { return AtomicWriteOptions{0600, true}; }

// Appends whole lines with one write(2), so concurrent appenders never interleave within a line.
// Creates the file when missing.
Status append_whole(const std::filesystem::path& path, std::string_view lines);

}  // namespace ov
