#include "support/log_capture.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>

#include "common/log.hpp"

namespace ovtest {

LogCapture::LogCapture(spdlog::level::level_enum level) : stream_(std::make_shared<std::ostringstream>()) {
  auto& logger = ov::log();
  old_level_ = logger.level();
  sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_, true);
  // One record per line: the short level name, a tab, the message (escaped newlines stay escaped).
  sink_->set_pattern("%L\t%v");
  sink_->set_level(spdlog::level::trace);
  logger.sinks().push_back(sink_);
  logger.set_level(level);
}

LogCapture::~LogCapture() {
  auto& logger = ov::log();
  auto& sinks = logger.sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger.set_level(old_level_);
}

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> out;
  std::istringstream in(stream_->str());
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

void LogCapture::clear() {
  stream_->str({});
  stream_->clear();
}

}  // namespace ovtest
