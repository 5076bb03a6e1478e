/*
 * Turns processor settings into indented JSON text and reads them back from parsed JSON. The
 * writing side appends to one string and shares two pieces of state, the nesting depth and whether
 * the current container is still empty; every value is preceded by a call that places the comma,
 * line break and key, and a nested container needs that call before its bracket is opened. The
 * reading side works from the outside in, checking each container's shape before its values and
 * throwing ParseError at the first mismatch, so a caller never gets a half-filled record.
 */
#include "estudio/processor/processor_json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace ov::procjson {
namespace {

// The order is part of the format: a band stored as an array is matched by position, and read_band
// uses these same indices. Writer::bands spells the names itself, so a rename must be made in both
// places.
constexpr const char* kBandKeys[] = {"enabled",    "threshold_db",  "ratio",       "attack_ms",
                                     "release_ms", "makeup_db",     "clip_enable", "clip_level_db",
                                     "exp_enable", "exp_threshold", "exp_ratio"};

}  // namespace

void Writer::open(char bracket) {
  out_ += bracket;
  ++depth_;
  first_ = true;
}

// The depth drops before the line break so that the bracket lines up with the line that opened it.
// The closed container counts as an element of its parent, hence first_ becomes false and the next
// sibling gets a comma.
void Writer::close(char bracket) {
  --depth_;
  newline();
  out_ += bracket;
  first_ = false;
}

// The key is copied without escaping, so it must be plain text with no quotes or backslashes.
void Writer::item(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  if (!key.empty()) {
    out_ += '"';
    out_ += key;
    out_ += "\": ";
  }
}

// Shortest text that reads back as the same 32-bit value, with ".0" on whole values so the file keeps
// saying "this is a float".
void Writer::flt(std::string_view key, float v, float fallback) {
  item(key);
  // to_chars would write "nan" or "inf", which JSON does not allow. The fallback is not checked
  // again, so it must be finite.
  if (!std::isfinite(v)) v = fallback;
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out_ += text;
  // 3 becomes "3.0", while "0.5" and "1e+20" stay as they are; a suffix after an exponent would
  // not be valid JSON.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::boolean(std::string_view key, bool v) {
  item(key);
  out_ += v ? "true" : "false";
}

void Writer::integer(std::string_view key, std::uint64_t v) {
  item(key);
  out_ += std::to_string(v);
}

void Writer::text(std::string_view key, const std::string& v) {
  item(key);
  // dump adds the quotes and escapes, and the indent of -1 keeps the string on one line.
  out_ += json(v).dump(-1, ' ', false, json::error_handler_t::replace);
}

void Writer::freqs(const std::array<float, kMaxSplits>& f) {
  const ProcessorConfig def;
  item("crossover_freqs");
  open('[');
  for (std::size_t i = 0; i < kMaxSplits; ++i) flt({}, f[i], def.crossover_freqs[i]);
  close(']');
}

void Writer::bands(const std::array<BandConfig, kMaxBands>& bands) {
  const BandConfig defb;
  item("bands");
  open('[');
  for (const BandConfig& b : bands) {
    item();
    open('{');
    boolean("enabled", b.enabled);
    flt("threshold_db", b.threshold_db, defb.threshold_db);
    flt("ratio", b.ratio, defb.ratio);
    flt("attack_ms", b.attack_ms, defb.attack_ms);
    flt("release_ms", b.release_ms, defb.release_ms);
    flt("makeup_db", b.makeup_db, defb.makeup_db);
    boolean("clip_enable", b.clip_enable);
    flt("clip_level_db", b.clip_level_db, defb.clip_level_db);
    boolean("exp_enable", b.exp_enable);
    flt("exp_threshold", b.exp_threshold, defb.exp_threshold);
    flt("exp_ratio", b.exp_ratio, defb.exp_ratio);
    close('}');
  }
  close(']');
}

// The call order matches the positions read_sound expects, so the two must change together.
void Writer::sound(const SoundSettings& s) {
  const SoundSettings def;
  integer("num_bands", s.num_bands);
  freqs(s.crossover_freqs);
  flt("input_gain_db", s.input_gain_db, def.input_gain_db);
  flt("output_gain_db", s.output_gain_db, def.output_gain_db);
  flt("limiter_threshold", s.limiter_threshold, def.limiter_threshold);
  bands(s.bands);
}

void Writer::newline() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

// Whole numbers pass too: 3 reads as 3.0f.
float read_float(const json& v, const char* key) {
  if (!v.is_number()) throw ParseError{std::string("\"") + key + "\" is not a number"};
  return static_cast<float>(v.get<double>());
}

bool read_bool(const json& v, const char* key) {
  if (!v.is_boolean()) throw ParseError{std::string("\"") + key + "\" is not true or false"};
  return v.get<bool>();
}

// The limit itself is accepted. The type is tested first because get would convert -1 to a huge
// unsigned value instead of failing.
std::uint64_t read_unsigned(const json& v, const char* key, std::uint64_t max) {
  // A fraction, a negative value or one beyond 64 bits never parses as an unsigned JSON integer.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
    throw ParseError{std::string("\"") + key + "\" is not a whole number in range"};
  }
  return v.get<std::uint64_t>();
}

// The result has one slot per key, pointing into `v`, which must outlive it. Unknown object keys
// are ignored, but an array longer than the key list is refused. With three keys and two required,
// an array of two leaves the last slot null.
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

// Every key is required here, so no slot can be null when it is dereferenced.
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

std::array<float, kMaxSplits> read_freqs(const json& v) {
  if (!v.is_array() || v.size() != kMaxSplits) throw ParseError{"\"crossover_freqs\" needs exactly 5 numbers"};
  std::array<float, kMaxSplits> out{};
  for (std::size_t i = 0; i < kMaxSplits; ++i) out[i] = read_float(v[i], "crossover_freqs");
  return out;
}

// All kMaxBands entries must be present, whatever number of bands is in use.
std::array<BandConfig, kMaxBands> read_bands(const json& v) {
  if (!v.is_array() || v.size() != kMaxBands) throw ParseError{"\"bands\" needs exactly 6 bands"};
  std::array<BandConfig, kMaxBands> out{};
  for (std::size_t i = 0; i < kMaxBands; ++i) out[i] = read_band(v[i]);
  return out;
}

// The caller must supply at least six non-null pointers; neither is checked here.
SoundSettings read_sound(std::span<const json* const> m) {
  SoundSettings s;
  s.num_bands = read_unsigned(*m[0], "num_bands", std::numeric_limits<std::uint64_t>::max());
  s.crossover_freqs = read_freqs(*m[1]);
  s.input_gain_db = read_float(*m[2], "input_gain_db");
  s.output_gain_db = read_float(*m[3], "output_gain_db");
  s.limiter_threshold = read_float(*m[4], "limiter_threshold");
  s.bands = read_bands(*m[5]);
  return s;
}

}  // namespace ov::procjson
