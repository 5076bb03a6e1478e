#include "estudio/processor/processor_config.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/processor/processor_json.hpp"

namespace ov {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

using namespace procjson;

constexpr const char* kKeys[] = {"enabled",           "num_bands", "crossover_freqs", "input_gain_db", "output_gain_db",
                                 "limiter_threshold", "bands",     "sample_rate",     "last_preset"};

ProcessorConfig read_config(const json& v) {
  const auto m = members(v, kKeys, std::size(kKeys) - 1, "settings");
  ProcessorConfig c;
  c.enabled = read_bool(*m[0], kKeys[0]);
  c.num_bands = read_unsigned(*m[1], kKeys[1], std::numeric_limits<std::uint64_t>::max());
  c.crossover_freqs = read_freqs(*m[2]);
  c.input_gain_db = read_float(*m[3], kKeys[3]);
  c.output_gain_db = read_float(*m[4], kKeys[4]);
  c.limiter_threshold = read_float(*m[5], kKeys[5]);
  c.bands = read_bands(*m[6]);
  c.sample_rate = static_cast<std::uint32_t>(read_unsigned(*m[7], kKeys[7], std::numeric_limits<std::uint32_t>::max()));
  if (m[8] != nullptr) {
    if (!m[8]->is_string()) throw ParseError{"\"last_preset\" is not text"};
    c.last_preset = m[8]->get<std::string>();
  }
  return c;
}

// A file that failed to load is kept aside before the first save replaces it, so an operator's
// hand-edited file with one typo is not lost to the defaults.
struct LoadFailure {
  std::mutex mutex;
  std::filesystem::path path;  // empty when the last load of any path succeeded or found no file
};
LoadFailure& load_failure() {
  static LoadFailure* f = new LoadFailure();  // never destroyed: pipelines may load settings at exit
  return *f;
}

void note_load(const std::filesystem::path& path, bool failed) {
  auto& f = load_failure();
  std::lock_guard lock(f.mutex);
  if (failed) {
    f.path = path;
  } else if (f.path == path) {
    f.path.clear();
  }
}

}  // namespace

std::string processor_config_text(const ProcessorConfig& cfg) {
  const ProcessorConfig def;
  std::string out;
  Writer w(out);
  w.open('{');
  w.boolean("enabled", cfg.enabled);
  w.integer("num_bands", cfg.num_bands);
  w.freqs(cfg.crossover_freqs);
  w.flt("input_gain_db", cfg.input_gain_db, def.input_gain_db);
  w.flt("output_gain_db", cfg.output_gain_db, def.output_gain_db);
  w.flt("limiter_threshold", cfg.limiter_threshold, def.limiter_threshold);
  w.bands(cfg.bands);
  w.integer("sample_rate", cfg.sample_rate);
  w.text("last_preset", cfg.last_preset);
  w.close('}');
  return out;
}

Result<ProcessorConfig> parse_processor_config(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return Error{doc.error()};
  try {
    return read_config(*doc);
  } catch (const ParseError& e) {
    return Error{e.what};
  } catch (const json::exception& e) {
    return Error{e.what()};
  }
}

std::filesystem::path ProcessorConfig::config_path() {
  const auto home = home_dir();
  const std::filesystem::path base = home ? *home : std::filesystem::path(".");
  return base / ".ovtv" / "data" / "processor.json";
}

ProcessorConfig ProcessorConfig::cargar() {
  const auto path = config_path();
  auto fail = [&path](const std::string& why) {
    log().warn("processor: {}: {}; using the default settings", path.string(), why);
    note_load(path, true);
    return ProcessorConfig{};
  };
  // stat, not open: a FIFO or device in its place must never hold up the caller.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      note_load(path, false);
      return ProcessorConfig{};
    }
    return fail(std::error_code(errno, std::generic_category()).message());
  }
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return fail("larger than 1 MiB");
  const auto text = read_text_file(path);  // opens without blocking and refuses what is not a regular file
  if (!text) return fail(text.error());
  if (text->size() > kMaxFileBytes) return fail("larger than 1 MiB");
  auto parsed = parse_processor_config(*text);
  if (!parsed) return fail(parsed.error());
  note_load(path, false);
  return std::move(parsed).value();
}

Status ProcessorConfig::guardar() const {
  const auto path = config_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    log().error("processor: cannot create {}: {}", path.parent_path().string(), ec.message());
    return Error{path.parent_path().string() + ": " + ec.message()};
  }
  {
    auto& f = load_failure();
    std::lock_guard lock(f.mutex);
    if (f.path == path) {
      std::filesystem::path bak = path;
      bak += ".bak";
      std::filesystem::rename(path, bak, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        log().error("processor: cannot keep the unreadable {} as {}: {}", path.string(), bak.string(), ec.message());
        return Error{bak.string() + ": " + ec.message()};
      }
      f.path.clear();
    }
  }
  if (auto st = write_file_atomic(path, processor_config_text(*this)); !st) {
    log().error("processor: cannot save the settings: {}", st.error());
    return st;
  }
  return {};
}

}  // namespace ov
