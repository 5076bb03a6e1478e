#include "common/line_file_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

constexpr guint kRetryMs = 1000;
// Each round is one small file's read; edits landing faster than that for so long are the caller's to wait out.
constexpr int kReadRounds = 20;
// How many landed edits `apply_since` remembers: a read that waited for a slow disk a while longer than that many
// edits took is read again.
constexpr std::size_t kRecentEdits = 256;
// The reserved room's head: its version, the file being written, what the write does to it, and how many of the
// kept edits the write carries.
constexpr int kHeadFields = 4;

std::uint64_t text_hash(const std::optional<std::string>& text) {
  // No file is told apart from an empty one.
  return text ? content_hash(*text) : content_hash(std::string_view("\0none", 5));
}

std::string hash_field(std::uint64_t hash) { return std::to_string(hash); }

// The lines of a text as they stand, bytes and all (a last line without its line feed is a line).
std::vector<std::string_view> text_lines(const std::optional<std::string>& text) {
  std::vector<std::string_view> lines;
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return lines;
}

// What a write does to a file, as its own effect: the lines it takes out and puts in at one place, with the line
// above that place (none: the top) and the line below it (none: the end). A restart looks for that in the file as
// it then stands, whatever other writers changed elsewhere.
struct Effect {
  std::optional<std::string> above;
  std::optional<std::string> below;
  std::vector<std::string> removed;
  std::vector<std::string> inserted;
};

void put_lines(std::string& out, const std::vector<std::string>& lines) {
  put_field(out, std::to_string(lines.size()));
  for (const auto& l : lines) put_field(out, l);
}

void put_optional(std::string& out, const std::optional<std::string>& line) {
  put_field(out, line ? "1" : "");
  put_field(out, line.value_or(std::string()));
}

std::string effect_of(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  const auto b = text_lines(before);
  const auto a = text_lines(after);
  std::size_t head = 0;
  while (head < b.size() && head < a.size() && b[head] == a[head]) ++head;
  std::size_t tail = 0;
  while (tail < b.size() - head && tail < a.size() - head && b[b.size() - 1 - tail] == a[a.size() - 1 - tail]) ++tail;
  Effect e;
  if (head > 0) e.above = std::string(b[head - 1]);
  if (tail > 0) e.below = std::string(b[b.size() - tail]);
  for (std::size_t i = head; i < b.size() - tail; ++i) e.removed.emplace_back(b[i]);
  for (std::size_t i = head; i < a.size() - tail; ++i) e.inserted.emplace_back(a[i]);
  std::string out;
  put_optional(out, e.above);
  put_optional(out, e.below);
  put_lines(out, e.removed);
  put_lines(out, e.inserted);
  return out;
}

std::optional<std::vector<std::string>> take_lines(std::string_view& in) {
  const auto count = take_field(in);
  std::size_t n = 0;
  if (!count || std::from_chars(count->data(), count->data() + count->size(), n).ec != std::errc() || n > in.size())
    return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    const auto line = take_field(in);
    if (!line) return std::nullopt;
    lines.emplace_back(*line);
  }
  return lines;
}

std::optional<std::optional<std::string>> take_optional(std::string_view& in) {
  const auto has = take_field(in);
  const auto line = take_field(in);
  if (!has || !line) return std::nullopt;
  return has->empty() ? std::optional<std::string>() : std::optional<std::string>(std::string(*line));
}

std::optional<Effect> effect_from(std::string_view in) {
  Effect e;
  const auto above = take_optional(in);
  const auto below = take_optional(in);
  auto removed = take_lines(in);
  auto inserted = take_lines(in);
  if (!above || !below || !removed || !inserted || !in.empty()) return std::nullopt;
  e.above = *above;
  e.below = *below;
  e.removed = std::move(*removed);
  e.inserted = std::move(*inserted);
  return e;
}

