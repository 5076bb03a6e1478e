/*
 * Turns `pactl` text, the settings file and the volume files into values a form can show, and a
 * filled form back into files. The device list and the positions in it belong together: entry 0 is
 * the automatic output, and the lookups in both directions lean on that. Loading gathers settings
 * and volumes into one ConfigForm; saving cleans and checks such a form, reads the file on disk,
 * and only then writes. Nothing is remembered between calls, so the caller keeps the device list
 * and the form.
 */
#include "estudio/ui/config_form.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

// LF is left out because the parser has already cut the text at it; CR counts as blank, so CRLF
// output leaves no CR on a name.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<std::string> parse_pactl_sinks(std::string_view pactl_output) {
  std::vector<std::string> sinks{std::string(kAutoSink)};
  // Owns the bytes that `rest`, `line` and `fields` point into, so it must outlive the loop; only
  // the chosen name is copied out.
  const std::string text = to_valid_utf8(pactl_output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without LF ends the loop here: `end` is npos, so `line` took all that was left.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Fields are runs of anything but white space; the second one is the sink's name.
    std::vector<std::string_view> fields;
    // Stops after two fields: "0\tspeakers\tmodule" gives "0" and "speakers", and the rest of the
    // line is never looked at.
    size_t i = 0;
    while (i < line.size() && fields.size() < 2) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      // Blanks at the end of a line leave `i` equal to `start`; without this test they would count
      // as an empty field.
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() >= 2) sinks.emplace_back(fields[1]);
  }
  return sinks;
}

std::vector<std::string> read_sink_list(std::chrono::milliseconds timeout) {
  auto out = run_capture({"pactl", "list", "short", "sinks"}, RunOptions{timeout});
  if (!out) {
    log().warn("Configuración: no se pudo ejecutar pactl ({}); solo {}", out.error(), kAutoSink);
    return {std::string(kAutoSink)};
  }
  if (out->timed_out) {
    log().warn("Configuración: pactl no respondió en {} ms; solo {}", timeout.count(), kAutoSink);
    return {std::string(kAutoSink)};
  }
  return parse_pactl_sinks(out->out);
}

// The first line with the label decides, even when its value is empty or "n/a"; later lines are
// not read. Trimming first lets the label be indented.
std::optional<std::string> parse_pactl_default_sink(std::string_view pactl_info_output) {
  constexpr std::string_view kLabel = "Default Sink:";
  const std::string text = to_valid_utf8(pactl_info_output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with(kLabel)) continue;
    const std::string_view name = trim_unicode(line.substr(kLabel.size()));
    if (name.empty() || name == "n/a") return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

// Unlike read_sink_list, this logs nothing, and the caller cannot tell a failed run from a missing
// default.
std::optional<std::string> read_default_sink(std::chrono::milliseconds timeout) {
  RunOptions options{timeout};
  // The labels are looked for in English.
  options.env = {{"LANG", "C"}, {"LC_ALL", "C"}};
  auto out = run_capture({"pactl", "info"}, options);
  if (!out || out->timed_out || out->exit_code != 0) return std::nullopt;
  return parse_pactl_default_sink(out->out);
}

bool cue_shares_main_output(const std::optional<std::string>& main, const std::optional<std::string>& cue,
                            const std::optional<std::string>& default_sink) {
  // Automatic has three spellings: none, an empty text and "(auto)".
  const auto automatic = [](const std::optional<std::string>& d) { return !d || d->empty() || *d == kAutoSink; };
  if (automatic(main) && automatic(cue)) return true;
  // Puts the default device in place of the automatic side: main none, cue "usb" and default "usb"
  // compare equal. With no default known that side stays none and the answer is false.
  const std::optional<std::string> a = automatic(main) ? default_sink : main;
  const std::optional<std::string> b = automatic(cue) ? default_sink : cue;
  return a && b && *a == *b;
}

unsigned sink_position(const std::vector<std::string>& sinks, const std::optional<std::string>& device) {
  if (!device) return 0;
  const auto it = std::find(sinks.begin(), sinks.end(), *device);
  return it == sinks.end() ? 0 : static_cast<unsigned>(it - sinks.begin());
}

// Not a full inverse of sink_position: a device missing from the list maps to 0 there, and 0 comes
// back as none here.
std::optional<std::string> sink_at(const std::vector<std::string>& sinks, unsigned position) {
  if (position >= sinks.size()) return std::nullopt;
  const std::string& entry = sinks[position];
  if (entry.empty() || entry == kAutoSink) return std::nullopt;
  return entry;
}

std::string strip_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string format_relay_id(uint64_t n) {
  char buf[16];
  // to_chars writes no terminating zero, so the text is bounded by `end`. The modulo leaves at
  // most eight digits, which keeps the padding count below from going negative: 42 gets six zeros
  // and becomes "00000042".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n % 100'000'000);
  std::string digits(buf, end);
  return std::string(8 - digits.size(), '0') + digits;
}

std::string random_relay_id() {
  // The identifier is what a stranger must guess to reach the relay: no clock-seeded generator.
  std::random_device source;
  // Both bounds are included, so the modulo in format_relay_id changes no drawn value.
  std::uniform_int_distribution<uint32_t> digits(0, 99'999'999);
  return format_relay_id(digits(source));
}

std::filesystem::path backup_archive_path(const std::filesystem::path& chosen) {
  if (chosen.extension() == ".zip") return chosen;
  std::filesystem::path fixed = chosen;
  // Only the last extension is replaced: "x.tar.gz" becomes "x.tar.zip".
  fixed.replace_extension(".zip");
  return fixed;
}

std::string default_backup_name(const std::tm& local) {
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &local);
  return "ondivo-backup-" + std::string(buf, n) + ".zip";
}

