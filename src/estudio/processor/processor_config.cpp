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

namespace ov {
namespace {

using nlohmann::json;

constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// --- writing ---------------------------------------------------------------------------------------

// Shortest text that reads back as the same 32-bit value, with ".0" on whole values so the file keeps
// saying "this is a float". A value JSON cannot hold is written as the field's default, so the file
// stays readable.
void put_float(std::string& out, float v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// A name that is not UTF-8 (it never comes from a file we read) is written with replacement characters
// rather than failing the save.
void put_json_string(std::string& out, const std::string& s) {
  out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    newline();
    out_ += bracket;
    first_ = false;
  }
  // Starts a member ("key": ) or, with an empty key, an array element.
  void item(std::string_view key = {}) {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
    if (!key.empty()) {
      out_ += '"';
      out_ += key;
      out_ += "\": ";
    }
  }
  void flt(std::string_view key, float v, float fallback) {
    item(key);
    put_float(out_, v, fallback);
  }
  void boolean(std::string_view key, bool v) {
    item(key);
    out_ += v ? "true" : "false";
  }
  void integer(std::string_view key, std::uint64_t v) {
    item(key);
    out_ += std::to_string(v);
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

// --- reading ---------------------------------------------------------------------------------------

struct ParseError {
  std::string what;
};

float read_float(const json& v, const char* key) {
  if (!v.is_number()) throw ParseError{std::string("\"") + key + "\" is not a number"};
  return static_cast<float>(v.get<double>());
}

bool read_bool(const json& v, const char* key) {
  if (!v.is_boolean()) throw ParseError{std::string("\"") + key + "\" is not true or false"};
  return v.get<bool>();
}

std::uint64_t read_unsigned(const json& v, const char* key, std::uint64_t max) {
  // A fraction, a negative value or one beyond 64 bits never parses as an unsigned JSON integer.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
    throw ParseError{std::string("\"") + key + "\" is not a whole number in range"};
  }
  return v.get<std::uint64_t>();
}

// The members of a record, from an object (by name, all required but the optional trailing ones) or
// from an array (in key order).
std::vector<const json*> members(const json& v, std::span<const char* const> keys, std::size_t required,
                                 const char* what) {
  std::vector<const json*> out(keys.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = v.find(keys[i]);
      if (it != v.end()) out[i] = &*it;
      if (out[i] == nullptr && i < required) throw ParseError{std::string(what) + ": \"" + keys[i] + "\" is missing"};
    }
  } else if (v.is_array()) {
    if (v.size() < required || v.size() > keys.size()) throw ParseError{std::string(what) + ": wrong array length"};
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
  } else {
    throw ParseError{std::string(what) + " is neither an object nor an array"};
  }
  return out;
}

constexpr const char* kBandKeys[] = {"enabled",    "threshold_db",  "ratio",       "attack_ms",
                                     "release_ms", "makeup_db",     "clip_enable", "clip_level_db",
                                     "exp_enable", "exp_threshold", "exp_ratio"};
constexpr const char* kKeys[] = {"enabled",           "num_bands", "crossover_freqs", "input_gain_db", "output_gain_db",
                                 "limiter_threshold", "bands",     "sample_rate",     "last_preset"};

BandConfig read_band(const json& v) {
  const auto m = members(v, kBandKeys, std::size(kBandKeys), "band");
  BandConfig b;
  b.enabled = read_bool(*m[0], kBandKeys[0]);
  b.threshold_db = read_float(*m[1], kBandKeys[1]);
  b.ratio = read_float(*m[2], kBandKeys[2]);
  b.attack_ms = read_float(*m[3], kBandKeys[3]);
  b.release_ms = read_float(*m[4], kBandKeys[4]);
  b.makeup_db = read_float(*m[5], kBandKeys[5]);
  b.clip_enable = read_bool(*m[6], kBandKeys[6]);
  b.clip_level_db = read_float(*m[7], kBandKeys[7]);
  b.exp_enable = read_bool(*m[8], kBandKeys[8]);
  b.exp_threshold = read_float(*m[9], kBandKeys[9]);
  b.exp_ratio = read_float(*m[10], kBandKeys[10]);
  return b;
}

ProcessorConfig read_config(const json& v) {
  const auto m = members(v, kKeys, std::size(kKeys) - 1, "settings");
  ProcessorConfig c;
  c.enabled = read_bool(*m[0], kKeys[0]);
  c.num_bands = read_unsigned(*m[1], kKeys[1], std::numeric_limits<std::uint64_t>::max());
  const json& freqs = *m[2];
  if (!freqs.is_array() || freqs.size() != kMaxSplits) throw ParseError{"\"crossover_freqs\" needs exactly 5 numbers"};
  for (std::size_t i = 0; i < kMaxSplits; ++i) c.crossover_freqs[i] = read_float(freqs[i], kKeys[2]);
  c.input_gain_db = read_float(*m[3], kKeys[3]);
  c.output_gain_db = read_float(*m[4], kKeys[4]);
  c.limiter_threshold = read_float(*m[5], kKeys[5]);
  const json& bands = *m[6];
  if (!bands.is_array() || bands.size() != kMaxBands) throw ParseError{"\"bands\" needs exactly 6 bands"};
  for (std::size_t i = 0; i < kMaxBands; ++i) c.bands[i] = read_band(bands[i]);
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
  const BandConfig defb;
  std::string out;
  Writer w(out);
  w.open('{');
  w.boolean("enabled", cfg.enabled);
  w.integer("num_bands", cfg.num_bands);
  w.item("crossover_freqs");
  w.open('[');
  for (std::size_t i = 0; i < kMaxSplits; ++i) w.flt({}, cfg.crossover_freqs[i], def.crossover_freqs[i]);
  w.close(']');
  w.flt("input_gain_db", cfg.input_gain_db, def.input_gain_db);
  w.flt("output_gain_db", cfg.output_gain_db, def.output_gain_db);
  w.flt("limiter_threshold", cfg.limiter_threshold, def.limiter_threshold);
  w.item("bands");
  w.open('[');
  for (const BandConfig& b : cfg.bands) {
    w.item();
    w.open('{');
    w.boolean("enabled", b.enabled);
    w.flt("threshold_db", b.threshold_db, defb.threshold_db);
    w.flt("ratio", b.ratio, defb.ratio);
    w.flt("attack_ms", b.attack_ms, defb.attack_ms);
    w.flt("release_ms", b.release_ms, defb.release_ms);
    w.flt("makeup_db", b.makeup_db, defb.makeup_db);
    w.boolean("clip_enable", b.clip_enable);
    w.flt("clip_level_db", b.clip_level_db, defb.clip_level_db);
    w.boolean("exp_enable", b.exp_enable);
    w.flt("exp_threshold", b.exp_threshold, defb.exp_threshold);
    w.flt("exp_ratio", b.exp_ratio, defb.exp_ratio);
    w.close('}');
  }
  w.close(']');
  w.integer("sample_rate", cfg.sample_rate);
  w.item("last_preset");
  put_json_string(out, cfg.last_preset);
  w.close('}');
  return out;
}

Result<ProcessorConfig> parse_processor_config(std::string_view text) {
  // The reader keeps the last of two equal keys; a file that says a thing twice is refused instead.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  const json doc = json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error{"not a single JSON value"};
  if (duplicate) return Error{"a key occurs twice in one object"};
  try {
    return read_config(doc);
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
