/*
 * Keeps one piece of content in a preallocated file split into two equal halves, each a 32-byte
 * header followed by its content. Opening fills the file to its full size and then loads, which
 * finds the newest whole half and its count. Each store writes the other half under the next
 * count, so the copy last known whole is not touched until a newer one is complete. The count and
 * the half's index are shared by load and store under the mutex. The field helpers at the end pack
 * several strings into one content and take them apart in the same order.
 */
#include "common/reserved_room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// Header layout, in bytes: this mark at 0, the count at 8, the content's size at 16, the checksum
// at 24. The numbers are stored in the machine's own byte order.
constexpr char kMagic[8] = {'O', 'V', 'R', 'O', 'O', 'M', '0', '1'};

// Both the checksum and `content_hash` start from this value, so changing it would make copies
// already on disk fail their check.
constexpr std::uint64_t kFnvBasis = 1469598103934665603ULL;

void fnv_mix(std::uint64_t& h, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
}

// The count and size are mixed in with the content, so a header whose numbers were altered fails
// just as altered content does.
std::uint64_t checksum(std::uint64_t count, std::string_view content) {
  std::uint64_t h = kFnvBasis;
  const std::uint64_t size = content.size();
  fnv_mix(h, &count, sizeof count);
  fnv_mix(h, &size, sizeof size);
  fnv_mix(h, content.data(), content.size());
  return h;
}

// `pwrite` may take fewer bytes than asked, so the loop goes on from where it stopped. The offset
// is explicit, and the descriptor's own position plays no part.
Status write_all(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::error_code(errno, std::generic_category()).message());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return {};
}

// Reaching the end of the file before `size` bytes counts as a failure, so true means the buffer
// is full.
bool read_all(int fd, char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// The error number is passed in because a `close` before the message is built could change
// `errno`.
std::string error_text(const fs::path& path, int err) {
  return to_valid_utf8(path.native()) + ": " + std::error_code(err, std::generic_category()).message();
}

}  // namespace

// Takes over `fd`, which the destructor closes.
ReservedRoom::ReservedRoom(int fd, fs::path path, std::size_t half) : fd_(fd), path_(std::move(path)), half_(half) {}

ReservedRoom::~ReservedRoom() { ::close(fd_); }

Result<std::unique_ptr<ReservedRoom>> ReservedRoom::open(const fs::path& path, std::size_t capacity) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Opened without truncating, since the file may hold what an earlier run stored.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(error_text(path, errno));
  // A capacity of 1000 gives halves of 1032 bytes and a file of 2064, with the second half at
  // 1032. That offset depends on the capacity, so the second copy is found again only when the
  // file is opened with the same one.
  const std::size_t half = capacity + kHeader;
  const off_t size = static_cast<off_t>(2 * half);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(error_text(path, err));
  }
  if (st.st_size < size) {
    // Zeros written, not a hole: a hole would ask the disk for its blocks at the first store.
    const std::vector<char> zeros(64 * 1024, '\0');
    // Starts at the present end, so bytes already in the file are not overwritten.
    for (off_t at = st.st_size; at < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(zeros.size())));
      if (auto wrote = write_all(fd, zeros.data(), n, at); !wrote) {
        // What an earlier run kept stays readable; the room is not there for this one.
        const int cut = ::ftruncate(fd, st.st_size);
        (void)cut;
        ::close(fd);
        return make_error(to_valid_utf8(path.native()) + ": " + wrote.error());
      }
      at += static_cast<off_t>(n);
    }
    // Write errors the system had put off can surface here, before the room is handed out.
    if (::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return make_error(error_text(path, err));
    }
  }
  // The load sets the count and the newest half. Without it the first store would go to half 0
  // with count 1, perhaps over the newest copy.
  std::unique_ptr<ReservedRoom> room(new ReservedRoom(fd, path, half));
  (void)room->load();
  return room;
}

