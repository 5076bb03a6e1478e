#include "estudio/core/report_log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/reserved_room.hpp"
#include "common/text.hpp"
#include "common/work_queue.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

struct ReportKind {
  std::string_view prefix;   // file name prefix
  std::string_view kind;     // last field of the line
  std::string_view message;  // start of the info line
};

constexpr ReportKind kParrilla{"OV6-parrilla-", "parrilla", "Parrilla log: "};
constexpr ReportKind kComercial{"OV6-comercial-", "comercial", "Comercial log: "};
constexpr ReportKind kEvento{"OV6-evento-", "evento", "Evento log: "};

// A line break inside the path would split one airing into two broken lines of the report.
std::string one_line_text(std::string_view bytes) {
  std::string text = to_valid_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::filesystem::path report_dir() { return data_folder(home_dir_or_root()) / "reporte"; }

// Report lines the disk did not take, kept in airing order until it takes them again. A writer of its own retries
// them, so the on-air thread never waits on a failing disk; while lines wait, a new one joins the end of the line
// rather than overtaking them. Never destroyed: the retry thread may still run while the process ends.
struct Waiting {
  std::filesystem::path file;
  std::string line;  // with its line end
  // Kept by an earlier run (or a room put back from one) that may have written it before it ended: not written when
  // its log already holds it. The line itself names its airing: its date and time to the second, path, seconds and
  // kind.
  bool restored = false;
};

// Lines still waiting when the player ends are kept in this file beside the report logs, one record a line:
// the report log's file name, a tab, the report line. The next writer puts them into their logs before any
// newer line. The leading dot keeps the report reader and the folder's listings off it.
constexpr std::string_view kSideFileName = ".ov6-pendientes";

std::filesystem::path side_file() { return report_dir() / std::string(kSideFileName); }

struct ReportWriter {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Waiting> waiting;  // guarded by mutex
  bool retrying = false;        // guarded by mutex: the retry thread runs
  bool writing = false;         // guarded by mutex: the retry thread is writing without the lock
  bool dropping = false;        // guarded by mutex: the memory bound was reached and lines are lost
  // guarded by mutex: a side file left by an earlier run (or by `keep_waiting_report_lines`) is not yet in the
  // report logs, so every newer line waits behind it; `side_lines` is how many records it holds.
  bool side_pending = false;
  std::size_t side_lines = 0;
  std::atomic<std::size_t> count{0};
  // The reserved room where the lines that wait are kept as they change, so neither a kill nor a disk too full
  // for the side file loses them; what it holds (both guarded by mutex).
  std::unique_ptr<ReservedRoom> room;
  std::string kept;
  bool room_full = false;  // guarded by mutex: said once that not every waiting line fits
  // The lines each report log held when the first kept line for it was looked at, by how many times: a kept line
  // found there takes one off and is not written. Used only by whoever writes (`writing`, or the exit's last
  // attempt, which waits for that write).
  std::map<std::filesystem::path, std::map<std::string, std::size_t>> logged;
  std::size_t restored_skipped = 0;  // kept lines found already written, said once they are all looked at
};

// Room for the report lines that wait: weeks of airings of a full disk would not fit, the hours a stop
// takes do.
constexpr std::size_t kReportRoom = 1024 * 1024;

ReportWriter& writer() {
  static ReportWriter* const w = new ReportWriter;
  return *w;
}

// thread: holding the writer's mutex.
void publish_count(ReportWriter& rw) { rw.count.store(rw.waiting.size() + (rw.side_pending ? rw.side_lines : 0)); }

Status write_line(const Waiting& w) {
  std::error_code ec;
  std::filesystem::create_directories(w.file.parent_path(), ec);
  return append_whole(w.file, w.line);
}

std::string side_record(const Waiting& w) {
  std::string record = w.file.filename().native();
  record += '\t';
  record += w.line;
  return record;
}

// Keeps the waiting lines in the room, in airing order, as many as fit. thread: holding the writer's mutex.
void keep_in_room(ReportWriter& rw) {
  if (!rw.room) return;
  std::string records;
  std::size_t kept = 0;
  for (const Waiting& w : rw.waiting) {
    std::string record = side_record(w);
    if (records.size() + record.size() > rw.room->capacity()) break;
    records += record;
    ++kept;
  }
  if (kept < rw.waiting.size() && !rw.room_full) {
    log().error("Report lines waiting for the disk fill its reserved room: {} of {} are kept past the process", kept,
                rw.waiting.size());
  }
  rw.room_full = kept < rw.waiting.size();
  if (records == rw.kept) return;
  if (const Status stored = rw.room->store(records); !stored) {
    log().error("Report lines waiting for the disk cannot be kept in their reserved room: {}", stored.error());
    return;
  }
  rw.kept = std::move(records);
}

// The whole lines a report log holds, by how many times (none when it cannot be read).
std::map<std::string, std::size_t> lines_in_log(const std::filesystem::path& path) {
  std::map<std::string, std::size_t> lines;
  auto bytes = read_binary_file(path);
  if (!bytes) return lines;
  std::string_view rest = *bytes;
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    ++lines[std::string(rest.substr(0, end + 1))];
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// Takes `line` off `logged` when it is there: the airing it names is already in its log.
bool take_logged(std::map<std::string, std::size_t>& logged, const std::string& line) {
  const auto it = logged.find(line);
  if (it == logged.end() || it->second == 0) return false;
  --it->second;
  return true;
}

// Checks for a side file when no line waits, so it is written before the first newer line.
// thread: holding the writer's mutex.
void look_for_side_file(ReportWriter& rw) {
  if (rw.side_pending) return;
  std::error_code ec;
  if (!std::filesystem::exists(side_file(), ec)) return;
  auto bytes = read_binary_file(side_file());
  rw.side_pending = true;
  rw.side_lines = bytes ? static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) : 1;
  publish_count(rw);
  log().warn("Report lines kept by an earlier run in {} go into their logs before newer airings",
             to_valid_utf8(side_file().native()));
}

// A kept record names the log it belongs to; only a report log's own name in this folder is ever written to,
// whatever the kept file holds.
bool is_report_log_name(std::string_view name) {
  return name.starts_with("OV6-") && name.ends_with(".txt") && name.find('/') == std::string_view::npos;
}

// A record kept past the process (in the side file or the reserved room): the report log's name and its line,
// line end included.
struct KeptRecord {
  std::string_view name;
  std::string_view line;
};

// The whole records of a side file's or a room's text, in order. A record cut short has no line end and ends the
// reading: no airing was ever written that way, as the appends are whole. A record without a report log's name is
// left out and handed to `skipped` (without its line end).
std::vector<KeptRecord> kept_records(std::string_view text,
                                     const std::function<void(std::string_view record)>& skipped = {}) {
  std::vector<KeptRecord> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view record = text.substr(0, end + 1);
    text.remove_prefix(end + 1);
    const std::size_t tab = record.find('\t');
    const std::string_view name = tab == std::string_view::npos ? std::string_view() : record.substr(0, tab);
    if (!is_report_log_name(name)) {
      if (skipped) skipped(record.substr(0, record.size() - 1));
      continue;
    }
    out.push_back({name, record.substr(tab + 1)});
  }
  return out;
}

