/*
 * Loads and saves the processor's settings as one JSON file. Loading checks the file's type and
 * size, parses it strictly and falls back to complete defaults on any fault. Each load also
 * records through note_file_read whether the file was unusable, and saving calls
 * keep_unusable_as_bak before it replaces anything. The text writer and the parser share one key
 * layout, so the two must change together.
 */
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

#include "common/bak_file.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "estudio/processor/processor_json.hpp"

namespace ov {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

using namespace procjson;

// read_config addresses these by index, with 1 to 6 passed to read_sound as one run. The optional
// key has to stay last, since the count given to members leaves out just the final entry.
constexpr const char* kKeys[] = {"enabled",           "num_bands", "crossover_freqs", "input_gain_db", "output_gain_db",
                                 "limiter_threshold", "bands",     "sample_rate",     "last_preset"};

ProcessorConfig read_config(const json& v) {
  const auto m = members(v, kKeys, std::size(kKeys) - 1, "settings");
  ProcessorConfig c;
  c.enabled = read_bool(*m[0], kKeys[0]);
  static_cast<SoundSettings&>(c) = read_sound(std::span(m).subspan(1, 6));
  // The limit passed to read_unsigned is the largest 32-bit value, so the cast cannot drop bits.
  c.sample_rate = static_cast<std::uint32_t>(read_unsigned(*m[7], kKeys[7], std::numeric_limits<std::uint32_t>::max()));
  // Without this key the pointer is null and last_preset stays empty; the other entries are
  // required and used without a test.
  if (m[8] != nullptr) {
    if (!m[8]->is_string()) throw ParseError{"\"last_preset\" is not text"};
    c.last_preset = m[8]->get<std::string>();
  }
  return c;
}

}  // namespace

std::string processor_config_text(const ProcessorConfig& cfg) {
  std::string out;
  Writer w(out);
  w.open('{');
  w.boolean("enabled", cfg.enabled);
  w.sound(cfg);
  w.integer("sample_rate", cfg.sample_rate);
  w.text("last_preset", cfg.last_preset);
  w.close('}');
  return out;
}

Result<ProcessorConfig> parse_processor_config(std::string_view text) {
  auto doc = parse_json_strict(text);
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
  return data_folder(base) / "processor.json";
}

ProcessorConfig ProcessorConfig::cargar() {
  const auto path = config_path();
  // Shared exit for every fault except a missing file: it logs the reason, marks the file as
  // unusable and returns the defaults.
  auto fail = [&path](const std::string& why) {
    log().warn("processor: {}: {}; using the default settings", path.string(), why);
    note_file_read(path, true);
    return ProcessorConfig{};
  };
  // stat, not open: a FIFO or device in its place must never hold up the caller.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is no fault: the defaults come back without a warning, and there is nothing
    // to keep aside on the next save.
    if (errno == ENOENT) {
      note_file_read(path, false);
      return ProcessorConfig{};
    }
    return fail(std::error_code(errno, std::generic_category()).message());
  }
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return fail("larger than 1 MiB");
  const auto text = read_text_file(path);  // opens without blocking and refuses what is not a regular file
  if (!text) return fail(text.error());
  // Measures the text itself, because the file may have grown since the stat.
  if (text->size() > kMaxFileBytes) return fail("larger than 1 MiB");
  auto parsed = parse_processor_config(*text);
  if (!parsed) return fail(parsed.error());
  // Reached only after a full parse, so a file that loads well is recorded as usable.
  note_file_read(path, false);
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
  // A file that failed to load is kept aside first, so an operator's hand-edited file with one typo is not lost
  // to the defaults.
  if (auto kept = keep_unusable_as_bak(path); !kept) {
    log().error("processor: cannot keep the unreadable {} as {}: {}", path.string(), bak_path(path).string(),
                kept.error());
    // Leaves before the write, so when the copy cannot be kept the unreadable file is not
    // replaced.
    return kept;
  }
  if (auto st = write_file_atomic(path, processor_config_text(*this)); !st) {
    log().error("processor: cannot save the settings: {}", st.error());
    return st;
  }
  return {};
}

}  // namespace ov
