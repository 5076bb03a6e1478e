#include "estudio/automation/pending_lists.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/slot_files.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {
// The removals posted to the file worker and not written yet, in the order they were posted: a list read meanwhile
// leaves their lines out itself, so the air never waits for a disk that is slow to take the rewritten list.
struct PendingRemoval {
  std::uint64_t id = 0;
  fs::path list;
  std::string line;  // the item's line, without its trailing CRs
};
struct LineRemovals {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<PendingRemoval> pending;
  std::uint64_t next_id = 0;
  std::uint64_t written = 0;  // how many removals reached the file: a read that saw this change reads again
};
LineRemovals& line_removals() {
  static auto* removals = new LineRemovals;  // for the life of the process, as the threads it counts
  return *removals;
}

// Leaves out of `items` (read from `list`) the lines of the removals under way, each its first matching item, as the
// file worker will. Whether no removal reached the file while the list was read: the text may then already lack a
// line that `pending` still holds, and leaving it out again would take another item's identical line.
bool leave_out_pending_removals(const fs::path& list, std::vector<Commercial>& items, std::uint64_t written_before) {
  LineRemovals& r = line_removals();
  std::lock_guard lock(r.mutex);
  if (r.written != written_before) return false;
  for (const PendingRemoval& removal : r.pending) {
    if (removal.list != list.lexically_normal()) continue;
    const auto found = std::find_if(items.begin(), items.end(), [&](const Commercial& c) {
      return line_text::without_trailing_cr(c.source_line) == removal.line;
    });
    if (found != items.end()) items.erase(found);
  }
  return true;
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
      duration = line_text::parse_decimal(duration_text).value_or(parse_duration_str(duration_text));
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
  std::vector<Commercial> items;
  // A removal that lands while the list is read makes the read start over; each round is a small file's read.
  for (int round = 0;; ++round) {
    std::uint64_t written_before = 0;
    {
      LineRemovals& r = line_removals();
      std::lock_guard lock(r.mutex);
      written_before = r.written;
    }
    auto text = read_text_file(path);
    if (!text) {
      log().info("{}: no se pudo leer {}: {}", area, line_text::debug_quoted(path.string()),
                 line_text::error_reason(text.error(), path.string()));
      return {};
    }
    items.clear();
    for (const auto line : line_text::split_lines(*text)) {
      if (auto item = parse_commercial_line(line)) items.push_back(std::move(*item));
    }
    if (leave_out_pending_removals(path, items, written_before)) break;
    if (round == 20) {
      // Removals landing faster than a list can be read: wait for them instead, as a last resort.
      if (!wait_for_line_removals(std::chrono::seconds(5)))
        log().warn("{}: una línea de {} aún se está quitando", area, path.string());
    } else if (round > 20) {
      break;
    }
  }
  log().info("{}({}): {} items cargados", area, line_text::debug_quoted(path.string()), items.size());
  return items;
}

}  // namespace

fs::path pending_list_path(const fs::path& home, PendingList list) {
  const fs::path tmp = tmp_folder(home);
  switch (list) {
    case PendingList::Comerciales:
      return tmp / "comercialeslist4";
    case PendingList::Eventos:
      return tmp / "eventoslist";
    case PendingList::EventosEspera:
      return tmp / "eventos-esperalist";
  }
  return tmp / "comercialeslist4";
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

Status remove_first_line_from_file(const fs::path& path, const Commercial& item) {
  // Under the list's lock, so an item another program appends meanwhile is not lost.
  auto edited = edit_shared_file(path, [&](std::optional<std::string>& text) -> Result<bool> {
    if (!text) return make_error(path.string() + ": el archivo no existe");
    auto lines = line_text::split_raw_lines(*text);
    // Matched as the reader reads lines; a line end of extra CRs does not make it another item.
    const std::string_view wanted = line_text::without_trailing_cr(item.source_line);
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const line_text::RawLine& line) {
      return line_text::without_trailing_cr(line.text) == wanted;
    });
    if (found == lines.end()) {
      log().info("remove_first_line_from_file: la línea ya no está en {}: {}", line_text::debug_quoted(path.string()),
                 line_text::debug_quoted(item.source_line));
      return false;
    }
    // Lines that yield no item just above it (blank, "#", inactive today) go with it.
    auto first = found;
    while (first != lines.begin() && !parse_commercial_line((first - 1)->text)) --first;
    lines.erase(first, found + 1);
    // Every other line keeps its bytes, line end included, so items loaded before still match.
    *text = line_text::join_raw_lines(lines);
    return true;
  });
  if (!edited) log().warn("remove_first_line_from_file: {}", edited.error());
  return edited;
}

void remove_line_off_loop(const fs::path& path, const Commercial& item) {
  LineRemovals& r = line_removals();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(r.mutex);
    id = ++r.next_id;
    r.pending.push_back({id, path.lexically_normal(), std::string(line_text::without_trailing_cr(item.source_line))});
  }
  // On the file worker, after the file work posted before it; the player's exit waits for it.
  post_file_edit([path, item, id, &r] {
    (void)remove_first_line_from_file(path, item);  // an unreadable list logs its own warn line
    std::lock_guard lock(r.mutex);
    std::erase_if(r.pending, [id](const PendingRemoval& p) { return p.id == id; });
    ++r.written;
    if (r.pending.empty()) r.idle.notify_all();
  });
}

bool wait_for_line_removals(std::chrono::milliseconds limit) {
  LineRemovals& r = line_removals();
  std::unique_lock lock(r.mutex);
  return r.idle.wait_for(lock, limit, [&r] { return r.pending.empty(); });
}

std::optional<std::string> random_file_from_dir(const fs::path& dir) {
  auto files = scan_folder(dir, is_random_audio_file);
  if (!files || files->empty()) return std::nullopt;
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, files->size() - 1);
  return (*files)[pick(generator)].string();
}

}  // namespace ov
