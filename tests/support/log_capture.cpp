#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "common/log.hpp"

namespace ovtest {

// Keeps the records in memory; reads take the sink's own lock, so a test may look while another
// thread (the remote-control server's) still logs.
class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    text_.append(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

spdlog::logger& LogCapture::target() const { return named_ ? *named_ : ov::log(); }

LogCapture::LogCapture(spdlog::level::level_enum level, std::string logger_name) : sink_(std::make_shared<Sink>()) {
  if (!logger_name.empty()) named_ = ov::logger(logger_name);
  auto& logger = target();
  old_level_ = logger.level();
  // One record per line: the short level name, a tab, the message (escaped newlines stay escaped).
  sink_->set_pattern("%L\t%v");
  sink_->set_level(spdlog::level::trace);
  logger.sinks().push_back(sink_);
  logger.set_level(level);
}

LogCapture::~LogCapture() {
  auto& logger = target();
  auto& sinks = logger.sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger.set_level(old_level_);
}

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> out;
  std::istringstream in(sink_->text());
  std::string record;
  while (std::getline(in, record)) {
    const size_t tab = record.find('\t');
    if (tab == std::string::npos) {
      if (!out.empty()) out.back().text += "\n" + record;  // a message that held a line feed
      continue;
    }
    spdlog::level::level_enum level = spdlog::level::off;
    for (int l = spdlog::level::trace; l < spdlog::level::off; ++l) {
      const auto lvl = static_cast<spdlog::level::level_enum>(l);
      if (spdlog::level::to_short_c_str(lvl) == record.substr(0, tab)) level = lvl;
    }
    out.push_back({level, record.substr(tab + 1)});
  }
  return out;
}

std::vector<std::string> LogCapture::at(spdlog::level::level_enum level, std::string_view needle) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.level == level && line.text.find(needle) != std::string::npos) out.push_back(std::move(line.text));
  }
  return out;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace ovtest