// Whether `lines` hold `middle` with `above` right before it (none: at the top) and `below` right after it (none:
// anything may follow, as other writers append).
bool holds(const std::vector<std::string_view>& lines, const std::optional<std::string>& above,
           const std::vector<std::string>& middle, const std::optional<std::string>& below) {
  const std::size_t need = (above ? 1 : 0) + middle.size() + (below ? 1 : 0);
  for (std::size_t i = 0; i + need <= lines.size(); ++i) {
    if (!above && i > 0) break;
    std::size_t j = i;
    if (above && lines[j++] != *above) continue;
    bool same = true;
    for (const auto& m : middle) {
      if (lines[j++] != m) {
        same = false;
        break;
      }
    }
    if (same && (!below || lines[j] == *below)) return true;
  }
  return false;
}

enum class Landed { Yes, No, Unsure };

// Whether a write whose effect is `effect` is in `text`: its inserted lines at their place, its removed lines gone
// from theirs.
Landed effect_landed(const Effect& e, const std::optional<std::string>& text) {
  const auto lines = text_lines(text);
  const bool inserts = !e.inserted.empty();
  if (!inserts && e.removed.empty()) return Landed::Yes;
  if (inserts && holds(lines, e.above, e.inserted, e.below)) return Landed::Yes;
  const bool before_there = holds(lines, e.above, e.removed, e.below);
  // A removal alone: its lines still between their neighbours, or gone (by this write or another's: taking another
  // copy out would take the wrong line).
  if (!inserts) return before_there ? Landed::No : Landed::Yes;
  return before_there ? Landed::No : Landed::Unsure;
}

}  // namespace

LineFileEdits::LineFileEdits(Words words, GMainContext* (*retry_context)())
    : words_(std::move(words)), retry_context_(retry_context) {}

void LineFileEdits::post(const fs::path& file, LineFileEdit edit, std::string area,
                         std::function<void(bool changed)> landed, std::string record) {
  bool post_drain = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++posted_;
    waiting_.push_back(
        {id, file.lexically_normal(), std::move(edit), std::move(area), std::move(landed), std::move(record)});
    post_drain = !std::exchange(drain_posted_, true);
  }
  // One drain at a time keeps each file's order; one that waits for its retry takes this edit too.
  if (post_drain) post_file_edit([this] { drain(); });
}

void LineFileEdits::retry_later() {
  GSource* source = g_timeout_source_new(kRetryMs);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LineFileEdits*>(data);
        bool post_drain = false;
        {
          std::lock_guard lock(self->mutex_);
          self->retry_set_ = false;
          post_drain = !std::exchange(self->drain_posted_, true);
        }
        if (post_drain) post_file_edit([self] { self->drain(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, retry_context_());
  g_source_unref(source);
}

std::optional<std::vector<LineFileEdits::Waiting>> LineFileEdits::next_batch(const std::vector<fs::path>& refused_now) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
    return std::find(refused_now.begin(), refused_now.end(), w.file) == refused_now.end();
  });
  if (it == waiting_.end()) {
    if (!waiting_.empty() && !std::exchange(retry_set_, true)) retry_later();
    return std::nullopt;
  }
  std::vector<Waiting> batch{*it};
  // Those the disk refused too, once it takes them again: on a slow disk, one at a time, they never caught up
  // with a player that adds one at each start. The reserved room says how many of them the write carries.
  for (auto later = std::next(it); later != waiting_.end(); ++later) {
    if (later->file == it->file) batch.push_back(*later);
  }
  return batch;
}

