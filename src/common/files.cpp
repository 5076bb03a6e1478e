#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"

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

}  // namespace

Result<std::string> read_binary_file(const std::filesystem::path& path) {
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
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return io_error(path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_binary_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return Error{path.string() + ": el archivo no es UTF-8 válido"};
  return bytes;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, AtomicWriteOptions options) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmpl = (dir / name).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return io_error(path, errno);

  mode_t mode = 0;
  struct stat old {};
  if (!options.force_mode && ::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else if (options.mode) {
    mode = *options.mode;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  int err = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return io_error(path, err);
  }
  return {};
}

Status append_whole(const std::filesystem::path& path, std::string_view lines) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return io_error(path, errno);
  // One write call: O_APPEND makes the seek-and-write atomic for regular files.
  ssize_t n;
  do {
    n = ::write(fd, lines.data(), lines.size());
  } while (n < 0 && errno == EINTR);
  int err = n < 0 ? errno : 0;
  if (err == 0 && static_cast<size_t>(n) != lines.size()) err = EIO;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return io_error(path, err);
  return {};
}

}  // namespace ov
