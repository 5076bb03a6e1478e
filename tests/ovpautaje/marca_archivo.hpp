#pragma once
// A file's identity and modification time: equal marks before and after show a file was neither rewritten nor
// replaced.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace ovtest {

struct Marca {
  ino_t ino;
  std::int64_t mtime_ns;
  bool operator==(const Marca&) const = default;
};

inline Marca marca(const std::filesystem::path& p) {
  struct stat s {};
  EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
  return {s.st_ino, static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec};
}

}  // namespace ovtest