// Puts the side file's records into their report logs, log by log (each log's records in one append, their order
// kept). After each log the side file is rewritten with only what is still to be written, so a replay cut short (a
// log that refuses its lines, the player ending) resumes exactly there and writes nothing twice; the file goes once
// all are in.
Status write_side_file() {
  const std::filesystem::path side = side_file();
  auto bytes = read_binary_file(side);
  if (!bytes) return Error{bytes.error()};
  std::vector<std::pair<std::string, std::string>> per_file;  // file name, its records' lines in order
  const auto skipped = [](std::string_view record) {
    log().error("Report lines kept from an earlier run: a record without a report log is skipped: {}",
                to_valid_utf8(record));
  };
  for (const KeptRecord& r : kept_records(*bytes, skipped)) {
    auto same = std::find_if(per_file.begin(), per_file.end(), [&](const auto& p) { return p.first == r.name; });
    if (same == per_file.end()) same = per_file.insert(per_file.end(), {std::string(r.name), std::string()});
    same->second += r.line;
  }
  for (std::size_t i = 0; i < per_file.size(); ++i) {
    const auto& [name, lines] = per_file[i];
    const std::filesystem::path log_file = report_dir() / name;
    // Only the airings its log does not hold yet: a run that wrote them but could not take them out of the side
    // file, or the reserved room that also kept them, wrote them already.
    auto logged = lines_in_log(log_file);
    std::string missing;
    std::string_view all = lines;
    while (!all.empty()) {
      const std::size_t end = all.find('\n') + 1;
      const std::string line(all.substr(0, end));
      all.remove_prefix(end);
      if (!take_logged(logged, line)) missing += line;
    }
    if (!missing.empty()) {
      if (auto written = write_line(Waiting{log_file, missing}); !written) return written;
    }
    std::string left;
    for (std::size_t j = i + 1; j < per_file.size(); ++j) {
      std::string_view more = per_file[j].second;
      while (!more.empty()) {
        const std::size_t end = more.find('\n') + 1;
        left += per_file[j].first;
        left += '\t';
        left += more.substr(0, end);
        more.remove_prefix(end);
      }
    }
    if (left.empty()) break;
    if (auto kept = write_file_atomic(side, left); !kept) return kept;
  }
  std::error_code ec;
  if (!std::filesystem::remove(side, ec) && ec)
    return Error{"cannot remove " + to_valid_utf8(side.native()) + ": " + ec.message()};
  return {};
}

