#include "estudio/core/report_log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/civil_clock.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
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
};

struct ReportWriter {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Waiting> waiting;  // guarded by mutex
  bool retrying = false;        // guarded by mutex: the retry thread runs
  bool dropping = false;        // guarded by mutex: the memory bound was reached and lines are lost
  std::atomic<std::size_t> count{0};
};

ReportWriter& writer() {
  static ReportWriter* const w = new ReportWriter;
  return *w;
}

Status write_line(const Waiting& w) {
  std::error_code ec;
  std::filesystem::create_directories(w.file.parent_path(), ec);
  return append_whole(w.file, w.line);
}

void retry_waiting_lines() {
  ReportWriter& rw = writer();
  std::unique_lock lock(rw.mutex);
  for (;;) {
    if (rw.waiting.empty()) {
      rw.retrying = false;
      return;
    }
    // Written without the lock, so the on-air thread can add lines meanwhile; only this thread takes them off.
    const Waiting front = rw.waiting.front();
    lock.unlock();
    const Status written = write_line(front);
    lock.lock();
    if (written) {
      rw.waiting.pop_front();
      if (rw.waiting.empty()) {
        rw.dropping = false;
        log().error("Report logs are written again: the lines kept in memory are in their files");
      }
      // Counted last, so whoever sees none waiting also sees the line that says so.
      rw.count.store(rw.waiting.size());
      continue;
    }
    rw.wake.wait_for(lock, kReportRetryInterval);
  }
}

// thread: on-air (the callers); the disk is touched only while no line waits.
void append_line(Waiting w) {
  ReportWriter& rw = writer();
  std::lock_guard lock(rw.mutex);
  if (rw.waiting.empty()) {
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
  rw.count.store(rw.waiting.size());
  if (!rw.retrying) {
    rw.retrying = true;
    std::thread(retry_waiting_lines).detach();
  } else {
    rw.wake.notify_one();
  }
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

std::size_t report_lines_waiting() { return writer().count.load(); }

}  // namespace ov
