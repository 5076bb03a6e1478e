/*
 * Remembers in one process-wide set which paths last failed to read, and turns such a note into a
 * backup when a save asks for it. note_file_read adds or erases a path; keep_unusable_as_bak looks
 * it up, does the disk work and erases it only on success. Paths are compared as written, so
 * reader and writer must spell a file alike.
 */
#include "common/bak_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "common/files.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

struct Notes {
  std::mutex mutex;
  std::set<fs::path> unusable;
};

Notes& notes() {
  static Notes* n = new Notes();  // never destroyed: pipelines may still load settings at exit
  return *n;
}

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

fs::path bak_path(const fs::path& file) {
  fs::path bak = file;
  bak += ".bak";
  return bak;
}

void note_file_read(const fs::path& file, bool unusable) {
  Notes& n = notes();
  std::lock_guard lock(n.mutex);
  if (unusable) {
    n.unusable.insert(file);
  } else {
    n.unusable.erase(file);
  }
}

Status keep_unusable_as_bak(const fs::path& file) {
  Notes& n = notes();
  {
    std::lock_guard lock(n.mutex);
    // The lock ends with this block, so slow disk work never holds up a reader noting another
    // file.
    if (!n.unusable.contains(file)) return {};
  }
  const fs::path bak = bak_path(file);
  // stat, not open: a FIFO in the file's place must never hold up the caller.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // ENOENT goes on to the erase below.
    if (errno != ENOENT) return make_error(file.string() + ": " + system_message(errno));
  } else if (S_ISREG(st.st_mode)) {
    auto bytes = read_binary_file(file);
    if (!bytes) return make_error(bytes.error());
    if (auto w = write_bak(file, *bytes); !w) return w;
  } else if (std::error_code ec; fs::rename(file, bak, ec), ec) {
    return make_error(bak.string() + ": " + ec.message());
  }
  std::lock_guard lock(n.mutex);
  n.unusable.erase(file);
  return {};
}

Status write_bak(const fs::path& file, std::string_view bytes) { return write_file_atomic(bak_path(file), bytes); }

}  // namespace ov
