#pragma once
// Where the fixture scripts live. Found from the test program itself (build*/tests/<program>), not
// from __FILE__: ccache with CCACHE_BASEDIR makes __FILE__ relative to a build folder that is not
// the folder ctest runs the program in.

#include <filesystem>
#include <system_error>

namespace ovtest {

inline std::filesystem::path fixtures_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path().parent_path() / "tests" / "fixtures";
}

}  // namespace ovtest
