#pragma once
// Whole-file reads and writes. Every rewrite is atomic: another program polling the file sees the
// old content or the new one, never half of it, and a crash never leaves it truncated.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// Reads the whole file as text written by us or by any other editor. A leading UTF-8 byte-order mark is dropped.
// An unreadable file or one that is not UTF-8 is an error, never empty text. A line holding a NUL byte stays in
// the text, so an edit of the file keeps its bytes, but no reader takes it (`line_text::split_lines` leaves it out),
// and the read logs it with the file and the line (once, until the file's NUL lines change).
Result<std::string> read_text_file(const std::filesystem::path& path);

// The same for a file whose format has a size bound: one larger than `max_bytes` is refused with an error that
// names it, after reading no more than `max_bytes + 1` bytes, so a huge file costs neither time nor memory.
Result<std::string> read_text_file(const std::filesystem::path& path, size_t max_bytes);

// A file's text with its modification time, both through one open: a writer that replaces the file meanwhile (a
// write and a rename) leaves the read whole and of one time, and one that writes into the file meanwhile makes the
// read torn (read it again). On a disk where every open or look of the file is slow, it costs one open, not the three
// of a look, a read and a second look.
struct FileSnapshot {
  std::filesystem::file_time_type mtime{};
  bool unchanged = false;    // its time was the one given: not read
  bool torn = false;         // written into while it was read: `text` holds nothing
  Result<std::string> text;  // as `read_text_file` reads it
};
// An error when the file cannot be opened (missing, not a file).
Result<FileSnapshot> read_text_snapshot(const std::filesystem::path& path,
                                        std::optional<std::filesystem::file_time_type> unless_at = std::nullopt);

// "<path>: línea <n>: …" in the operator's language: the line holds a NUL byte and is not read.
std::string nul_line_message(const std::filesystem::path& path, size_t line);

// A writer keeps the bound its format is read with: `bytes` of new content for `path` past `max_bytes` is an error
// that names the file, given before anything is written (a file the writer made larger would no longer open).
Status check_size_bound(const std::filesystem::path& path, size_t bytes, size_t max_bytes);

// Reads at most `max_bytes` from the start of the file as bytes (no UTF-8 check), so a huge file costs no more
// than what the caller can use.
Result<std::string> read_binary_prefix(const std::filesystem::path& path, size_t max_bytes);

// Reads the whole file as bytes (no UTF-8 check).
Result<std::string> read_binary_file(const std::filesystem::path& path);

// The same with a size bound, refused as `read_text_file` with a bound refuses it, for a format whose own reader
// decides what to make of bytes that are not UTF-8.
Result<std::string> read_binary_file(const std::filesystem::path& path, size_t max_bytes);

struct AtomicWriteOptions {
  // Mode of a new file; an existing file keeps its own mode unless `force_mode` is set.
  std::optional<mode_t> mode;
  bool force_mode = false;
  // Put after the temporary's prefix, so a program can tell its own temporaries in a shared folder from those of
  // another program still being written.
  std::string_view temp_tag;
  // Called with the temporary's path once it is written and synced, just before the rename: a writer that must
  // know after a crash whether the rename happened records the temporary's name here (the name exists until the
  // rename). An error cancels the write (the temporary is removed).
  std::function<Status(const std::filesystem::path& temp)> before_rename;
};

// Every temporary that an atomic write leaves behind after a crash begins with this prefix, so
// folder scans, backups and start-up clean-up can recognise and skip it.
inline constexpr std::string_view kTempFilePrefix = ".ovtmp-";
inline bool is_temp_file_name(std::string_view file_name) { return file_name.starts_with(kTempFilePrefix); }

// Tags (`AtomicWriteOptions::temp_tag`) of a writer that removes its own temporaries once it has settled what each
// was for (the scheduler, at its start): no other program's sweep takes them, however old, as their writer may be
// down for hours with one of them still to look at.
inline constexpr std::string_view kSelfSweptTempTags[] = {"agenda-"};
bool is_self_swept_temp_file_name(std::string_view file_name);

// Writes `content` to a temporary file (short name with `kTempFilePrefix`) in the same folder, renames it
// over `path` and syncs the folder, so even a 255-byte name can be replaced and the rename survives a power
// cut. The folder must exist; on failure the old file is untouched and no temporary is left.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, AtomicWriteOptions options = {});

// A secret (token, password) lives in a file only the owner can read.
inline AtomicWriteOptions private_file() {
  AtomicWriteOptions o;
  o.mode = 0600;
  o.force_mode = true;
  return o;
}

// Temporaries older than this were left by a writer that died; nothing still writes them.
inline constexpr std::chrono::seconds kStaleTempAge{3600};

// Removes temporaries (regular files named with `kTempFilePrefix`, among them the lock files that older
// versions left beside the files they guarded; today's lock files live in `tmp/locks` under other names) last
// modified before `now - kStaleTempAge` from `root` and every folder below it (links are not followed), but for
// those of a writer that removes its own (`kSelfSweptTempTags`). Each
// program calls it once at start-up, off its main loop, for the data folders it writes. Returns how many were
// removed; a folder that cannot be listed or a file that cannot be removed is an error naming it (the others
// are still removed).
// thread: any; it walks folders, so never on the main loop.
Result<std::size_t> remove_stale_temporaries(
    const std::filesystem::path& root, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same walk on a detached thread, for a program's start-up: the walk can be slow and the main loop
// never waits. Silent, so a quick quit never finds it logging through a logger already torn down.
void remove_stale_temporaries_in_background(std::filesystem::path root);

// The process's file-creation mask, read without changing it (changing it, even briefly, races with
// files other threads create).
mode_t current_umask();

// Appends whole lines with one write(2), so concurrent appenders never interleave within a line.
// Creates the file when missing.
Status append_whole(const std::filesystem::path& path, std::string_view lines);

}  // namespace ov
