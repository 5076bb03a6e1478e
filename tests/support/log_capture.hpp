#pragma once
// Captures what the process-wide logger `ov::log()` writes while it lives, so a test can check
// which warn or info lines an operation left. Named area loggers (`ov::logger(name)`) are not captured.

#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ovtest {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  // Lowers the logger's level to `level` for the capture's lifetime.
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Lines of exactly `level` whose text contains `needle`.
  std::vector<std::string> at(spdlog::level::level_enum level, std::string_view needle = {}) const;
  void clear();

 private:
  std::shared_ptr<std::ostringstream> stream_;
  spdlog::sink_ptr sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace ovtest
