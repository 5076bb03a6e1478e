#include "estudio/core/queue_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_file_edits.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/reserved_room.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/path_helpers.hpp"

namespace ov {
namespace fs = std::filesystem;
using line_text::debug_quoted;

fs::path queue_file_path(const fs::path& home) { return tmp_folder(home) / player_files::kQueue; }

Status check_line_path(std::string_view path) {
  // A NUL would cut the path short wherever it reaches the system: another file than the one named.
  if (line_text::breaks_line(path) || path.find('\0') != std::string_view::npos) {
    return make_error("ruta con salto de línea, tabulador o NUL: " + debug_quoted(path));
  }
  return {};
}

Result<std::string> format_queue_line(const Track& track) {
  const std::string path = sanitize_path(track.path);
  if (auto ok = check_line_path(path); !ok) return make_error(ok.error());
  return path + "\t" + player_files::format_queue_duration(track.duration) + "\n";
}

std::optional<Track> parse_queue_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim_unicode(line).empty()) return std::nullopt;
  std::string_view path_text;
  std::string_view duration_text;
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
    path_text = trim_unicode(line.substr(0, tab));
    duration_text = trim_unicode(line.substr(tab + 1));
  } else if (const size_t spaces = line.rfind("  "); spaces != std::string_view::npos) {
    path_text = trim_unicode(line.substr(0, spaces));
    duration_text = trim_unicode(line.substr(spaces + 2));
  } else {
    return std::nullopt;
  }
  // A legacy line that begins with two spaces names nothing; skipped like an empty TAB-form path.
  if (path_text.empty()) return std::nullopt;
  Track track;
  track.path = sanitize_path(path_text);
  track.duration = player_files::parse_duration_str(duration_text);
  track.title = line_text::file_stem(track.path);
  if (track.title.empty()) track.title = track.path;
  return track;
}

std::vector<Track> parse_queue_text(std::string_view text) {
  std::vector<Track> entries;
  for (const auto line : line_text::split_lines(text)) {
    if (auto track = parse_queue_line(line)) entries.push_back(std::move(*track));
  }
  return entries;
}

std::vector<Track> load_playlist(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    log().warn("No se pudo leer playlist {}: {}", path.string(), line_text::error_reason(text.error(), path.string()));
    return {};
  }
  return parse_queue_text(*text);
}

QueueEntryRef queue_entry_ref(const std::vector<Track>& queue, std::size_t index) {
  QueueEntryRef ref{queue[index].path, 0, queue[index].id};
  for (std::size_t i = 0; i < index; ++i) {
    if (queue[i].path == ref.path) ++ref.occurrence;
  }
  return ref;
}

std::vector<QueueEntryRef> queue_entry_refs(const std::vector<Track>& queue) {
  std::vector<QueueEntryRef> refs;
  refs.reserve(queue.size());
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const Track& t : queue) refs.push_back({t.path, seen[t.path]++, t.id});
  return refs;
}

void give_queue_ids(std::vector<Track>& queue) {
  static std::atomic<std::uint64_t> next{0};
  for (Track& t : queue) {
    if (t.id == 0) t.id = ++next;
  }
}

namespace {

using Keys = std::vector<std::string_view>;

// For each element of `a`, the element of `b` it stands for in a longest common subsequence of the two that takes
// every match as soon as it comes; none for an element left out.
std::vector<std::optional<std::size_t>> first_matches(const Keys& a, const Keys& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // rest[i * (m + 1) + j]: the length of a longest common subsequence of a[i..] and b[j..].
  std::vector<std::uint32_t> rest((n + 1) * (m + 1), 0);
  const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      rest[at(i, j)] = a[i] == b[j] ? rest[at(i + 1, j + 1)] + 1 : std::max(rest[at(i + 1, j)], rest[at(i, j + 1)]);
    }
  }
  std::vector<std::optional<std::size_t>> match(n);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      match[i++] = j++;
    } else if (rest[at(i + 1, j)] >= rest[at(i, j + 1)]) {
      ++i;
    } else {
      ++j;
    }
  }
  return match;
}

// The matches of `first_matches` that every longest common subsequence of `a` and `b` agrees on as far as the two
// extreme ones tell (taking each match as soon as it comes, and as late): where they differ, which copy of a line
// stayed is not known, and neither counts.
std::vector<std::optional<std::size_t>> sure_matches(const Keys& a, const Keys& b) {
  auto early = first_matches(a, b);
  const Keys ra(a.rbegin(), a.rend());
  const Keys rb(b.rbegin(), b.rend());
  const auto late = first_matches(ra, rb);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& l = late[a.size() - 1 - i];
    if (!early[i] || !l || *early[i] != b.size() - 1 - *l) early[i].reset();
  }
  return early;
}

}  // namespace

