#pragma once
// Where the fixture scripts live. Found from the test program itself (build*/tests/<program>), not
// from __FILE__: ccache with CCACHE_BASEDIR makes __FILE__ relative to a build folder that is not
// the folder ctest runs the program in.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace ovtest {

inline std::filesystem::path fixtures_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path().parent_path() / "tests" / "fixtures";
}

// Encoded fixture files made once per build (tests/CMakeLists.txt, `ov_fixture_files`), beside the test
// programs in <build>/tests/fixtures/<name>. Shared by every test process of a run: read them, never write there.
inline std::filesystem::path built_fixtures_dir(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / "fixtures" / name;
}

}  // namespace ovtest
