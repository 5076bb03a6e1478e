#pragma once
// The JSON layout the processor's files share (`processor.json` and the preset files): a fixed
// pretty layout whose floats read back to the same 32-bit value, and strict readers that accept a
// record as an object (by key) or as an array (in key order).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/processor/processor_config.hpp"

namespace ov::procjson {

using nlohmann::json;

// Writes members and elements one per line, two spaces of indent per level, ": " after a key.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(char bracket);
  void close(char bracket);
  // Starts a member ("key": ) or, with an empty key, an array element.
  void item(std::string_view key = {});
  // A float in its shortest exact form; a value JSON cannot hold is written as `fallback`.
  void flt(std::string_view key, float v, float fallback);
  void boolean(std::string_view key, bool v);
  void integer(std::string_view key, std::uint64_t v);
  // A JSON string; text that is not UTF-8 gets replacement characters rather than failing.
  void text(std::string_view key, const std::string& v);
  // The five split frequencies as an array member.
  void freqs(const std::array<float, kMaxSplits>& f);
  // The six bands as an array member, each an object of its eleven keys.
  void bands(const std::array<BandConfig, kMaxBands>& b);
  // The sound settings as six members, from "num_bands" to "bands" (both files hold them in this order).
  void sound(const SoundSettings& s);

 private:
  void newline();

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

// Thrown by the readers below; carries what was wrong.
struct ParseError {
  std::string what;
};

float read_float(const json& v, const char* key);
bool read_bool(const json& v, const char* key);
std::uint64_t read_unsigned(const json& v, const char* key, std::uint64_t max);
// The members of a record, from an object (by name; the first `required` keys must be there) or from
// an array (in key order). Missing optional members are null.
std::vector<const json*> members(const json& v, std::span<const char* const> keys, std::size_t required,
                                 const char* what);
BandConfig read_band(const json& v);
std::array<float, kMaxSplits> read_freqs(const json& v);
std::array<BandConfig, kMaxBands> read_bands(const json& v);
// The sound settings from the six members "num_bands" … "bands", in that order.
SoundSettings read_sound(std::span<const json* const> m);

}  // namespace ov::procjson
