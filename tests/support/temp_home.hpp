#pragma once
// Each test gets its own HOME, so nothing it writes under ~/.ovtv can leak into another test or
// into the developer's real data.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovtest {

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& home() const { return home_; }
  // ~/.ovtv/data, created.
  std::filesystem::path data() const { return home_ / ".ovtv" / "data"; }

  // Writes `content` to `path` (relative paths are under home), creating folders.
  std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content) const;
  // Reads a file as bytes ("" when missing).
  static std::string read_file(const std::filesystem::path& path);

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

}  // namespace ovtest
