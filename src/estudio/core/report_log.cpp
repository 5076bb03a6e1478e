#include "estudio/core/report_log.hpp"

#include <cstdint>
#include <string_view>
#include <system_error>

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

std::filesystem::path report_dir() {
  return data_folder(home_dir_or_root()) / "reporte";
}

void append_report(const ReportKind& k, const std::filesystem::path& path, double seconds) {
  const CivilTime now = civil_now();  // one instant for the file name and the line
  const std::filesystem::path dir = report_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  std::string line = now.date_iso();
  line += ',';
  line += now.time_hms();
  line += ',';
  line += one_line_text(path.native());
  line += ',';
  line += std::to_string(saturating_count<uint64_t>(seconds));
  line += ",seg,";
  line += k.kind;

  const std::filesystem::path file = dir / (std::string(k.prefix) + now.date_iso() + ".txt");
  line.push_back('\n');
  const Status written = append_whole(file, line);
  line.pop_back();
  log().info("{}{}", k.message, line);
  if (!written) log().debug("{}{}", k.message, written.error());
}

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
  if (!written) log().debug("Histórico: {}", written.error());
}

}  // namespace ov