double clamp_percent(double value) {
  // Tested first because comparisons with not-a-number are false, so clamp would hand it back
  // unchanged.
  if (std::isnan(value)) return 100.0;
  return std::clamp(value, 0.0, 100.0);
}

std::string volume_text(double value) { return std::to_string(saturating_count<uint32_t>(value)); }

std::string folders_count_text(size_t n) { return i18n::fill(i18n::tr("cfg.folders_n"), "{n}", std::to_string(n)); }

bool folder_item_ok(std::string_view path) { return path.find_first_of("\"\r\n") == std::string_view::npos; }

bool add_folder(std::vector<std::string>& list, const std::string& path) {
  // Paths are compared as text, so "/a" and "/a/" both stay listed.
  if (std::find(list.begin(), list.end(), path) != list.end()) return false;
  list.push_back(path);
  return true;
}

std::string language_id(const std::optional<std::string>& language) {
  if (language && (*language == "es" || *language == "en" || *language == "pt")) return *language;
  return "auto";
}

// Takes other identifiers as they are, without checking them against the languages language_id
// knows.
std::optional<std::string> language_from_id(std::string_view id) {
  if (id.empty() || id == "auto") return std::nullopt;
  return std::string(id);
}

SaveOutcome save_config_form(ConfigForm form, RefusedConfig refused) {
  OndivoConfig& c = form.config;
  for (std::string* text : {&c.medio_name, &c.pisador_dir, &c.client_token, &c.relay_id}) {
    *text = strip_line_breaks(*text);
  }
  // Runs after the line breaks are gone and before any file is touched; with the relay off, a
  // blank token is accepted.
  if (c.relay && trim_unicode(c.client_token).empty()) return {SaveOutcome::Kind::kTokenMissing, {}, false};

  // Must come before the write, which replaces the language that the result is compared with.
  const Result<OndivoConfig> current = read_ondivo_config_checked();
  if (!current && refused == RefusedConfig::Keep) {
    return {SaveOutcome::Kind::kFileRefused, kept_config_message(current.error()), false};
  }
  // When a refused file is being replaced the old language is unknown and taken as none, so
  // choosing "es" then counts as a change.
  const std::optional<std::string> old_language = current ? current->language : std::nullopt;
  if (Status st = write_ondivo_config(c, refused); !st) return {SaveOutcome::Kind::kWriteFailed, st.error(), false};

  // The volume files follow the settings file; a failure is shown like the settings file's, since
  // the operator would otherwise believe the new volumes were kept.
  for (auto [path, value] : {std::pair{upvol_path(), form.upvol}, std::pair{downvol_path(), form.downvol}}) {
    if (!path) return {SaveOutcome::Kind::kWriteFailed, path.error(), false};
    if (Status st = write_file_atomic(*path, volume_text(value)); !st) {
      return {SaveOutcome::Kind::kWriteFailed, st.error(), false};
    }
  }
  return {SaveOutcome::Kind::kSaved, {}, c.language != old_language};
}

ConfigForm load_config_form() {
  ConfigForm form;
  if (auto config = read_ondivo_config_checked()) {
    form.config = std::move(*config);
  } else {
    // `config` keeps its defaults here, and the volumes are still read below.
    form.refused = config.error();
  }
  if (auto p = upvol_path()) form.upvol = clamp_percent(read_f64_from_file(*p));
  if (auto p = downvol_path()) form.downvol = clamp_percent(read_f64_from_file(*p));
  return form;
}

}  // namespace ov
