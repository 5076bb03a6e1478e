/*
 * Turns small text files and deck readings into plain values the tick can act on: a request, an
 * ordered list of commands, a watchdog verdict. The file helpers touch the disk; the parsing,
 * volume, clock and watchdog functions depend on their arguments alone. Nothing is remembered here
 * between calls, so the silence start that `run_watchdog` returns has to be stored by the caller
 * and handed back in the next input. Taking a request deletes its file before the text is parsed,
 * so a text that `parse_play_now` rejects is not seen again.
 */
#include "estudio/automation/main_tick_core.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

double secs_between(MonoTime from, MonoTime to) { return std::chrono::duration<double>(to - from).count(); }

// The whole trimmed field must be a finite number: "12x", "+5" and "inf" all give 0. A negative
// number passes through.
double field_value(std::string_view field) {
  field = trim_unicode(field);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc{} || ptr != field.data() + field.size() || !std::isfinite(v)) return 0;
  return v;
}

bool has_control_char(std::string_view s) {
  // The parameter is unsigned because, where plain char is signed, the bytes of an accented letter
  // in UTF-8 would be negative and pass for control characters.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::string fixed_decimals(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string time_text(double seconds) { return player_files::format_queue_duration(seconds); }

double parse_play_now_duration(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (;;) {
    const auto colon = text.find(':', pos);
    // Empty fields are kept, so the count of colons alone decides the form: "1::5" has three
    // fields and gives 3605, "3:25" gives 205, and "90" has one field and gives 0.
    fields.push_back(text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (fields.size() == 3) return field_value(fields[0]) * 3600 + field_value(fields[1]) * 60 + field_value(fields[2]);
  if (fields.size() == 2) return field_value(fields[0]) * 60 + field_value(fields[1]);
  return 0;
}

std::optional<PlayNowRequest> parse_play_now(std::string_view text) {
  // Split before trimming: a TAB that starts the file still separates a blank path from its duration.
  const auto tab = text.find('\t');
  PlayNowRequest req;
  // Without a TAB, `tab` is npos and the whole text is the path. Trimming also drops a final
  // newline, which would otherwise fail the control character test.
  req.path = std::string(trim_unicode(text.substr(0, tab)));
  if (req.path.empty() || has_control_char(req.path)) return std::nullopt;
  req.duration_text =
      tab == std::string_view::npos ? std::string("00:00:00") : std::string(trim_unicode(text.substr(tab + 1)));
  req.duration = parse_play_now_duration(req.duration_text);
  const std::string stem = fs::path(req.path).stem().string();
  req.title = !stem.empty() && is_valid_utf8(stem) ? stem : std::string("Audio");
  return req;
}

std::optional<std::string> take_request_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto text = read_text_file(file);
  if (!text) {
    // Not text: nothing a request could name; it is removed so it does not come back every run.
    fs::remove(file, ec);
    return std::nullopt;
  }
  if (text->empty()) return std::nullopt;
  fs::remove(file, ec);
  return std::move(*text);
}

bool take_command_file(const fs::path& file) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling symbolic link still counts as a
  // command and is removed.
  if (!fs::exists(fs::symlink_status(file, ec))) return false;
  fs::remove(file, ec);
  return true;
}

std::vector<RemoteCommand> take_command_files(const fs::path& tmp) {
  // The order of this table is the order of the result, whichever file was written first.
  static constexpr std::pair<std::string_view, RemoteCommand> kFiles[] = {
      {"cmd_play", RemoteCommand::Play},           {"cmd_pause", RemoteCommand::Pause},
      {"cmd_stop", RemoteCommand::Stop},           {"cmd_stop_after", RemoteCommand::StopAfter},
      {"cmd_siguiente", RemoteCommand::Siguiente}, {"cmd_stop_general", RemoteCommand::StopGeneral},
  };
  std::vector<RemoteCommand> out;
  for (const auto& [name, cmd] : kFiles) {
    if (take_command_file(tmp / name)) out.push_back(cmd);
  }
  return out;
}

bool volume_moved(double held, double read) { return std::abs(held - read) > 0.005; }

std::optional<double> timer_gap(MonoTime last_tick, MonoTime now) {
  const double gap = secs_between(last_tick, now);
  if (gap > 2.0) return gap;
  return std::nullopt;
}

std::string_view action_word(bool loop, bool stop_after) {
  if (loop) return "reiniciando (loop)";
  if (stop_after) return "deteniendo";
  return "avanzando";
}

WatchdogResult run_watchdog(const WatchdogInput& in) {
  WatchdogResult r;
  r.silence_since = in.silence_since;
  // Written as a negation so that a NaN limit also switches the watchdog off. Clearing the silence
  // start here keeps a pause or a break from counting towards the limit.
  if (!in.on_air || !in.playing || in.break_running || in.events_running || in.advance_pending ||
      !(in.silence_max_secs > 0)) {
    r.silence_since.reset();
    return r;
  }
  const WatchAction act = in.loop ? WatchAction::Restart : in.stop_after ? WatchAction::Stop : WatchAction::Advance;
  if (in.position > 2.0) {
    // Silent means no fresh level for over 1.5 s, or both channels under -45 dB; one audible
    // channel is enough to count as sound.
    const bool silent = secs_between(in.last_level_at, in.now) > 1.5 || (in.rms_db_left < -45 && in.rms_db_right < -45);
    if (!silent) {
      r.silence_since.reset();
    } else if (!r.silence_since) {
      r.silence_since = in.now;
    } else if (secs_between(*r.silence_since, in.now) >= in.silence_max_secs) {
      // With a limit of 10 s, silence first seen at 30 s fires at 40 s if no run between heard
      // sound. The start is cleared so that the next count begins anew.
      r.silence_since.reset();
      r.trigger = WatchTrigger::Silence;
      r.action = act;
      return r;
    }
  }
  r.clock = secs_between(in.track_started, in.now);
  // With the track started 20 s ago and its position at 8 s, the drift is 12 s, which fires at a
  // limit of 10. A position of 0 or less never fires, though clock and drift are still filled in.
  r.drift = r.clock - std::max(in.position, 0.0);
  if (in.position > 0 && r.clock > 8.0 && r.drift >= in.silence_max_secs) {
    r.silence_since.reset();
    r.trigger = WatchTrigger::Drift;
    r.action = act;
  }
  return r;
}

double queue_total(const std::vector<Track>& queue) {
  double total = 0;
  for (const auto& t : queue) total += t.duration;
  return total;
}

std::vector<std::string> pending_entries(const fs::path& file) {
  std::vector<std::string> out;
  auto text = read_text_file(file);
  if (!text) return out;
  // A line with a NUL byte is no entry (the reader names it in the log).
  for (const std::string_view line : line_text::split_lines(*text)) {
    // Copied into a string because the line is a view into `text`, which is gone once this
    // returns.
    if (!trim_unicode(line).empty()) out.emplace_back(line);
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool file_has_content(const fs::path& file) {
  auto text = read_text_file(file);
  return text && !trim_unicode(*text).empty();
}

}  // namespace ov