Status LineFileEdits::write_batch(const std::vector<Waiting>& batch, std::vector<bool>& changed) {
  const auto recorded = static_cast<std::size_t>(
      std::count_if(batch.begin(), batch.end(), [](const Waiting& w) { return !w.record.empty(); }));
  const Waiting& next = batch.front();
  changed.assign(batch.size(), false);
  const auto apply_batch = [&](std::optional<std::string>& text) {
    bool any = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      changed[i] = batch[i].edit(text);
      any = any || changed[i];
    }
    return any;
  };

  std::error_code ec;
  std::optional<std::string> none;
  // Taking lines out of a file that is not there is nothing to do (its folder may not exist either).
  if (!fs::exists(next.file, ec) && !ec && !apply_batch(none)) return {};
  return edit_shared_file(next.file, [&](std::optional<std::string>& text) -> Result<bool> {
    std::optional<std::string> before = text;
    const bool any = apply_batch(text);
    std::optional<std::string> after = any ? text : before;
    std::string content;
    {
      std::lock_guard lock(mutex_);
      FileState& state = files_[next.file];
      if (room_ && state.refused && recorded > 0)
        content = room_content(&next.file, effect_of(before, after), recorded);
      state.writing = Writing{next.id, batch.back().id, std::move(before), std::move(after)};
    }
    // A kept edit about to land: the room says which text it makes, so a kill right after the write does not
    // make the next start edit the file twice.
    if (!content.empty()) keep(std::move(content));
    return any;
  });
}

void LineFileEdits::settle_batch(const std::vector<Waiting>& batch, const Status& done,
                                 std::vector<fs::path>& refused_now) {
  const Waiting& next = batch.front();
  bool said_waiting = false;
  bool said_landed = false;
  std::string content;
  {
    std::lock_guard lock(mutex_);
    FileState& state = files_[next.file];
    state.writing.reset();
    if (!done) {
      refused_now.push_back(next.file);
      said_waiting = !std::exchange(state.refused, true);
    } else {
      std::erase_if(waiting_, [&](const Waiting& w) {
        return std::any_of(batch.begin(), batch.end(), [&](const Waiting& b) { return b.id == w.id; });
      });
      for (const Waiting& b : batch) {
        recent_.push_back({b.id, b.file, b.edit, {}, {}, {}});
        if (recent_.size() > kRecentEdits) {
          forgotten_ = std::max(forgotten_, recent_.front().id);
          recent_.pop_front();
        }
      }
      ++landings_;
      const bool file_left =
          std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.file == next.file; });
      if (!file_left) {
        said_landed = state.refused;
        files_.erase(next.file);
      }
      if (waiting_.empty()) landed_.notify_all();
    }
    if (room_) content = room_content(nullptr, {}, 0);
  }
  if (!content.empty()) keep(std::move(content));
  const std::string file = line_text::debug_quoted(next.file.string());
  if (said_waiting) {
    log().warn("{}: no se edita {}: {}; los cambios {} esperan y se reintentan", next.area, file, done.error(),
               words_.of_what);
  }
  if (said_landed) log().warn("{}: los cambios que esperaban ya están en {}", words_.owner, file);
}

void LineFileEdits::drain() {
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
  }
  // Files whose front edit the disk refused in this round: their later edits wait behind it.
  std::vector<fs::path> refused_now;
  for (;;) {
    // The front edit of the first file not refused in this round and, while that file's disk takes them, every
    // later edit of it: one lock, one read and one write for all of them. On a slow disk (a lock, a read and a
    // rename taking seconds each) edits landing one at a time fell further behind with every start.
    const auto batch = next_batch(refused_now);
    if (!batch) return;
    std::vector<bool> changed;
    const Status done = write_batch(*batch, changed);
    settle_batch(*batch, done, refused_now);
    if (!done) continue;
    for (std::size_t i = 0; i < batch->size(); ++i) {
      if ((*batch)[i].landed) (*batch)[i].landed(changed[i]);
    }
  }
}

std::string LineFileEdits::room_content(const fs::path* writing_file, const std::string& effect, std::size_t written) {
  std::string out;
  put_field(out, "3");
  put_field(out, writing_file != nullptr ? writing_file->native() : std::string());
  put_field(out, effect);
  put_field(out, std::to_string(written));
  for (const Waiting& w : waiting_) {
    const auto state = files_.find(w.file);
    if (w.record.empty() || state == files_.end() || !state->second.refused) continue;
    put_field(out, w.file.native());
    put_field(out, w.record);
  }
  return out;
}

