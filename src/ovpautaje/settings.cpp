#include "ovpautaje/settings.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/text.hpp"

namespace ov {
namespace {

constexpr size_t kLines = 17;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// strtod follows LC_NUMERIC, which the GTK application sets from the user's locale (a Spanish
// locale reads "2.5" as 2). The grammar is checked first, so strtod_l only converts.
locale_t c_locale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool on_off(std::string_view line) { return parse_unsigned<uint32_t>(line).value_or(0) != 0; }

std::optional<std::string> optional_text(std::string_view line) {
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Shortest form that reads back to the same value, without exponent and without ".0".
std::string fmt_decimal(double value) {
  std::array<char, 400> buf{};  // the longest fixed form of a double (a subnormal) is ~330 characters
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Why a record cannot be written without corrupting the file, or nothing.
std::optional<std::string> unwritable_value(const OndivoConfig& c) {
  const std::pair<const char*, std::string_view> texts[] = {
      {"audio_main", c.audio_main.value_or("")},
      {"audio_cue", c.audio_cue.value_or("")},
      {"medio_name", c.medio_name},
      {"pisador_dir", c.pisador_dir},
      {"client_token", c.client_token},
      {"relay_id", c.relay_id},
      {"language", c.language.value_or("")},
  };
  for (const auto& [name, value] : texts) {
    if (has_line_break(value)) return std::string(name) + ": el valor contiene un salto de línea";
    if (!is_valid_utf8(value)) return std::string(name) + ": el valor no es UTF-8 válido";
  }
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"pisador_excl", &c.pisador_excl}, {"nacionales", &c.nacionales}, {"intercultural", &c.intercultural}};
  for (const auto& [name, items] : lists) {
    for (const auto& item : *items) {
      if (has_line_break(item)) return std::string(name) + ": una carpeta contiene un salto de línea";
      // An unescaped quote splits the item in two when read back.
      if (item.find('"') != std::string::npos) return std::string(name) + ": una carpeta contiene comillas";
      if (!is_valid_utf8(item)) return std::string(name) + ": una carpeta no es UTF-8 válido";
    }
  }
  return std::nullopt;
}

Result<std::filesystem::path> tmp_file(const char* name) {
  auto data = data_dir();
  if (!data) return Error{data.error()};
  return *data / "tmp" / name;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (iequals(body, "inf") || iequals(body, "infinity") || iequals(body, "nan")) {
    const bool negative = !text.empty() && text.front() == '-';
    if (iequals(body, "nan"))
      return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  const std::string copy(text);  // strtod needs a terminated string
  return ::strtod_l(copy.c_str(), nullptr, c_locale());
}

Result<std::filesystem::path> ondivo_config_path() { return tmp_file("ovtv.config"); }
Result<std::filesystem::path> upvol_path() { return tmp_file("upvol"); }
Result<std::filesystem::path> downvol_path() { return tmp_file("downvol"); }

OndivoConfig read_ondivo_config() {
  std::string text;
  if (auto path = ondivo_config_path()) {
    if (auto content = read_text_file(*path)) text = std::move(*content);
  }

  std::array<std::string_view, kLines> lines{};
  std::string_view rest = text;
  for (size_t n = 0; n < kLines && !rest.empty(); ++n) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[n] = trim_unicode(line);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }

  OndivoConfig c;
  c.audio_main = optional_text(lines[0]);
  c.audio_cue = optional_text(lines[1]);
  if (!lines[2].empty()) c.medio_name = std::string(lines[2]);
  c.crossfade = parse_decimal(lines[3]).value_or(c.crossfade);
  c.pisador_on = on_off(lines[4]);
  c.pisador_dir = std::string(lines[5]);
  c.pisador_every = parse_unsigned<uint32_t>(lines[6]).value_or(1);
  if (c.pisador_every == 0) c.pisador_every = 1;
  c.pisador_excl = parse_quoted_semicolon_list(lines[7]);
  c.silence = parse_decimal(lines[8]).value_or(c.silence);
  c.nacionales = parse_quoted_semicolon_list(lines[9]);
  c.intercultural = parse_quoted_semicolon_list(lines[10]);
  c.client_port = parse_unsigned<uint16_t>(lines[11]).value_or(7777);
  c.client_token = std::string(lines[12]);
  c.relay = on_off(lines[13]);
  c.relay_id = std::string(lines[14]);
  c.no_repeat = parse_unsigned<uint32_t>(lines[15]).value_or(3);
  if (c.no_repeat == 0) c.no_repeat = 3;
  c.language = optional_text(lines[16]);
  return c;
}

Status write_ondivo_config(const OndivoConfig& c) {
  Status status = [&]() -> Status {
    if (auto bad = unwritable_value(c)) return Error{*bad};
    auto path = ondivo_config_path();
    if (!path) return Error{path.error()};

    std::string text;
    auto line = [&text](std::string_view value) {
      text.append(value);
      text.push_back('\n');
    };
    line(c.audio_main.value_or(""));
    line(c.audio_cue.value_or(""));
    line(c.medio_name);
    line(fmt_decimal(c.crossfade));
    line(c.pisador_on ? "1" : "0");
    line(c.pisador_dir);
    line(std::to_string(c.pisador_every));
    line(fmt_path_list(c.pisador_excl));
    line(fmt_decimal(c.silence));
    line(fmt_path_list(c.nacionales));
    line(fmt_path_list(c.intercultural));
    line(std::to_string(c.client_port));
    line(c.client_token);
    line(c.relay ? "1" : "0");
    line(c.relay_id);
    line(std::to_string(c.no_repeat));
    line(c.language.value_or(""));
    return write_file_atomic(*path, text, private_file());
  }();
  // Printed directly, not through the logger, so it shows even when the log filter hides errors.
  if (!status) std::fprintf(stderr, "Error guardando ovtv.config: %s\n", status.error().c_str());
  return status;
}

std::pair<std::optional<std::string>, std::optional<std::string>> read_device_config() {
  OndivoConfig c = read_ondivo_config();
  return {std::move(c.audio_main), std::move(c.audio_cue)};
}

std::string fmt_path_list(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(';');
    out.push_back('"');
    out.append(items[i]);
    out.push_back('"');
  }
  return out;
}

double read_f64_from_file(const std::filesystem::path& path) {
  auto content = read_text_file(path);
  if (!content) return 100.0;
  return parse_decimal(trim_unicode(*content)).value_or(100.0);
}

}  // namespace ov
