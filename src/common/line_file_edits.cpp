#include "common/line_file_edits.hpp"

#include <algorithm>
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

}  // namespace

LineFileEdits::LineFileEdits(Words words, GMainContext* (*retry_context)())
    : words_(std::move(words)), retry_context_(retry_context) {}

void LineFileEdits::post(const fs::path& file, LineFileEdit edit, std::string area,
                         std::function<void(bool changed)> landed) {
  bool post_drain = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++posted_;
    waiting_.push_back({id, file.lexically_normal(), std::move(edit), std::move(area), std::move(landed)});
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

void LineFileEdits::drain() {
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
  }
  // Files whose front edit the disk refused in this round: their later edits wait behind it.
  std::vector<fs::path> refused_now;
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
        return std::find(refused_now.begin(), refused_now.end(), w.file) == refused_now.end();
      });
      if (it == waiting_.end()) {
        if (!waiting_.empty() && !std::exchange(retry_set_, true)) retry_later();
        return;
      }
      next = *it;
    }

    bool changed = false;
    Status done;
    std::error_code ec;
    std::optional<std::string> none;
    if (!fs::exists(next.file, ec) && !ec && !next.edit(none)) {
      // Taking lines out of a file that is not there is nothing to do (its folder may not exist either).
    } else {
      done = edit_shared_file(next.file, [&](std::optional<std::string>& text) -> Result<bool> {
        std::optional<std::string> before = text;
        changed = next.edit(text);
        std::optional<std::string> after = changed ? text : before;
        std::lock_guard lock(mutex_);
        files_[next.file].writing = Writing{next.id, std::move(before), std::move(after)};
        return changed;
      });
    }

    bool said_waiting = false;
    bool said_landed = false;
    {
      std::lock_guard lock(mutex_);
      FileState& state = files_[next.file];
      state.writing.reset();
      if (!done) {
        refused_now.push_back(next.file);
        said_waiting = !std::exchange(state.refused, true);
      } else {
        std::erase_if(waiting_, [&](const Waiting& w) { return w.id == next.id; });
        ++landings_;
        const bool file_left =
            std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.file == next.file; });
        if (!file_left) {
          said_landed = state.refused;
          files_.erase(next.file);
        }
        if (waiting_.empty()) landed_.notify_all();
      }
    }
    const std::string file = line_text::debug_quoted(next.file.string());
    if (said_waiting) {
      log().warn("{}: no se edita {}: {}; los cambios {} esperan y se reintentan", next.area, file, done.error(),
                 words_.of_what);
    }
    if (said_landed) log().warn("{}: los cambios que esperaban ya están en {}", words_.owner, file);
    if (done && next.landed) next.landed(changed);
  }
}

std::optional<std::string> LineFileEdits::apply_waiting(const fs::path& file, std::optional<std::string> text,
                                                        bool& settled) {
  settled = true;
  const auto state = files_.find(file);
  const Writing* writing = state != files_.end() && state->second.writing ? &*state->second.writing : nullptr;
  for (const Waiting& w : waiting_) {
    if (w.file != file) continue;
    // Being written, so the front edit of its file: the text read is either the one it was made on or the one it
    // makes. Another text is a third program's edit right after it landed: the next round sees it landed.
    if (writing != nullptr && writing->id == w.id && text != writing->before) {
      if (text == writing->after) continue;
      settled = false;
      return text;
    }
    (void)w.edit(text);
  }
  return text;
}

std::optional<LineFileEdits::Read> LineFileEdits::read(const fs::path& file) {
  const fs::path normal = file.lexically_normal();
  for (int round = 0; round < kReadRounds; ++round) {
    std::uint64_t landings_before = 0;
    {
      std::lock_guard lock(mutex_);
      landings_before = landings_;
    }
    Result<std::string> text = read_text_file(file);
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