// Writes a waiting line, unless it is a kept one whose airing its log already holds.
// thread: whoever writes (see `ReportWriter::logged`).
Status write_waiting(ReportWriter& rw, const Waiting& w) {
  if (w.restored) {
    auto logged = rw.logged.find(w.file);
    if (logged == rw.logged.end()) logged = rw.logged.emplace(w.file, lines_in_log(w.file)).first;
    if (take_logged(logged->second, w.line)) {
      ++rw.restored_skipped;
      return {};
    }
  }
  return write_line(w);
}

// Once no kept line is left to look at: how many were already in their logs (a room older than the logs, put back
// or left by a kill right after a write). thread: holding the writer's mutex.
void say_restored_skipped(ReportWriter& rw) {
  if (rw.restored_skipped == 0 || (!rw.waiting.empty() && rw.waiting.front().restored)) return;
  log().warn("{} report lines kept from an earlier run were already in their logs and are not written again",
             rw.restored_skipped);
  rw.restored_skipped = 0;
  rw.logged.clear();
}

void retry_waiting_lines() {
  ReportWriter& rw = writer();
  std::unique_lock lock(rw.mutex);
  for (;;) {
    if (rw.waiting.empty() && !rw.side_pending) {
      rw.retrying = false;
      return;
    }
    // Written without the lock, so the on-air thread can add lines meanwhile; only this thread takes them off
    // (and the exit's last attempt, which waits until this write is over).
    const bool side = rw.side_pending;
    const Waiting front = side ? Waiting{} : rw.waiting.front();
    rw.writing = true;
    lock.unlock();
    const Status written = side ? write_side_file() : write_waiting(rw, front);
    if (side) rw.logged.clear();  // the logs hold more now
    lock.lock();
    rw.writing = false;
    rw.idle.notify_all();
    if (written) {
      if (side) {
        rw.side_pending = false;
      } else {
        rw.waiting.pop_front();
        say_restored_skipped(rw);
        keep_in_room(rw);
      }
      if (rw.waiting.empty() && !rw.side_pending) {
        rw.dropping = false;
        log().error("Report logs are written again: the lines kept in memory are in their files");
      }
      // Counted last, so whoever sees none waiting also sees the line that says so.
      publish_count(rw);
      continue;
    }
    rw.wake.wait_for(lock, kReportRetryInterval);
  }
}

// thread: holding the writer's mutex.
void start_retrying(ReportWriter& rw) {
  if (!rw.retrying) {
    rw.retrying = true;
    std::thread(retry_waiting_lines).detach();
  } else {
    rw.wake.notify_one();
  }
}

// thread: on-air (the callers); the disk is touched only while no line waits.
void append_line(Waiting w) {
  ReportWriter& rw = writer();
  std::lock_guard lock(rw.mutex);
  if (rw.waiting.empty()) look_for_side_file(rw);
  if (rw.waiting.empty() && !rw.side_pending) {
    const Status written = write_line(w);
    if (written) return;
    log().error("Report logs cannot be written ({}); airings are kept in memory until the disk takes them",
                written.error());
  } else if (rw.waiting.size() >= kMaxWaitingReportLines) {
    if (!rw.dropping)
      log().error("Report lines kept in memory reached {}; further airings are not kept", kMaxWaitingReportLines);
    rw.dropping = true;
    return;
  }
  rw.waiting.push_back(std::move(w));
  keep_in_room(rw);
  publish_count(rw);
  start_retrying(rw);
}

