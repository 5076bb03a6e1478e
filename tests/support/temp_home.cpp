/*
 * Gives each test a fresh temporary folder as HOME, then puts the earlier value back and deletes
 * the folder; the helpers write and read test files.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ovtest {

void TempHomeTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ov-home-XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so `home_` is taken from the buffer afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  home_ = tmpl;
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  ::setenv("HOME", home_.c_str(), 1);
  std::filesystem::create_directories(data());
}

void TempHomeTest::TearDown() {
  if (old_home_) {
    ::setenv("HOME", old_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  // Gives the owner's rights back first, in case a test took them from the folder. Errors go to
  // `ec`, so cleaning up does not throw over them.
  std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(home_, ec);
}

std::filesystem::path TempHomeTest::write_file(const std::filesystem::path& path, std::string_view content) const {
  const auto full = path.is_absolute() ? path : home_ / path;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

std::string TempHomeTest::read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ovtest
