#include "estudio/automation/pending_lists.hpp"

#include <algorithm>
#include <random>
#include <vector>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_file_edits.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/slot_files.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// The removals posted to the file worker and not in their list yet: a list read meanwhile leaves their lines out
// itself, so the air never waits for a disk slow to take the rewritten list, and one the disk refused never brings
// back an item that already aired. For the life of the process, as the worker and the timers that land them.
// Room for the removals the disk refuses, kept across a stop: days of breaks.
constexpr std::size_t kLineRemovalsRoom = 256 * 1024;

LineFileEdits& line_removals() {
  static auto* removals = new LineFileEdits({"de la lista", "Listas"}, air_context);
  return *removals;
}

// Takes out the first line that reads as `wanted` (without its trailing CRs), with the lines that yield no item
// just above it (blank, "#", inactive today); false when no line reads so.
bool remove_item_line(std::optional<std::string>& text, std::string_view wanted) {
  if (!text) return false;
  auto lines = line_text::split_raw_lines(*text);
  // Matched as the reader reads lines; a line end of extra CRs does not make it another item.
  const auto found = std::find_if(lines.begin(), lines.end(), [&](const line_text::RawLine& line) {
    return line_text::without_trailing_cr(line.text) == wanted;
  });
  if (found == lines.end()) return false;
  auto first = found;
  while (first != lines.begin() && !parse_commercial_line((first - 1)->text)) --first;
  lines.erase(first, found + 1);
  // Every other line keeps its bytes, line end included, so items loaded before still match.
  *text = line_text::join_raw_lines(lines);
  return true;
}

void log_line_gone(const fs::path& path, std::string_view line) {
  log().info("remove_first_line_from_file: la línea ya no está en {}: {}", line_text::debug_quoted(path.string()),
             line_text::debug_quoted(line));
}

// "url" or "url <seconds>": cut once at the first white space.
Commercial stream_item(std::string_view text) {
  Commercial item;
  const auto [at, len] = line_text::find_whitespace(text);
  if (at == std::string_view::npos) {
    item.url = std::string(text);
    return item;
  }
  item.url = std::string(text.substr(0, at));
  item.duration = line_text::parse_decimal(trim_unicode(text.substr(at + len))).value_or(0);
  return item;
}

// "mplayer -endpos 30 http://…": the last address and the seconds after the last complete "-endpos".
std::optional<Commercial> end_position_item(std::string_view line) {
  if (line.find("-endpos") == std::string_view::npos) return std::nullopt;
  const auto tokens = line_text::split_whitespace(line);
  if (std::none_of(tokens.begin(), tokens.end(), line_text::is_stream_address)) return std::nullopt;
  Commercial item;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "-endpos" && i + 1 < tokens.size()) {
      item.duration = line_text::parse_decimal(tokens[i + 1]).value_or(0);
      ++i;
    } else if (line_text::is_stream_address(tokens[i])) {
      item.url = std::string(tokens[i]);
    }
  }
  return item;
}

// "path|days|start|end", active today; a stream named in the path field keeps its address and seconds.
std::optional<Commercial> slot_item(std::string_view line) {
  std::string_view fields[4];
  std::string_view rest = line;
  for (int i = 0; i < 4; ++i) {
    const size_t bar = i < 3 ? rest.find('|') : std::string_view::npos;
    fields[i] = trim_unicode(rest.substr(0, bar));
    if (bar == std::string_view::npos) {
      rest = {};
      for (int j = i + 1; j < 4; ++j) fields[j] = {};
      break;
    }
    rest.remove_prefix(bar + 1);
  }
  const auto [path, days, start, end] = fields;
  if (path.empty()) return std::nullopt;
  if (!days.empty() && days != "0" && !valid_day_mask(days)) return std::nullopt;
  if (!valid_date_range(start, end)) return std::nullopt;
  if (line_text::is_stream_address(path)) return stream_item(path);
  Commercial item;
  item.path = std::string(line_text::strip_folder_suffix(path));
  return item;
}

std::optional<Commercial> plain_item(std::string_view line) {
  std::string_view path_text = line;
  double duration = 0;
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
    path_text = trim_unicode(line.substr(0, tab));
    if (path_text.empty()) return std::nullopt;
    const std::string_view duration_text = trim_unicode(line.substr(tab + 1));
    if (!duration_text.empty()) {
      duration = line_text::parse_decimal(duration_text).value_or(player_files::parse_duration_str(duration_text));
    }
  }
  Commercial item;
  item.path = std::string(line_text::strip_folder_suffix(sanitize_path(path_text)));
  item.duration = duration;
  return item;
}