void append_report(const ReportKind& k, const std::filesystem::path& path, double seconds) {
  const CivilTime now = civil_now();  // one instant for the file name and the line
  std::string line = now.date_iso();
  line += ',';
  line += now.time_hms();
  line += ',';
  line += one_line_text(path.native());
  line += ',';
  line += std::to_string(saturating_count<uint64_t>(seconds));
  line += ",seg,";
  line += k.kind;
  log().info("{}{}", k.message, line);

  line.push_back('\n');
  append_line({report_dir() / (std::string(k.prefix) + now.date_iso() + ".txt"), std::move(line)});
}

// Whether the last history append failed, so a failing folder is logged once and its recovery once.
std::atomic<bool> history_failing{false};

}  // namespace

std::filesystem::path song_report_file(const std::filesystem::path& data, const CivilTime& when) {
  return data / "reporte" / (std::string(kParrilla.prefix) + when.date_iso() + ".txt");
}

void log_parrilla(const std::filesystem::path& path, double seconds) { append_report(kParrilla, path, seconds); }
void log_comercial(const std::filesystem::path& path, double seconds) { append_report(kComercial, path, seconds); }
void log_evento(const std::filesystem::path& path, double seconds) { append_report(kEvento, path, seconds); }

void log_historico(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  const std::string name = path.filename().native();
  if (parent.empty() || name.empty() || !is_valid_utf8(name)) return;
  if (name.find_first_of("\r\n") != std::string::npos) {
    log().warn("Histórico: nombre con salto de línea, no se anota: {}", one_line_text(name));
    return;
  }
  const std::filesystem::path history = parent / ".historico.mus";
  const Status written = append_whole(history, name + "\n");
  log().info("Histórico: {} → {}", name, to_valid_utf8(history.native()));
  if (!written) {
    if (!history_failing.exchange(true)) log().error("Histórico: no se puede anotar: {}", written.error());
  } else if (history_failing.exchange(false)) {
    log().error("Histórico: se anota de nuevo en {}", to_valid_utf8(history.native()));
  }
}

namespace {

// The records a room's content holds (the report log's name and its line), as far as they read whole.
std::vector<Waiting> room_records(std::string_view records) {
  std::vector<Waiting> out;
  for (const KeptRecord& r : kept_records(records)) {
    out.push_back({report_dir() / std::string(r.name), std::string(r.line), true});
  }
  return out;
}

// Says each copy of the room that failed its checks and, line by line, the airings it held that neither the whole
// copy nor their logs hold: the proof of play it cost, for the operator to put back.
void say_torn_room(const std::vector<ReservedRoom::Torn>& torn, const std::vector<Waiting>& whole) {
  std::map<std::filesystem::path, std::map<std::string, std::size_t>> in_logs;
  std::map<std::pair<std::filesystem::path, std::string>, std::size_t> in_whole;
  for (const Waiting& w : whole) ++in_whole[{w.file, w.line}];
  // Both copies may hold the same airing: said once.
  std::set<std::pair<std::filesystem::path, std::string>> said;
  for (const ReservedRoom::Torn& t : torn) {
    const auto level = t.newest ? spdlog::level::err : spdlog::level::warn;
    log().log(level, "Report lines' reserved room: a copy fails its checks ({}); {}",
              t.newest ? "the newest" : "a store cut short", whole.empty() ? "no copy is whole" : "the other is used");
    auto kept = in_whole;
    for (const Waiting& w : room_records(t.readable)) {
      if (auto it = kept.find({w.file, w.line}); it != kept.end() && it->second > 0) {
        --it->second;
        continue;
      }
      auto in_log = in_logs.find(w.file);
      if (in_log == in_logs.end()) in_log = in_logs.emplace(w.file, lines_in_log(w.file)).first;
      if (in_log->second.contains(w.line) || !said.insert({w.file, w.line}).second) continue;
      std::string_view line = w.line;
      if (line.ends_with('\n')) line.remove_suffix(1);
      log().log(level, "Report line lost with the damaged room: {}\t{}", to_valid_utf8(w.file.filename().native()),
                to_valid_utf8(line));
    }
  }
}

}  // namespace

