#pragma once
// Stand-in programs for the finder's tests: a shell script put in a folder that the test puts first on PATH
// (or alone on it), recording each argument vector it gets as one line, arguments separated by "|".

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ovtest {

class PathGuard {
 public:
  // `first` comes before the old PATH, or stands alone when `alone` is set.
  PathGuard(const std::filesystem::path& first, bool alone) {
    if (const char* p = std::getenv("PATH")) old_ = p;
    const std::string value = alone ? first.string() : first.string() + ":" + old_.value_or("/usr/bin:/bin");
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// Writes `bin/name` running `body` after recording its arguments in `calls`.
inline void write_stand_in(const std::filesystem::path& bin, const std::string& name,
                           const std::filesystem::path& calls, const std::string& body) {
  std::filesystem::create_directories(bin);
  const auto script = bin / name;
  std::ofstream(script) << "#!/bin/sh\n(IFS='|'; echo \"$*\") >> '" << calls.string() << "'\n" << body;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

inline std::vector<std::string> read_lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return read_lines_of(text.str());
}

}  // namespace ovtest