void keep_queue_ids(const std::vector<Track>& before, std::vector<Track>& read) {
  // By its line's path alone: the title and length the player holds may differ from what the line says (a measured
  // length, a title given at insertion) while the line itself is the same. An entry added in memory holds its path as
  // given; its line holds it as the reader gives it back.
  std::vector<std::string> paths;
  paths.reserve(before.size());
  for (const Track& t : before) paths.push_back(sanitize_path(t.path));
  Keys a(paths.begin(), paths.end());
  Keys b;
  b.reserve(read.size());
  for (const Track& t : read) b.push_back(t.path);

  // The lines both texts begin and end with are matched as they stand, except those whose path also stands among the
  // lines between (which copy is which is then for the whole match to say): the match of what is left stays small.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  for (bool grown = true; grown;) {
    std::unordered_set<std::string_view> between(a.begin() + static_cast<std::ptrdiff_t>(head),
                                                 a.end() - static_cast<std::ptrdiff_t>(tail));
    between.insert(b.begin() + static_cast<std::ptrdiff_t>(head), b.end() - static_cast<std::ptrdiff_t>(tail));
    grown = false;
    for (std::size_t k = 0; k < head; ++k) {
      if (between.count(a[k]) != 0) {
        head = k;
        grown = true;
        break;
      }
    }
    for (std::size_t k = 0; k < tail; ++k) {
      if (between.count(a[a.size() - 1 - k]) != 0) {
        tail = k;
        grown = true;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < head; ++k) read[k].id = before[k].id;
  for (std::size_t k = 0; k < tail; ++k) read[read.size() - 1 - k].id = before[before.size() - 1 - k].id;

  const Keys mid_a(a.begin() + static_cast<std::ptrdiff_t>(head), a.end() - static_cast<std::ptrdiff_t>(tail));
  const Keys mid_b(b.begin() + static_cast<std::ptrdiff_t>(head), b.end() - static_cast<std::ptrdiff_t>(tail));
  // Another program's rewrite of thousands of lines: its entries are new ones (a row's command on one is refused
  // aloud) rather than the air held for the match.
  constexpr std::size_t kMaxMatched = 4'000'000;
  if (mid_a.empty() || mid_b.empty() || (mid_a.size() + 1) * (mid_b.size() + 1) > kMaxMatched) return;
  const auto match = sure_matches(mid_a, mid_b);
  std::vector<bool> taken(mid_b.size(), false);
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (!match[i]) continue;
    read[head + *match[i]].id = before[head + i].id;
    taken[*match[i]] = true;
  }
  // A line moved past others is out of the match, and still the one entry of its path on both sides.
  std::unordered_map<std::string_view, std::size_t> count_a;
  std::unordered_map<std::string_view, std::size_t> count_b;
  for (const auto k : a) ++count_a[k];
  for (const auto k : b) ++count_b[k];
  std::unordered_map<std::string_view, std::size_t> lone;
  for (std::size_t i = 0; i < mid_a.size(); ++i) {
    if (!match[i] && count_a[mid_a[i]] == 1 && count_b[mid_a[i]] == 1) lone[mid_a[i]] = head + i;
  }
  for (std::size_t j = 0; j < mid_b.size(); ++j) {
    if (taken[j]) continue;
    if (const auto it = lone.find(mid_b[j]); it != lone.end()) read[head + j].id = before[it->second].id;
  }
}

QueuePlace queue_place(const std::vector<Track>& queue, std::size_t position) {
  QueuePlace place;
  place.index = std::min(position, queue.size());
  if (position < queue.size()) {
    place.anchor = queue_entry_ref(queue, position);
  } else if (!queue.empty()) {
    place.anchor = queue_entry_ref(queue, queue.size() - 1);
    place.after = true;
  }
  return place;
}

namespace {

// One line of the queue file that names an entry, as byte offsets of the text.
struct EntryLine {
  std::size_t from;   // with the run of lines the reader rejects just above it
  std::size_t begin;  // the line's own first byte
  std::size_t next;   // the first byte after its line feed
  std::string path;
};

std::vector<EntryLine> entry_lines(std::string_view s) {
  std::vector<EntryLine> lines;
  std::size_t pos = 0;
  // Lines the reader rejects (blank, malformed, empty path) name no entry: they leave with the entry below
  // them rather than stay in the file forever.
  std::size_t rejected_from = 0;
  while (pos < s.size()) {
    const std::size_t nl = s.find('\n', pos);
    const std::size_t line_end = nl == std::string_view::npos ? s.size() : nl;
    const std::size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    if (auto track = parse_queue_line(s.substr(pos, line_end - pos))) {
      lines.push_back({rejected_from, pos, next, std::move(track->path)});
      rejected_from = next;
    }
    pos = next;
  }
  return lines;
}

// The line of the `ref.occurrence`-th entry with `ref.path`, or none.
std::optional<std::size_t> find_entry(const std::vector<EntryLine>& lines, const QueueEntryRef& ref) {
  // An entry added in memory holds its path as given; its line holds it as the reader gives it back.
  const std::string path = sanitize_path(ref.path);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].path != path) continue;
    if (seen++ == ref.occurrence) return i;
  }
  return std::nullopt;
}

}  // namespace