std::optional<Commercial> parse_line_forms(std::string_view line) {
  if (auto item = end_position_item(line)) return item;
  // A slot line whose path is a stream is a slot line first: its days and dates still count.
  if (line.find('|') != std::string_view::npos) return slot_item(line);
  if (line_text::is_stream_address(line)) return stream_item(line);
  return plain_item(line);
}

std::vector<Commercial> load_list(const char* area, const fs::path& path) {
  auto read = line_removals().read(path);
  if (!read) {
    // Removals landing faster than a list can be read: wait for them instead, as a last resort.
    if (!wait_for_line_removals(std::chrono::seconds(5)))
      log().warn("{}: una línea de {} aún se está quitando", area, path.string());
    read = line_removals().read(path);
    if (!read) return {};
  }
  if (!read->text) {
    log().info("{}: no se pudo leer {}: {}", area, line_text::debug_quoted(path.string()),
               line_text::error_reason(read->text.error(), path.string()));
    return {};
  }
  std::vector<Commercial> items;
  for (const auto line : line_text::split_lines(*read->text)) {
    if (auto item = parse_commercial_line(line)) items.push_back(std::move(*item));
  }
  log().info("{}({}): {} items cargados", area, line_text::debug_quoted(path.string()), items.size());
  return items;
}

}  // namespace

fs::path pending_list_path(const fs::path& home, PendingList list) {
  const fs::path tmp = tmp_folder(home);
  switch (list) {
    case PendingList::Comerciales:
      return tmp / player_files::kCommercials;
    case PendingList::Eventos:
      return tmp / player_files::kEvents;
    case PendingList::EventosEspera:
      return tmp / player_files::kWaitingEvents;
  }
  return tmp / player_files::kCommercials;
}

std::optional<Commercial> parse_commercial_line(std::string_view line) {
  std::string_view text = trim_unicode(line);
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  text = trim_unicode(text);
  if (text.empty() || text.front() == '#') return std::nullopt;
  auto item = parse_line_forms(text);
  if (item) item->source_line = std::string(line);
  return item;
}

std::vector<Commercial> load_commercials(const fs::path& path) { return load_list("load_commercials", path); }

std::vector<Commercial> load_eventos(const fs::path& path) { return load_list("load_eventos", path); }

std::optional<std::string> read_pending_list_text(const fs::path& path) {
  auto read = line_removals().read(path);
  if (!read || !read->text) return std::nullopt;
  return std::move(*read->text);
}

bool pending_list_holds_item(const fs::path& path) {
  const auto text = read_pending_list_text(path);
  if (!text) return false;
  const auto lines = line_text::split_lines(*text);
  return std::any_of(lines.begin(), lines.end(),
                     [](std::string_view line) { return parse_commercial_line(line).has_value(); });
}

Status remove_first_line_from_file(const fs::path& path, const Commercial& item) {
  // Under the list's lock, so an item another program appends meanwhile is not lost.
  auto edited = edit_shared_file(path, [&](std::optional<std::string>& text) -> Result<bool> {
    if (!text) return make_error(path.string() + ": el archivo no existe");
    if (remove_item_line(text, line_text::without_trailing_cr(item.source_line))) return true;
    log_line_gone(path, item.source_line);
    return false;
  });
  if (!edited) log().warn("remove_first_line_from_file: {}", edited.error());
  return edited;
}

void remove_line_off_loop(const fs::path& path, const Commercial& item) {
  std::string line(line_text::without_trailing_cr(item.source_line));
  // On the file worker, after the file work posted before it; the player's exit waits for it.
  line_removals().post(
      path, [line](std::optional<std::string>& text) { return remove_item_line(text, line); }, "Listas",
      [path, line](bool changed) {
        if (!changed) log_line_gone(path, line);
      },
      line);
}

void keep_line_removals_in(const fs::path& home) {
  // A removal's record is the line it takes out.
  line_removals().keep_in(tmp_folder(home) / ".ov6-listas-espera", kLineRemovalsRoom,
                          [](std::string_view record) -> std::optional<LineFileEdit> {
                            return [line = std::string(record)](std::optional<std::string>& text) {
                              return remove_item_line(text, line);
                            };
                          });
}

bool wait_for_line_removals(std::chrono::milliseconds limit) { return line_removals().wait_until_landed(limit); }

std::size_t line_removals_waiting() { return line_removals().waiting(); }

std::optional<std::string> random_file_from_dir(const fs::path& dir) {
  auto files = scan_folder(dir, is_random_audio_file);
  if (!files || files->empty()) return std::nullopt;
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, files->size() - 1);
  return (*files)[pick(generator)].string();
}

}  // namespace ov
