#include "common/shared_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/home.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

Error lock_error(const fs::path& path, int err) {
  return Error{path.string() + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace

Result<fs::path> shared_lock_path(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return lock_error(dir, errno);
  std::string key(real);
  std::free(real);
  if (key.empty() || key.back() != '/') key.push_back('/');
  const std::string name = path.filename().string();
  key += name;
  // FNV-1a: the name must stay within a folder entry's 255 bytes however long the path. Two files that met on
  // one hash would only wait for each other's edits, never lose one.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  auto data = data_dir();
  if (!data) return Error{data.error()};
  // The file's own name after the hash only helps a person tell the lock files apart.
  return *data / "tmp" / "locks" / fmt::format("{:016x}-{}", hash, name.substr(0, 128));
}

SharedFileLock::SharedFileLock(SharedFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SharedFileLock& SharedFileLock::operator=(SharedFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SharedFileLock::~SharedFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

Result<SharedFileLock> lock_shared_file(const fs::path& path) {
  auto lock_path = shared_lock_path(path);
  if (!lock_path) return Error{lock_path.error()};
  const fs::path& lock = *lock_path;
  std::error_code ec;
  fs::create_directories(lock.parent_path(), ec);
  if (ec) return lock_error(lock, ec.value());
  // O_NOFOLLOW: a link planted in place of the lock file must not make us create or lock another file.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return lock_error(lock, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return lock_error(lock, err);
  }
  return SharedFileLock(fd);
}

Status edit_shared_file(const fs::path& path, const SharedFileEditor& editor, AtomicWriteOptions options) {
  auto lock = lock_shared_file(path);
  if (!lock) return Error{lock.error()};
  std::optional<std::string> text;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    // Only a missing file is absent: a link loop or a file we may not read is someone's data.
    auto read = read_text_file(path);
    if (!read) return Error{read.error()};
    text = std::move(*read);
  }
  auto write = editor(text);
  if (!write) return Error{write.error()};
  if (!*write || !text) return {};
  return write_file_atomic(path, *text, options);
}

}  // namespace ov