bool apply_queue_edit(std::optional<std::string>& text, const QueueFileEdit& edit) {
  const std::string s = text.value_or(std::string());
  const std::vector<EntryLine> lines = entry_lines(s);

  struct Span {
    std::size_t from;
    std::size_t next;
  };
  std::vector<Span> erased;
  std::vector<bool> gone(lines.size(), false);
  for (const QueueEntryRef& ref : edit.remove) {
    const auto i = find_entry(lines, ref);
    if (!i || gone[*i]) continue;
    gone[*i] = true;
    erased.push_back({lines[*i].from, lines[*i].next});
  }
  std::string added = edit.lines;
  if (edit.moved) {
    const auto i = find_entry(lines, *edit.moved);
    if (i && !gone[*i]) {
      gone[*i] = true;
      // Only its own line travels; the rejected lines above it stay where they are.
      erased.push_back({lines[*i].begin, lines[*i].next});
      std::string_view own(s.data() + lines[*i].begin, lines[*i].next - lines[*i].begin);
      if (own.ends_with('\n')) own.remove_suffix(1);
      if (own.ends_with('\r')) own.remove_suffix(1);
      added = std::string(own) + "\n" + added;
    }
  }
  if (erased.empty() && added.empty()) return false;

  // Where the added lines go, found in the text as it stands now.
  std::size_t at = s.size();
  std::optional<std::size_t> anchor;
  if (edit.place.anchor) anchor = find_entry(lines, *edit.place.anchor);
  if (anchor) {
    at = edit.place.after ? lines[*anchor].next : lines[*anchor].from;
  } else {
    // The anchor left the file (another program took it): the place by index among the entries left.
    std::size_t k = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (gone[i]) continue;
      if (k++ == edit.place.index) {
        at = lines[i].from;
        break;
      }
    }
  }
  if (!added.empty() && at == s.size() && !s.empty() && s.back() != '\n') added.insert(added.begin(), '\n');

  std::sort(erased.begin(), erased.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::string out;
  out.reserve(s.size() + added.size());
  std::size_t pos = 0;
  bool placed = added.empty();
  const auto copy_to = [&](std::size_t to) {
    if (!placed && at >= pos && at <= to) {
      out.append(s, pos, at - pos);
      out += added;
      pos = at;
      placed = true;
    }
    out.append(s, pos, to - pos);
    pos = to;
  };
  for (const Span& span : erased) {
    copy_to(span.from);
    // A place inside an erased line (its own anchor) is where that line stood.
    if (!placed && at >= span.from && at < span.next) {
      out += added;
      placed = true;
    }
    pos = span.next;
  }
  copy_to(s.size());
  if (!placed) out += added;
  if (!text && out.empty()) return false;
  text = std::move(out);
  return true;
}

Status edit_queue_file(const fs::path& path, const QueueFileEdit& edit) {
  // Taking lines out of a queue file that is not there is nothing to do (its folder may not exist either).
  std::error_code ec;
  if (edit.lines.empty() && !fs::exists(path, ec) && !ec) return {};
  return edit_shared_file(
      path, [&edit](std::optional<std::string>& text) -> Result<bool> { return apply_queue_edit(text, edit); });
}

namespace {

// For the life of the process, as the worker that writes its edits and the timers that retry them.
// Room for the queue edits the disk refuses, kept across a stop: a day of an operator's edits.
constexpr std::size_t kQueueEditsRoom = 1024 * 1024;

LineFileEdits& queue_edits() {
  static auto* edits = new LineFileEdits({"de la cola", "Cola"}, air_context);
  return *edits;
}

void put_ref(std::string& out, const std::optional<QueueEntryRef>& ref) {
  put_field(out, ref ? "1" : "");
  if (!ref) return;
  put_field(out, ref->path);
  put_field(out, std::to_string(ref->occurrence));
}

std::optional<std::size_t> take_count(std::string_view& in) {
  const auto field = take_field(in);
  std::size_t n = 0;
  if (!field || field->empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), n);
  if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return n;
}

// Whether a reference was read; `ref` holds it or nothing.
bool take_ref(std::string_view& in, std::optional<QueueEntryRef>& ref) {
  const auto has = take_field(in);
  if (!has) return false;
  if (has->empty()) return true;
  const auto path = take_field(in);
  const auto occurrence = take_count(in);
  if (!path || !occurrence) return false;
  ref = QueueEntryRef{std::string(*path), *occurrence};
  return true;
}

