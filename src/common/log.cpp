#include "common/log.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>

namespace ov {
namespace {

std::once_flag g_once;

// Every line carries its time and level: an engineer reading a day's log needs both.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %l %v";
std::mutex g_named_mutex;

std::shared_ptr<spdlog::logger> make_logger(const std::string& name) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto lg = std::make_shared<spdlog::logger>(name, std::move(sink));
  lg->set_pattern(kPattern);
  lg->set_level(spdlog::level::err);
  return lg;
}

std::shared_ptr<spdlog::logger> make_output_logger() {
  auto lg = make_logger(kOutputLogger);
  lg->set_pattern("%v");
  lg->set_level(spdlog::level::trace);
  lg->flush_on(spdlog::level::trace);
  // Registered, not initialised: the registry would apply `OV_LOG`'s levels to it.
  spdlog::register_logger(lg);
  return lg;
}

}  // namespace

void init_logging(spdlog::level::level_enum default_level) {
  std::call_once(g_once, [default_level] {
    auto main_logger = make_logger("ov");
    spdlog::set_default_logger(main_logger);
    spdlog::set_pattern(kPattern);
    spdlog::set_level(default_level);
    if (const char* spec = std::getenv("OV_LOG"); spec != nullptr && *spec != '\0') {
      spdlog::cfg::helpers::load_levels(spec);
    }
    spdlog::flush_on(spdlog::level::trace);
  });
}

spdlog::logger& log() {
  init_logging();
  return *spdlog::default_logger_raw();
}

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  init_logging();
  std::lock_guard lock(g_named_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  if (name == kOutputLogger) return make_output_logger();
  auto lg = make_logger(name);
  // initialize_logger applies the level that OV_LOG gave this name, or the global one.
  spdlog::initialize_logger(lg);
  lg->set_pattern(kPattern);
  return lg;
}

spdlog::logger& output() {
  static const std::shared_ptr<spdlog::logger> salida = logger(kOutputLogger);
  return *salida;
}

}  // namespace ov
