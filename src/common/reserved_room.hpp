#pragma once
// A file that keeps what must outlive the process while the disk is full: its room is taken from the disk when it
// is opened (every byte written, so it is the file's own), and each store writes in place, never asking the disk
// for more. The file holds two copies, each with a count and a checksum, and a store overwrites the older one, so
// a process killed in the middle of a store leaves the copy before it whole.
// thread: any (calls are serialised; they block on the disk).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov {

class ReservedRoom {
 public:
  // Opens `path`, or makes it, with room for `capacity` bytes of content; its folder is made when missing. An error
  // when the disk will not give that room (the file then stays as it was: a full disk does not lose what an earlier
  // run kept in it).
  static Result<std::unique_ptr<ReservedRoom>> open(const std::filesystem::path& path, std::size_t capacity);
  ~ReservedRoom();
  ReservedRoom(const ReservedRoom&) = delete;
  ReservedRoom& operator=(const ReservedRoom&) = delete;

  // A copy that fails its checks (a store cut short, or bytes changed since): whether it was the newest copy
  // (its count above the whole one's, or no copy is whole), and its content as far as it can be read, for the
  // caller to say what went with it.
  struct Torn {
    bool newest = false;
    std::string readable;
  };
  // The content of the last whole store (empty when none); the copies that fail their checks go to `torn`.
  std::string load(std::vector<Torn>* torn = nullptr);
  // Keeps `content` in place of what the file held. An error when it does not fit or the write fails; what the last
  // store kept then stays.
  Status store(std::string_view content);
  std::size_t capacity() const { return half_ - kHeader; }

 private:
  static constexpr std::size_t kHeader = 32;
  ReservedRoom(int fd, std::filesystem::path path, std::size_t half);

  std::mutex mutex_;
  const int fd_;
  const std::filesystem::path path_;
  const std::size_t half_;
  std::uint64_t count_ = 0;  // of the newest whole copy
  int newest_ = -1;          // which half holds it
};

// A 64-bit hash of `bytes` (FNV-1a), the same in every run.
std::uint64_t content_hash(std::string_view bytes);

// Length-prefixed fields ("<bytes>:<text>") for what a reserved room keeps: any bytes survive, line feeds and NULs
// included.
void put_field(std::string& out, std::string_view field);
// The next field of `in`, taken off its front; nothing when `in` is empty or does not start with a whole field.
std::optional<std::string_view> take_field(std::string_view& in);

}  // namespace ov