// thread: any.
std::string queue_edit_record(const QueueFileEdit& edit) {
  std::string out;
  put_field(out, std::to_string(edit.remove.size()));
  for (const QueueEntryRef& ref : edit.remove) put_ref(out, ref);
  put_ref(out, edit.moved);
  put_ref(out, edit.place.anchor);
  put_field(out, edit.place.after ? "1" : "0");
  put_field(out, std::to_string(edit.place.index));
  put_field(out, edit.lines);
  return out;
}

std::optional<QueueFileEdit> queue_edit_from_record(std::string_view in) {
  QueueFileEdit edit;
  const auto removed = take_count(in);
  if (!removed || *removed > in.size()) return std::nullopt;
  for (std::size_t i = 0; i < *removed; ++i) {
    std::optional<QueueEntryRef> ref;
    if (!take_ref(in, ref) || !ref) return std::nullopt;
    edit.remove.push_back(std::move(*ref));
  }
  if (!take_ref(in, edit.moved) || !take_ref(in, edit.place.anchor)) return std::nullopt;
  const auto after = take_field(in);
  const auto index = take_count(in);
  const auto lines = take_field(in);
  if (!after || !index || !lines || !in.empty()) return std::nullopt;
  edit.place.after = *after == "1";
  edit.place.index = *index;
  edit.lines = std::string(*lines);
  return edit;
}

void edit_landed(const std::weak_ptr<GuardedAppState>& weak) {
  const auto state = weak.lock();
  if (!state) return;
  auto st = state->lock();
  if (st->sequencer.queue_edits_in_flight > 0) --st->sequencer.queue_edits_in_flight;
}

}  // namespace

void post_queue_edit(AppState& st, const SharedAppState& state, const fs::path& queue_file, QueueFileEdit edit,
                     std::string area) {
  ++st.sequencer.queue_edits_in_flight;
  std::string record = queue_edit_record(edit);
  queue_edits().post(
      queue_file, [edit = std::move(edit)](std::optional<std::string>& text) { return apply_queue_edit(text, edit); },
      std::move(area), [weak = std::weak_ptr<GuardedAppState>(state)](bool) { edit_landed(weak); }, std::move(record));
}

void keep_queue_edits_in(const fs::path& home) {
  queue_edits().keep_in(tmp_folder(home) / ".ov6-cola-espera", kQueueEditsRoom,
                        [](std::string_view record) -> std::optional<LineFileEdit> {
                          auto edit = queue_edit_from_record(record);
                          if (!edit) return std::nullopt;
                          return [edit = std::move(*edit)](std::optional<std::string>& text) {
                            return apply_queue_edit(text, edit);
                          };
                        });
}

std::optional<QueueFileRead> read_queue_file(const fs::path& path) {
  return read_queue_file(path, [&path] { return read_text_file(path); });
}

std::optional<QueueFileRead> read_queue_file(const fs::path& path,
                                             const std::function<Result<std::string>()>& read_text) {
  auto read = queue_edits().read(path, read_text);
  if (!read) return std::nullopt;
  if (!read->text) {
    log().warn("No se pudo leer playlist {}: {}", path.string(),
               line_text::error_reason(read->text.error(), path.string()));
    return QueueFileRead{{}, read->posted, std::nullopt};
  }
  QueueFileRead out;
  out.edits_posted = read->posted;
  out.entries = parse_queue_text(*read->text);
  out.text = std::move(*read->text);
  return out;
}

std::optional<std::vector<Track>> queue_entries_since(const fs::path& path, const std::optional<std::string>& text,
                                                      std::uint64_t since) {
  if (!text) return std::nullopt;
  auto edited = queue_edits().apply_since(path, text, since);
  if (!edited) return std::nullopt;
  return parse_queue_text(*edited);
}

std::uint64_t queue_edits_posted() { return queue_edits().posted(); }

std::size_t queue_edits_waiting() { return queue_edits().waiting(); }

Status save_playlist_to_file(const std::vector<Track>& queue, const fs::path& path) {
  std::string content;
  for (const auto& track : queue) {
    auto line = format_queue_line(track);
    if (!line) {
      log().warn("save_playlist_to_file: entrada descartada, {}", line.error());
      continue;
    }
    content += *line;
  }
  // Under the queue's lock; what the player could not read (not UTF-8, no access, a link loop) may still be
  // another program's queue and is left as it is.
  auto written = edit_shared_file(path, [&content](std::optional<std::string>& text) -> Result<bool> {
    text = std::move(content);
    return true;
  });
  if (!written)
    log().warn("save_playlist_to_file: no se reescribe {}: {}", debug_quoted(path.string()), written.error());
  return written;
}

}  // namespace ov