void LineFileEdits::keep(std::string content) {
  if (content == kept_) return;
  Status stored = room_->store(content);
  if (!stored) {
    // More waits than the room holds: the oldest edits of each file are kept, the newest go with the process.
    std::string_view rest = content;
    std::string head;
    for (int i = 0; i < kHeadFields; ++i) put_field(head, *take_field(rest));
    std::string fitting = head;
    while (!rest.empty()) {
      std::string pair;
      const auto file = take_field(rest);
      const auto record = take_field(rest);
      if (!file || !record) break;
      put_field(pair, *file);
      put_field(pair, *record);
      if (fitting.size() + pair.size() > room_->capacity()) break;
      fitting += pair;
    }
    if (!room_full_said_) {
      log().error("{}: los cambios {} que esperan no caben todos en {}: {}", words_.owner, words_.of_what,
                  line_text::debug_quoted(fs::path(room_path_).string()), stored.error());
      room_full_said_ = true;
    }
    content = std::move(fitting);
    stored = room_->store(content);
  } else {
    room_full_said_ = false;
  }
  if (stored) kept_ = std::move(content);
}

namespace {

// The (file, record) pairs a room's content holds, as far as they read.
std::vector<std::pair<std::string, std::string>> room_records(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto version = take_field(content);
  if (!version) return out;
  const int head = *version == "3" ? kHeadFields - 1 : *version == "2" ? 4 : 3;
  for (int i = 0; i < head; ++i) {
    if (!take_field(content)) return out;
  }
  while (!content.empty()) {
    const auto file = take_field(content);
    const auto record = take_field(content);
    if (!file || !record) break;
    out.emplace_back(*file, *record);
  }
  return out;
}

}  // namespace

void LineFileEdits::say_torn(const fs::path& room, const std::string& content,
                             const std::vector<ReservedRoom::Torn>& torn) {
  const auto whole = room_records(content);
  // Both copies may hold the same edit: said once.
  std::vector<std::pair<std::string, std::string>> said;
  for (const ReservedRoom::Torn& t : torn) {
    // A store a kill cut short cost only what it was storing; a newer copy that fails is damage.
    const auto say = [&](const std::string& text) {
      if (t.newest) {
        log().error("{}", text);
      } else {
        log().warn("{}", text);
      }
    };
    say(fmt::format("{}: una copia del lugar reservado {} no pasa su comprobación ({}); {}", words_.owner,
                    line_text::debug_quoted(room.string()), t.newest ? "la más nueva" : "un guardado cortado",
                    content.empty() ? "no queda ninguna entera" : "se sigue con la otra"));
    for (const auto& r : room_records(t.readable)) {
      if (std::find(whole.begin(), whole.end(), r) != whole.end()) continue;
      if (std::find(said.begin(), said.end(), r) != said.end()) continue;
      said.push_back(r);
      say(fmt::format("{}: un cambio {} que guardaba se pierde: {} {}", words_.owner, words_.of_what,
                      line_text::debug_quoted(r.first), line_text::debug_quoted(r.second)));
    }
  }
}

