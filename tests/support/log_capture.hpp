#pragma once
// Captures what the process-wide logger `ov::log()`, or one named area logger (`ov::logger(name)`),
// writes while it lives, so a test can check which warn or info lines an operation left.
// Make it before starting a thread that logs: attaching to a logger in use is not thread-safe.

#include <spdlog/spdlog.h>

#include <memory>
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
  // Lowers the logger's level to `level` for the capture's lifetime. An empty `logger_name` is `ov::log()`.
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace, std::string logger_name = {});
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Lines of exactly `level` whose text contains `needle`.
  std::vector<std::string> at(spdlog::level::level_enum level, std::string_view needle = {}) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<spdlog::logger> named_;
  spdlog::logger& target() const;
};

}  // namespace ovtest
