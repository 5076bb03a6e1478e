/*
 * Turns presets into JSON text and back, keeps the user's ones as files and supplies six built-in
 * ones from a table. Saving runs from the name to a file stem, then a search for a target that is
 * free or already holds this name, then an atomic write of the text. Listing copies the built-ins
 * and appends what the folder yields, reading each file through the same size, type, UTF-8 and
 * parse checks that saving uses to see who owns a file. The name inside the file identifies a
 * preset, not the file name.
 */
#include "estudio/processor/presets/presets.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "estudio/processor/processor_json.hpp"

namespace ov {
namespace {

using namespace procjson;

// Checked twice per file: against the size that stat reports, then against the bytes actually
// read.
constexpr std::size_t kMaxPresetBytes = 1024 * 1024;

// The order matters: parse_preset takes index 0 as the name and hands indexes 1 to 6 to read_sound
// as one run.
constexpr const char* kKeys[] = {
    "name", "num_bands", "crossover_freqs", "input_gain_db", "output_gain_db", "limiter_threshold", "bands"};

// threshold, ratio, attack, release, makeup, clip level of one band.
struct BandRow {
  float thr, ratio, atk, rel, makeup, clip;
};

// Only the fields assigned here differ from the defaults, so each band keeps enabled and
// clip_enable true and exp_enable false.
Preset builtin(const char* name, std::uint64_t bands, std::array<float, kMaxSplits> freqs, float out_gain,
               float limiter, const std::array<BandRow, kMaxBands>& rows) {
  Preset p;
  p.name = name;
  p.num_bands = bands;
  p.crossover_freqs = freqs;
  p.input_gain_db = 0;
  p.output_gain_db = out_gain;
  p.limiter_threshold = limiter;
  for (std::size_t k = 0; k < kMaxBands; ++k) {
    BandConfig& b = p.bands[k];
    b.threshold_db = rows[k].thr;
    b.ratio = rows[k].ratio;
    b.attack_ms = rows[k].atk;
    b.release_ms = rows[k].rel;
    b.makeup_db = rows[k].makeup;
    b.clip_level_db = rows[k].clip;
  }
  return p;
}

std::vector<Preset> make_builtins() {
  // Five bands need four splits, so the fifth frequency is a 0 that only fills the array.
  constexpr std::array<float, kMaxSplits> k5{120, 400, 2000, 6000, 0};
  // Fills the sixth row of the five-band presets, because builtin copies all kMaxBands rows
  // whatever num_bands says.
  constexpr BandRow kTop{-30, 2, 30, 500, 0, -2};
  return {
      builtin("ROCK", 5, k5, 0, -0.3f,
              {{{-24, 4, 15, 200, 4, -0.5f},
                {-20, 4, 8, 150, 5, -0.5f},
                {-18, 5, 5, 100, 6, -0.5f},
                {-20, 4, 3, 80, 4, -0.5f},
                {-24, 3, 2, 60, 3, -1},
                kTop}}),
      builtin("BLUE", 5, k5, 0, -0.5f,
              {{{-26, 2.5f, 25, 300, 2.5f, -1},
                {-22, 3, 12, 200, 3, -1},
                {-20, 2.5f, 8, 150, 2, -1.5f},
                {-22, 2, 5, 100, 2, -2},
                {-28, 2, 3, 80, 1.5f, -2},
                kTop}}),
      builtin("CLASIC", 5, k5, -1, -1,
              {{{-16, 2, 50, 600, 1, -2},
                {-16, 1.8f, 30, 500, 1, -2},
                {-14, 1.5f, 20, 400, 1, -2},
                {-18, 1.5f, 10, 300, 1, -2},
                {-22, 2, 5, 200, 2, -2},
                kTop}}),
      builtin("VOICE", 5, k5, 0, -0.2f,
              {{{-18, 4, 10, 150, 2, -1},
                {-16, 5, 6, 120, 3, -0.5f},
                {-14, 6, 4, 100, 7, -0.5f},
                {-16, 8, 2, 60, 5, -0.5f},
                {-22, 4, 1.5f, 40, 2, -1},
                kTop}}),
      builtin("HARD BASS", 6, {80, 320, 1200, 4800, 12000}, -2, -0.2f,
              {{{-16, 8, 3, 80, 12, -0.3f},
                {-18, 6, 5, 100, 9, -0.3f},
                {-20, 4, 4, 100, 4, -0.5f},
                {-22, 3.5f, 3, 80, 3, -0.5f},
                {-26, 3, 2, 60, 2, -1},
                {-28, 2.5f, 2, 50, 1.5f, -1.5f}}}),
      builtin("STRONG", 5, k5, 0, -0.1f,
              {{{-30, 8, 5, 100, 10, -0.3f},
                {-28, 8, 4, 80, 10, -0.3f},
                {-26, 8, 3, 70, 10, -0.3f},
                {-28, 6, 2, 60, 8, -0.3f},
                {-30, 5, 1.5f, 50, 7, -0.3f},
                kTop}}),
  };
}

// "json" for "a.b.json"; none for ".json" (a name whose only full stop is its first character).
bool has_json_extension(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  // The zero test comes before the comparison, so ".json" is refused even though its text after
  // the stop would match.
  if (dot == std::string::npos || dot == 0) return false;
  return file_name.compare(dot + 1, std::string::npos, "json") == 0;
}

// The preset held by `path` when it is a regular file of at most 1 MiB that parses; opened without
// blocking, so a FIFO or device in the folder never holds up the window.
Result<Preset> read_preset_file(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a regular file is accepted and its target's size is
  // the one checked.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{std::error_code(errno, std::generic_category()).message()};
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPresetBytes) return Error{"larger than 1 MiB"};
  // Asks for one byte over the limit, so a file that grew after the stat shows up as too large
  // instead of being cut at exactly 1 MiB and parsed.
  auto bytes = read_binary_prefix(path, kMaxPresetBytes + 1);
  if (!bytes) return Error{bytes.error()};
  if (bytes->size() > kMaxPresetBytes) return Error{"larger than 1 MiB"};
  if (!is_valid_utf8(*bytes)) return Error{"not UTF-8"};
  return parse_preset(*bytes);
}

}  // namespace