void keep_report_lines_in_reserve() {
  ReportWriter& rw = writer();
  auto room = ReservedRoom::open(report_dir() / ".ov6-pendientes-reserva", kReportRoom);
  if (!room) {
    log().error("Report lines have no reserved room for a full disk: {}", room.error());
    return;
  }
  std::vector<ReservedRoom::Torn> torn;
  const std::string records = (*room)->load(&torn);
  const std::vector<Waiting> whole = room_records(records);
  say_torn_room(torn, whole);
  std::deque<Waiting> restored(whole.begin(), whole.end());
  std::lock_guard lock(rw.mutex);
  rw.room = std::move(*room);
  rw.kept = records;
  if (restored.empty()) return;
  // A side file is older than what the last run kept here: it goes first.
  look_for_side_file(rw);
  log().warn("{} report lines kept by the last run while the disk was full go into their logs first", restored.size());
  rw.waiting.insert(rw.waiting.begin(), std::make_move_iterator(restored.begin()),
                    std::make_move_iterator(restored.end()));
  publish_count(rw);
  start_retrying(rw);
}

namespace {
WorkQueue& song_reports() {
  static auto* queue = new WorkQueue(1, WorkQueue::WithoutThread::RunHere);  // lines posted until the process ends
  return *queue;
}
}  // namespace

void post_song_report(std::filesystem::path path, double seconds, bool with_history) {
  song_reports().post([path = std::move(path), seconds, with_history] {
    log_parrilla(path, seconds);
    if (with_history) log_historico(path);
  });
}

void post_commercial_report(std::filesystem::path path, double seconds) {
  song_reports().post([path = std::move(path), seconds] { log_comercial(path, seconds); });
}

void post_event_report(std::filesystem::path path, double seconds) {
  song_reports().post([path = std::move(path), seconds] { log_evento(path, seconds); });
}

void wait_for_song_reports() { song_reports().wait_idle(); }

std::size_t report_lines_waiting() { return writer().count.load(); }

void keep_waiting_report_lines() {
  ReportWriter& rw = writer();
  std::unique_lock lock(rw.mutex);
  rw.idle.wait(lock, [&rw] { return !rw.writing; });
  if (rw.waiting.empty()) return;
  if (rw.side_pending) {
    if (write_side_file()) rw.side_pending = false;
  }
  // The last attempt, in airing order; what the disk still refuses goes to the side file behind what it holds.
  while (!rw.side_pending && !rw.waiting.empty() && write_waiting(rw, rw.waiting.front())) {
    rw.waiting.pop_front();
    say_restored_skipped(rw);
  }
  keep_in_room(rw);
  if (rw.waiting.empty()) {
    rw.dropping = false;
    log().error("Report logs are written again: the lines kept in memory are in their files");
    publish_count(rw);
    return;
  }
  if (rw.room && !rw.room_full) {
    // Already in the room, which a full disk cannot refuse: the next start writes them first.
    log().error("{} report lines are kept in {} until their logs can be written", rw.waiting.size(),
                to_valid_utf8(report_dir().native()));
    publish_count(rw);
    start_retrying(rw);
    return;
  }
  std::string records;
  for (const Waiting& w : rw.waiting) records += side_record(w);
  std::error_code ec;
  std::filesystem::create_directories(report_dir(), ec);
  const bool side_existed = std::filesystem::exists(side_file(), ec);
  if (const Status kept = append_whole(side_file(), records); !kept) {
    // The proof of play must not go with the process: each line goes whole to the error log, in the side file's
    // form, so the operator can put it back into its report log.
    log().error(
        "{} report lines cannot be kept: neither their logs nor {} can be written ({}); each follows as "
        "\"<report log>\\t<line>\", to be put back into its log",
        rw.waiting.size(), to_valid_utf8(side_file().native()), kept.error());
    for (const Waiting& w : rw.waiting) {
      std::string_view line = w.line;
      if (line.ends_with('\n')) line.remove_suffix(1);
      log().error("Report line not written: {}\t{}", to_valid_utf8(w.file.filename().native()), to_valid_utf8(line));
    }
    // An empty side file made by this attempt would only be found, and read, at the next start.
    if (!side_existed && std::filesystem::file_size(side_file(), ec) == 0 && !ec)
      std::filesystem::remove(side_file(), ec);
    rw.waiting.clear();
    publish_count(rw);
    return;
  }
  log().error("{} report lines are kept in {} until their logs can be written", rw.waiting.size(),
              to_valid_utf8(side_file().native()));
  rw.side_lines = (rw.side_pending ? rw.side_lines : 0) + rw.waiting.size();
  rw.side_pending = true;
  rw.waiting.clear();
  // The side file holds them all now: the room's copy of the first ones goes, so the next start does not find
  // them twice (and should this store fail, its own look at the logs keeps them from being written twice).
  keep_in_room(rw);
  publish_count(rw);
  // A player that goes on (or a later line) writes them once the disk takes them.
  start_retrying(rw);
}

}  // namespace ov
