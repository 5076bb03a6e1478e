#include "ovpautaje/settings.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/decimal.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/ui_text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

constexpr size_t kLines = 17;
// Far more than 17 lines of names, folders and a token can hold.
constexpr size_t kMaxBytes = 64 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A view of the stored text, never of a temporary: `value_or("")` would build a string that dies at the
// end of the full expression and leave the view dangling.
std::string_view text_or_empty(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view{};
}

// A refusal in the operator's language, naming the field.
std::string field_text(std::string_view key, std::string_view spanish, std::string_view field) {
  return i18n::fill(ui_text(key, spanish), "{campo}", field);
}

// Why a record cannot be written without corrupting the file, or nothing.
std::optional<std::string> unwritable_value(const OndivoConfig& c) {
  const std::pair<const char*, std::string_view> texts[] = {
      {"audio_main", text_or_empty(c.audio_main)},
      {"audio_cue", text_or_empty(c.audio_cue)},
      {"medio_name", c.medio_name},
      {"pisador_dir", c.pisador_dir},
      {"client_token", c.client_token},
      {"relay_id", c.relay_id},
      {"language", text_or_empty(c.language)},
  };
  for (const auto& [name, value] : texts) {
    if (has_line_break(value)) return field_text("err.cfg_salto", "{campo}: el valor contiene un salto de línea", name);
    if (!is_valid_utf8(value)) return field_text("err.cfg_utf8", "{campo}: el valor no es UTF-8 válido", name);
  }
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"pisador_excl", &c.pisador_excl}, {"nacionales", &c.nacionales}, {"intercultural", &c.intercultural}};
  for (const auto& [name, items] : lists) {
    for (const auto& item : *items) {
      if (has_line_break(item))
        return field_text("err.cfg_carpeta_salto", "{campo}: una carpeta contiene un salto de línea", name);
      // An unescaped quote splits the item in two when read back.
      if (item.find('"') != std::string::npos)
        return field_text("err.cfg_carpeta_comillas", "{campo}: una carpeta contiene comillas", name);
      if (!is_valid_utf8(item))
        return field_text("err.cfg_carpeta_utf8", "{campo}: una carpeta no es UTF-8 válido", name);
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

std::optional<double> parse_decimal(std::string_view text) { return decimal_from_text(text, DecimalSpecials::Allow); }

Result<std::filesystem::path> ondivo_config_path() { return tmp_file("ovtv.config"); }
Result<std::filesystem::path> upvol_path() { return tmp_file("upvol"); }
Result<std::filesystem::path> downvol_path() { return tmp_file("downvol"); }

Result<OndivoConfig> read_ondivo_config_checked() {
  auto path = ondivo_config_path();
  if (!path) return OndivoConfig{};
  struct stat st {};
  // Only a file that is not there reads as every default (a file where its folder should be is the same).
  if (::stat(path->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return OndivoConfig{};
  // The main tick reads the file several times a second: only what 17 lines can need is read, and a line
  // not finished within it is a bad line.
  auto content = read_binary_prefix(*path, kMaxBytes + 1);
  if (!content) return Error{content.error()};
  const bool cut = content->size() > kMaxBytes;
  std::string_view text = *content;
  if (cut) text = text.substr(0, kMaxBytes);
  text = without_utf8_bom(text);
  // Every line counts, not only the seventeen read: a file saved in another encoding or with a NUL byte is
  // someone's settings that we cannot read, so none of it is taken (and a save never writes over it).
  const std::string_view whole = cut ? text.substr(0, text.rfind('\n') + 1) : text;
  if (const auto nul = line_text::lines_with_nul(whole); !nul.empty()) return Error{nul_line_message(*path, nul[0])};
  if (!is_valid_utf8(whole))
    return Error{path->string() + ": " + ui_text("err.archivo_utf8", "el archivo no es UTF-8 válido")};

  std::array<std::string_view, kLines> lines{};
  std::string_view rest = text;
  for (size_t n = 0; n < kLines && !rest.empty(); ++n) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos && cut) break;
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

std::string kept_config_message(std::string_view reason) {
  return std::string(reason) + "; " +
         ui_text("err.cfg_no_sobrescribe", "no se escribe encima de un archivo que no se pudo leer");
}

OndivoConfig read_ondivo_config() {
  auto config = read_ondivo_config_checked();
  return config ? std::move(*config) : OndivoConfig{};
}

const OndivoConfig& OndivoConfigCache::get() {
  Stamp now;
  struct stat st {};
  if (auto path = ondivo_config_path(); path && ::stat(path->c_str(), &st) == 0) {
    now.exists = true;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = st.st_size;
    now.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    now.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  }
  if (stamp_ != now) {
    config_ = read_ondivo_config();
    // File times move in coarse steps: a rewrite of the same size within the step just read would keep
    // the stamp. A file changed that recently is read again on the next call.
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t wall_ns = static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
    if (now.exists && wall_ns - std::max(now.modified_ns, now.changed_ns) < settle_.count()) {
      stamp_.reset();
    } else {
      stamp_ = now;
    }
  }
  return config_;
}

Status write_ondivo_config(const OndivoConfig& c, RefusedConfig refused) {
  Status status = [&]() -> Status {
    if (auto bad = unwritable_value(c)) return Error{*bad};
    auto path = ondivo_config_path();
    if (!path) return Error{path.error()};
    if (refused == RefusedConfig::Keep) {
      if (auto current = read_ondivo_config_checked(); !current) return Error{kept_config_message(current.error())};
    }

    std::string text;
    // The reader trims each line; storing the blanks would change a value (a token) without a word.
    auto line = [&text](std::string_view value) {
      text.append(trim_unicode(value));
      text.push_back('\n');
    };
    line(c.audio_main.value_or(""));
    line(c.audio_cue.value_or(""));
    line(c.medio_name);
    line(decimal_to_text(c.crossfade));
    line(c.pisador_on ? "1" : "0");
    line(c.pisador_dir);
    line(std::to_string(c.pisador_every));
    line(fmt_path_list(c.pisador_excl));
    line(decimal_to_text(c.silence));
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
  // An output line, not a log record: it shows whatever the log filter hides.
  if (!status) output().error("Error guardando ovtv.config: {}", status.error());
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