Preset Preset::from_config(std::string name, const ProcessorConfig& cfg) {
  Preset p;
  // Assigns through the shared base, so a field added to SoundSettings is carried over without a
  // change here; apply_to does the same in the other direction.
  static_cast<SoundSettings&>(p) = cfg;
  p.name = std::move(name);
  return p;
}

void Preset::apply_to(ProcessorConfig& cfg) const { static_cast<SoundSettings&>(cfg) = *this; }

std::string preset_text(const Preset& p) {
  std::string out;
  Writer w(out);
  w.open('{');
  w.text("name", p.name);
  w.sound(p);
  w.close('}');
  return out;
}

Result<Preset> parse_preset(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return Error{doc.error()};
  try {
    const auto m = members(*doc, kKeys, std::size(kKeys), "preset");
    if (!m[0]->is_string()) return Error{"\"name\" is not text"};
    Preset p;
    // Skips the name at index 0 and passes the six sound values in kKeys order.
    static_cast<SoundSettings&>(p) = read_sound(std::span(m).subspan(1, 6));
    p.name = m[0]->get<std::string>();
    return p;
  } catch (const ParseError& e) {
    // Faults raised while reading the values become an Error here, so callers such as all_presets
    // can skip a bad file without catching anything.
    return Error{e.what};
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
}

std::string sanitize_preset_name(std::string_view name) {
  std::string out;
  const char* p = name.data();
  const char* end = name.data() + name.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += (g_ascii_isalnum(static_cast<char>(c)) || c == '-') ? static_cast<char>(c) : '_';
      ++p;
      continue;
    }
    const gunichar u = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for one cut short by the end of the text.
    // Stepping a single byte lets the scan pick up the next good character: a lone 0xC3 before "a"
    // gives "_a".
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
      out += '_';  // a byte that is not UTF-8 is one character of its own
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isalnum(u)) {
      out.append(p, next);
    } else {
      out += '_';
    }
    p = next;
  }
  return out;
}

Status Preset::save() const {
  if (name.empty()) return Error{"el nombre del preset está vacío"};
  const auto dir = presets::presets_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{dir.string() + ": " + ec.message()};
  // The stem holds no slash or full stop, so the target stays directly inside the folder: "../x"
  // becomes "___x".
  const std::string stem = sanitize_preset_name(name);
  // Two names can share a stem ("Mi voz", "Mi.voz"): another preset's file is never overwritten.
  std::filesystem::path target;
  // With "Mi voz" already in Mi_voz.json, saving "Mi.voz" reads that file, finds another name and
  // moves on to Mi_voz-2.json. Saving "Mi.voz" again passes the first file the same way and stops
  // at the second, which it replaces.
  for (unsigned n = 1;; ++n) {
    target = dir / (n == 1 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json");
    struct stat st {};
    // lstat sees the link itself, so a dangling symbolic link counts as taken and not as free.
    if (::lstat(target.c_str(), &st) != 0) break;  // free (or a name the system refuses: the write says why)
    auto held = read_preset_file(target);
    // A file that cannot be read or parsed gives no name to compare, so it is left alone and the
    // next number is tried.
    if (held && held->name == name) break;
  }
  return write_file_atomic(target, preset_text(*this));
}

namespace presets {

std::filesystem::path presets_dir() {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is ignored, as the XDG rules require an absolute path.
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (auto home = home_dir()) {
    config = *home / ".config";
  } else {
    config = ".";
  }
  return config / "ondivo" / "presets";
}

const std::vector<Preset>& builtin_presets() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Preset> list = make_builtins();
  return list;
}

std::vector<Preset> all_presets() {
  std::vector<Preset> out = builtin_presets();
  std::vector<Preset> user;
  std::error_code ec;
  // A missing folder sets ec at once and leaves just the built-ins. An error midway ends the loop
  // but keeps the presets already read.
  for (std::filesystem::directory_iterator it(presets_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!has_json_extension(file_name)) continue;
    if (auto p = read_preset_file(it->path())) user.push_back(std::move(*p));
  }
  // Sorts the user presets alone, so the built-ins keep their table order at the front.
  std::stable_sort(user.begin(), user.end(), [](const Preset& a, const Preset& b) { return a.name < b.name; });
  out.insert(out.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
  return out;
}

}  // namespace presets

}  // namespace ov
