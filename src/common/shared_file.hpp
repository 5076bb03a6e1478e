#pragma once
// Line files that several programs edit (the queue, the pending lists, slot files): each read-modify-write
// holds an exclusive advisory lock (flock) on a sidecar lock file, so two editors never lose each other's
// change. The file itself is still replaced atomically, so readers that take no lock see the old or the new
// content, never half of it.
// thread: any; each call blocks for one read and one write of the file (and the wait for the lock).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "common/result.hpp"

namespace ov {

// The lock file of `path`, in the one folder of lock files `tmp/locks` of the data folder, never beside the
// station's files (where it would pile up in the schedule folders and their backups). Named after the file's
// real location (its folder with links resolved), so every program that edits the file, whatever spelling of
// the path it holds, takes the same lock. The file stays in place: removing it would let two editors lock
// different files. An error when the file's folder does not exist or no data folder is known.
Result<std::filesystem::path> shared_lock_path(const std::filesystem::path& path);

// Holds the lock while it lives.
class SharedFileLock {
 public:
  SharedFileLock(SharedFileLock&& other) noexcept;
  SharedFileLock& operator=(SharedFileLock&& other) noexcept;
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;
  ~SharedFileLock();

 private:
  friend Result<SharedFileLock> lock_shared_file(const std::filesystem::path& path);
  explicit SharedFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits for the exclusive lock of `path` (creating the lock folder and file; the file's folder must exist). Editors
// hold it only for one read and one write, so the wait is short.
Result<SharedFileLock> lock_shared_file(const std::filesystem::path& path);

// Called with the file's text (nothing when the file does not exist); changes it and returns true to have it
// written, false to leave the file as it is, or an error to change nothing.
using SharedFileEditor = std::function<Result<bool>(std::optional<std::string>& text)>;

// Under the lock: reads `path` as UTF-8 text, lets `editor` change it and replaces the file atomically.
// A file that exists but cannot be read (no access, not UTF-8, not a regular file) is an error and is never
// replaced; the editor is not called.
Status edit_shared_file(const std::filesystem::path& path, const SharedFileEditor& editor,
                        AtomicWriteOptions options = {});

}  // namespace ov