std::string ReservedRoom::load(std::vector<Torn>* torn) {
  std::lock_guard lock(mutex_);
  std::string best;
  newest_ = -1;
  count_ = 0;
  // Failed halves are set aside until both have been read, because whether one is the newest
  // depends on the final `count_`.
  struct Failed {
    bool counted = false;  // its header is whole: its count says how new it is
    std::uint64_t count = 0;
    std::string readable;
  };
  std::vector<Failed> failed;
  for (int h = 0; h < 2; ++h) {
    const off_t at = static_cast<off_t>(h) * static_cast<off_t>(half_);
    char header[kHeader];
    if (!read_all(fd_, header, kHeader, at)) continue;
    const std::size_t room = half_ - kHeader;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
      // Never stored, or its header is gone: the bytes tell.
      std::string body(room, '\0');
      if (!read_all(fd_, body.data(), room, at + static_cast<off_t>(kHeader))) continue;
      const bool blank = std::all_of(header, header + kHeader, [](char c) { return c == '\0'; }) &&
                         body.find_last_not_of('\0') == std::string::npos;
      if (!blank) {
        // The unused end of a half is zeros, so trailing NULs are cut from what is reported.
        body.resize(body.find_last_not_of('\0') == std::string::npos ? 0 : body.find_last_not_of('\0') + 1);
        failed.push_back({false, 0, std::move(body)});
      }
      continue;
    }
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t sum = 0;
    std::memcpy(&count, header + 8, 8);
    std::memcpy(&size, header + 16, 8);
    std::memcpy(&sum, header + 24, 8);
    // The size is capped at the room before allocating, as a damaged header could hold any number;
    // one above the room is then refused below.
    std::string content(std::min<std::uint64_t>(size, room), '\0');
    if (!read_all(fd_, content.data(), content.size(), at + static_cast<off_t>(kHeader))) continue;
    if (size > room || checksum(count, content) != sum) {
      // Cut short by a kill in the middle of its store, or changed since.
      failed.push_back({true, count, std::move(content)});
      continue;
    }
    // With counts 5 and 6 the half holding 6 wins, whichever is read first.
    if (newest_ >= 0 && count <= count_) continue;
    best = std::move(content);
    count_ = count;
    newest_ = h;
  }
  if (torn != nullptr) {
    torn->clear();
    for (Failed& f : failed) {
      // A cut store leaves its copy's old header, older than the whole one: what it was storing is all it cost.
      torn->push_back({newest_ < 0 || !f.counted || f.count > count_, std::move(f.readable)});
    }
  }
  return best;
}

Status ReservedRoom::store(std::string_view content) {
  std::lock_guard lock(mutex_);
  if (content.size() > half_ - kHeader) {
    return make_error(to_valid_utf8(path_.native()) + ": " + std::to_string(content.size()) +
                      " bytes do not fit in the room of " + std::to_string(half_ - kHeader));
  }
  // Alternates between the halves; with no whole copy (-1) it begins at half 0.
  const int target = newest_ == 0 ? 1 : 0;
  const off_t at = static_cast<off_t>(target) * static_cast<off_t>(half_);
  const std::uint64_t count = count_ + 1;
  // The content first, the header that makes it valid last.
  if (auto wrote = write_all(fd_, content.data(), content.size(), at + static_cast<off_t>(kHeader)); !wrote)
    return make_error(to_valid_utf8(path_.native()) + ": " + wrote.error());
  char header[kHeader];
  std::memcpy(header, kMagic, sizeof kMagic);
  const std::uint64_t size = content.size();
  const std::uint64_t sum = checksum(count, content);
  std::memcpy(header + 8, &count, 8);
  std::memcpy(header + 16, &size, 8);
  std::memcpy(header + 24, &sum, 8);
  if (auto wrote = write_all(fd_, header, kHeader, at); !wrote)
    return make_error(to_valid_utf8(path_.native()) + ": " + wrote.error());
  // Survives a kill without it; this is for a machine that loses power.
  (void)::fdatasync(fd_);
  // Moved on only after both writes succeed. After a failed store the next one tries the same half
  // with the same count, and the whole copy stays out of reach.
  count_ = count;
  newest_ = target;
  return {};
}

std::uint64_t content_hash(std::string_view bytes) {
  std::uint64_t h = kFnvBasis;
  fnv_mix(h, bytes.data(), bytes.size());
  return h;
}

// The length rules, not the separator, so a field may hold colons itself: "ab:c" becomes "4:ab:c".
void put_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// The digits must fill everything before the first colon, and the length must fit in what follows:
// "4x:abcd" and "5:abc" are both refused, leaving `in` unchanged. From "4:ab:c3:xyz" it returns
// "ab:c" and leaves "3:xyz". The result points into the caller's bytes, which must outlive it.
std::optional<std::string_view> take_field(std::string_view& in) {
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(in.data(), in.data() + colon, size);
  if (ec != std::errc() || end != in.data() + colon || size > in.size() - colon - 1) return std::nullopt;
  const std::string_view field = in.substr(colon + 1, size);
  in.remove_prefix(colon + 1 + size);
  return field;
}

}  // namespace ov