namespace {

// The reserved room's head: the file whose write was in flight when the last run ended (empty: none), how many of
// the kept edits (its first) that write carried, and what it did to the file. Version 3 keeps the write's effect;
// earlier versions the hashes of its text before and after.
struct RoomHead {
  bool known = false;
  std::optional<std::string_view> writing_file;
  std::size_t written = 1;
  std::optional<Effect> effect;
  std::optional<std::string_view> before;
  std::optional<std::string_view> after;
};

// Reads the head off the front of `rest`, which is left at the first kept record.
RoomHead read_room_head(std::string_view& rest) {
  RoomHead h;
  const auto version = take_field(rest);
  h.writing_file = take_field(rest);
  if (version && *version == "3") {
    const auto field = take_field(rest);
    const auto count = take_field(rest);
    h.known =
        field && count && std::from_chars(count->data(), count->data() + count->size(), h.written).ec == std::errc();
    if (h.known && h.written > 0) h.effect = effect_from(*field);
    h.known = h.known && (h.written == 0 || h.effect);
  } else if (version && (*version == "1" || *version == "2")) {
    h.before = take_field(rest);
    h.after = take_field(rest);
    h.known = h.before && h.after;
    if (h.known && *version == "2") {
      const auto count = take_field(rest);
      h.known = count && std::from_chars(count->data(), count->data() + count->size(), h.written).ec == std::errc();
    }
  }
  return h;
}

// Whether the write the head tells of is in `path`'s text as it now stands.
Landed head_landed(const RoomHead& h, const fs::path& path) {
  std::optional<std::string> text;
  if (auto read = read_binary_file(path)) text = std::move(*read);
  if (h.effect) return effect_landed(*h.effect, text);
  const std::string now = hash_field(text_hash(text));
  return *h.before != *h.after && now == *h.after ? Landed::Yes : now == *h.before ? Landed::No : Landed::Unsure;
}

// An edit the room kept, to be put back in front.
struct KeptEdit {
  fs::path file;  // lexically normal
  LineFileEdit edit;
  std::string record;
};

// The kept edits that follow the head (`rest`), each rebuilt from its record, but for those the write in flight
// carried and that are in their file, or may be.
std::vector<KeptEdit> kept_edits(RoomHead head, std::string_view rest, const LineFileEdits::Rebuild& rebuild,
                                 const LineFileEdits::Words& words) {
  std::vector<KeptEdit> kept;
  if (!head.known || !head.writing_file) return kept;
  const fs::path writing_file(std::string(*head.writing_file));
  // Whether the edits that were being written when the last run ended are already in their file: then they are not
  // made again; where the file no longer tells, they are not made either, and said. Looked at once, at the first.
  std::optional<Landed> landed_before;
  while (!rest.empty()) {
    const auto file = take_field(rest);
    const auto record = take_field(rest);
    if (!file || !record) break;
    const fs::path path = fs::path(std::string(*file)).lexically_normal();
    if (head.written > 0 && !head.writing_file->empty() && path == writing_file) {
      --head.written;
      if (!landed_before) landed_before = head_landed(head, path);
      if (*landed_before == Landed::Yes) continue;
      if (*landed_before == Landed::Unsure) {
        log().error(
            "{}: un cambio guardado de {} se escribía al acabar la ejecución anterior y el archivo ya no dice si "
            "llegó; no se hace otra vez: {}",
            words.owner, line_text::debug_quoted(path.string()), line_text::debug_quoted(*record));
        continue;
      }
    }
    auto edit = rebuild(*record);
    if (!edit) {
      log().error("{}: un cambio guardado de {} no se entiende y se deja: {}", words.owner,
                  line_text::debug_quoted(path.string()), line_text::debug_quoted(*record));
      continue;
    }
    kept.push_back({path, std::move(*edit), std::string(*record)});
  }
  return kept;
}

}  // namespace

void LineFileEdits::keep_in(const fs::path& room, std::size_t capacity, const Rebuild& rebuild) {
  room_path_ = room;
  auto opened = ReservedRoom::open(room, capacity);
  if (!opened) {
    log().error("{}: sin lugar reservado para los cambios {} que el disco rechace: {}", words_.owner, words_.of_what,
                opened.error());
    return;
  }
  std::vector<ReservedRoom::Torn> torn;
  const std::string content = (*opened)->load(&torn);
  std::string_view rest = content;
  const RoomHead head = read_room_head(rest);
  if (!content.empty() && (!head.known || !head.writing_file)) {
    log().error("{}: el lugar reservado {} no se entiende; los cambios {} que guardaba se pierden", words_.owner,
                line_text::debug_quoted(room.string()), words_.of_what);
  }
  say_torn(room, content, torn);
  std::vector<KeptEdit> kept = kept_edits(head, rest, rebuild, words_);
  bool post_drain = false;
  {
    std::lock_guard lock(mutex_);
    room_ = std::move(*opened);
    kept_ = content;
    // Older than anything posted in this run.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      files_[it->file].refused = true;
      waiting_.push_front({0, std::move(it->file), std::move(it->edit), words_.owner, {}, std::move(it->record)});
    }
    for (Waiting& w : waiting_) {
      if (w.id == 0) w.id = ++posted_;
    }
    if (!kept.empty()) post_drain = !std::exchange(drain_posted_, true);
  }
  if (!kept.empty()) {
    log().warn("{}: {} cambios {} que esperaban al disco en la ejecución anterior se aplican primero", words_.owner,
               kept.size(), words_.of_what);
  }
  if (post_drain) post_file_edit([this] { drain(); });
}

