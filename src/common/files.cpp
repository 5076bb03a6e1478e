#include "common/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/ui_text.hpp"

namespace ov {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The system's message and its error number, so an operator can look the failure up.
Error io_error(const std::filesystem::path& path, int err) {
  return Error{path.string() + ": " + errno_text(err) + " (os error " + std::to_string(err) + ")"};
}

bool write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a rename in `dir` durable. File systems that cannot sync a folder say EINVAL; nothing more can be done.
int sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
  ::close(fd);
  return err;
}

}  // namespace

mode_t current_umask() {
  // "Umask:" is in /proc/self/status since Linux 4.7; older kernels get the usual default.
  constexpr mode_t kFallback = 022;
  auto status = read_binary_file("/proc/self/status");
  if (!status) return kFallback;
  const std::string_view text = *status;
  const size_t at = text.find("\nUmask:");
  if (at == std::string_view::npos) return kFallback;
  size_t i = at + 7;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value, 8);
  if (ec != std::errc() || end == text.data() + i) return kFallback;
  return static_cast<mode_t>(value & 0777);
}

Result<std::string> read_binary_prefix(const std::filesystem::path& path, size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_error(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return io_error(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return io_error(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string out;
  out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return io_error(path, err);
    }
    if (n == 0 || out.size() + static_cast<size_t>(n) >= max_bytes) {
      out.append(buf, static_cast<size_t>(n));
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_binary_file(const std::filesystem::path& path) {
  return read_binary_prefix(path, std::numeric_limits<size_t>::max());
}

namespace {

// The same file is read again and again (the queue several times a second): its NUL lines are logged when they
// appear or change, and once more when they are gone.
void log_nul_lines(const std::filesystem::path& path, std::string_view text) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<size_t>> logged;
  std::vector<size_t> lines = line_text::lines_with_nul(text);
  std::lock_guard lock(mutex);
  const auto it = logged.find(path.native());
  if (lines.empty()) {
    if (it == logged.end()) return;
    logged.erase(it);
    log().info("{}: ya no hay líneas con un byte NUL", path.string());
    return;
  }
  if (it != logged.end() && it->second == lines) return;
  // An error, so the default log shows it: an entry of the schedule is not played. A file full of them (not a
  // text file at all) is told in a few lines.
  constexpr size_t kNamed = 5;
  for (size_t i = 0; i < lines.size() && i < kNamed; ++i)
    log().error("{}: línea {}: lleva un byte NUL; no se lee", path.string(), lines[i]);
  if (lines.size() > kNamed)
    log().error("{}: y {} líneas más con un byte NUL; no se leen", path.string(), lines.size() - kNamed);
  logged[path.native()] = std::move(lines);
}

// What every text read does once the bytes are in: the byte-order mark of another editor goes, text that is not
// UTF-8 is refused with the file named, and lines holding a NUL byte are told.
Result<std::string> as_text(const std::filesystem::path& path, std::string bytes) {
  if (const size_t bom = bytes.size() - without_utf8_bom(bytes).size(); bom > 0) bytes.erase(0, bom);
  if (!is_valid_utf8(bytes))
    return Error{path.string() + ": " + ui_text("err.archivo_utf8", "el archivo no es UTF-8 válido")};
  log_nul_lines(path, bytes);
  return bytes;
}

}  // namespace

std::string nul_line_message(const std::filesystem::path& path, size_t line) {
  std::string reason = ui_text("err.archivo_nul", "línea {n}: lleva un byte NUL; no se lee");
  if (const size_t at = reason.find("{n}"); at != std::string::npos) reason.replace(at, 3, std::to_string(line));
  return path.string() + ": " + reason;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_binary_file(path);
  if (!bytes) return bytes;
  return as_text(path, std::move(*bytes));
}

namespace {

// The bound in whole MiB put in for "{n}" in a size message.
std::string with_mib(std::string reason, size_t max_bytes) {
  const std::string limit = std::to_string((max_bytes + (1 << 20) - 1) >> 20);
  if (const size_t at = reason.find("{n}"); at != std::string::npos) reason.replace(at, 3, limit);
  return reason;
}

}  // namespace

Status check_size_bound(const std::filesystem::path& path, size_t bytes, size_t max_bytes) {
  if (bytes <= max_bytes) return {};
  return Error{path.string() + ": " +
               with_mib(ui_text("err.archivo_grande_escribir",
                                "el cambio llevaría el archivo a más de {n} MiB; no se escribe nada"),
                        max_bytes)};
}

Result<std::string> read_binary_file(const std::filesystem::path& path, size_t max_bytes) {
  auto bytes = read_binary_prefix(path, max_bytes + 1);
  if (!bytes) return bytes;
  if (bytes->size() > max_bytes) {
    return Error{path.string() + ": " +
                 with_mib(ui_text("err.archivo_grande", "el archivo pasa de {n} MiB; no se abre"), max_bytes)};
  }
  return bytes;
}

namespace {

std::filesystem::file_time_type file_time_of(const struct stat& st) {
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since));
}

}  // namespace

Result<FileSnapshot> read_text_snapshot(const std::filesystem::path& path,
                                        std::optional<std::filesystem::file_time_type> unless_at) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_error(path, errno);
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    const int err = S_ISDIR(before.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return io_error(path, err);
  }
  FileSnapshot snap{file_time_of(before), false, false, std::string()};
  if (unless_at && *unless_at == snap.mtime) {
    ::close(fd);
    snap.unchanged = true;
    return snap;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(before.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return io_error(path, err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  struct stat after {};
  const bool same = ::fstat(fd, &after) == 0 && file_time_of(after) == snap.mtime && after.st_size == before.st_size;
  ::close(fd);
  snap.torn = !same;
  if (!snap.torn) snap.text = as_text(path, std::move(bytes));
  return snap;
}

Result<std::string> read_text_file(const std::filesystem::path& path, size_t max_bytes) {
  auto bytes = read_binary_file(path, max_bytes);
  if (!bytes) return bytes;
  return as_text(path, std::move(*bytes));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, AtomicWriteOptions options) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A short name of its own, not the target's name plus a suffix: a 255-byte name would pass the limit.
  std::string tmpl = (dir / (std::string(kTempFilePrefix) + std::string(options.temp_tag) + "XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return io_error(path, errno);

  mode_t mode = 0;
  struct stat old {};
  if (!options.force_mode && ::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else if (options.mode) {
    mode = *options.mode;
  } else {
    mode = 0666 & ~current_umask();
  }

  int err = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && options.before_rename) {
    if (auto ready = options.before_rename(tmpl); !ready) {
      ::unlink(tmpl.c_str());
      return ready;
    }
  }
  if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return io_error(path, err);
  }
  if (const int sync_err = sync_folder(dir); sync_err != 0) return io_error(dir, sync_err);
  return {};
}

bool is_self_swept_temp_file_name(std::string_view file_name) {
  if (!is_temp_file_name(file_name)) return false;
  const std::string_view tag = file_name.substr(kTempFilePrefix.size());
  return std::any_of(std::begin(kSelfSweptTempTags), std::end(kSelfSweptTempTags),
                     [tag](std::string_view own) { return tag.starts_with(own); });
}

Result<std::size_t> remove_stale_temporaries(const std::filesystem::path& root,
                                             std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  const auto limit = now - kStaleTempAge;
  std::size_t removed = 0;
  std::string errors;
  auto note = [&errors](const fs::path& where, const std::error_code& ec) {
    if (!errors.empty()) errors += "; ";
    errors += where.string() + ": " + ec.message();
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    note(root, ec);
    return Error{errors};
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      note(it->path(), ec);
      ec.clear();
    }
    const std::string name = it->path().filename().string();
    if (!is_temp_file_name(name) || is_self_swept_temp_file_name(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto mtime =
        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (mtime >= limit) continue;  // a writer may still be filling it
    if (::unlink(it->path().c_str()) != 0) {
      note(it->path(), std::error_code(errno, std::generic_category()));
      continue;
    }
    ++removed;
  }
  if (ec) note(root, ec);  // a walk that stopped early
  if (!errors.empty()) return Error{errors};
  return removed;
}

Status append_whole(const std::filesystem::path& path, std::string_view lines) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return io_error(path, errno);
  // Held from the look at the length to the end of the write, so cutting a short write back can never take
  // another appender's line with it; O_APPEND alone already keeps whole writes from interleaving.
  int err = 0;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  struct stat st {};
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  if (err == 0 && !write_all(fd, lines)) {
    err = errno != 0 ? errno : EIO;
    // A full disk or a size limit takes only part of the lines: cut the file back to where it was, or the next
    // line would be glued onto the torn one and a reader would take the two for one.
    int cut;
    do {
      cut = ::ftruncate(fd, st.st_size);
    } while (cut != 0 && errno == EINTR);
  }
  if (::close(fd) != 0 && err == 0) err = errno;  // the lock goes with the descriptor
  if (err != 0) return io_error(path, err);
  return {};
}

void remove_stale_temporaries_in_background(std::filesystem::path root) {
  std::thread([root = std::move(root)] { (void)remove_stale_temporaries(root); }).detach();
}

}  // namespace ov