std::optional<std::string> LineFileEdits::apply_waiting(const fs::path& file, std::optional<std::string> text,
                                                        bool& settled) {
  settled = true;
  const auto state = files_.find(file);
  const Writing* writing = state != files_.end() && state->second.writing ? &*state->second.writing : nullptr;
  // The edits being written (the front ones of the file, ids `first`..`last`): the text read is either the one
  // they were made on or the one they make. Another text is a third program's edit right after they landed: the
  // next round sees them landed.
  bool written_in_text = false;
  if (writing != nullptr && text != writing->before) {
    if (text != writing->after) {
      settled = false;
      return text;
    }
    written_in_text = true;
  }
  for (const Waiting& w : waiting_) {
    if (w.file != file) continue;
    if (written_in_text && w.id >= writing->first && w.id <= writing->last) continue;
    (void)w.edit(text);
  }
  return text;
}

std::optional<LineFileEdits::Read> LineFileEdits::read(const fs::path& file) {
  return read(file, [&file] { return read_text_file(file); });
}

std::optional<LineFileEdits::Read> LineFileEdits::read(const fs::path& file,
                                                       const std::function<Result<std::string>()>& read_text) {
  const fs::path normal = file.lexically_normal();
  for (int round = 0; round < kReadRounds; ++round) {
    std::uint64_t landings_before = 0;
    {
      std::lock_guard lock(mutex_);
      landings_before = landings_;
    }
    Result<std::string> text = read_text();
    std::lock_guard lock(mutex_);
    // An edit landed while the file was read: the text may hold it though it no longer waits.
    if (landings_ != landings_before) continue;
    if (!text) return Read{std::move(text), posted_};
    bool settled = true;
    std::optional<std::string> edited = apply_waiting(normal, std::move(*text), settled);
    if (!settled) continue;
    return Read{edited.value_or(std::string()), posted_};
  }
  return std::nullopt;
}

std::optional<std::string> LineFileEdits::apply_since(const fs::path& file, std::optional<std::string> text,
                                                      std::uint64_t since) {
  const fs::path normal = file.lexically_normal();
  std::vector<const Waiting*> after;
  std::lock_guard lock(mutex_);
  if (forgotten_ > since) return std::nullopt;
  for (const auto* edits : {&recent_, &waiting_}) {
    for (const Waiting& w : *edits) {
      if (w.id > since && w.file == normal) after.push_back(&w);
    }
  }
  // Each file's edits land in the order they were posted: by id, the landed ones come before those still waiting.
  std::sort(after.begin(), after.end(), [](const Waiting* a, const Waiting* b) { return a->id < b->id; });
  for (const Waiting* w : after) (void)w->edit(text);
  return text.value_or(std::string());
}

std::uint64_t LineFileEdits::posted() {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::size_t LineFileEdits::waiting() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), [this](const Waiting& w) {
    const auto state = files_.find(w.file);
    return state != files_.end() && state->second.refused;
  }));
}

bool LineFileEdits::wait_until_landed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return landed_.wait_for(lock, limit, [this] { return waiting_.empty(); });
}

}  // namespace ov
