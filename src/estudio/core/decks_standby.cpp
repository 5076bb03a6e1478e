// The entry that comes next, prepared ahead: built and prerolled at no level for the free deck while the song on air
// plays, so that the start that comes for it (the operator's Next, a row, or the song's own end) only sets it playing.
// Built here for a start that could not take one prepared, too: the look on disk and the build are the same steps.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/deck_video.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/decks_parts.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"

namespace ov {
namespace {

// A local path that is not a regular file (a FIFO, a device, a folder) would block or fail in the
// source's open(); `stat` answers at once and never opens it. thread: any but the air's.
std::optional<std::string> refuse_local_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("no se encuentra (") + std::strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return std::string("no es un archivo normal");
  return std::nullopt;
}

// Whether the standby was prepared for `path` on `deck` at the settings now in force. Called locked.
bool standby_is_for(const StandbyEntry& sb, const AppState& st, const std::string& path, ActiveDeck deck) {
  return sb.entry_path == path && sb.deck == deck && sb.volume == st.settings.volume &&
         sb.crossfade_secs == st.settings.crossfade_secs;
}

bool standby_current(const SharedAppState& state, std::uint64_t serial) {
  auto st = state->lock();
  return st->decks.standby && st->decks.standby->serial == serial;
}

// Whether what comes next can be prepared ahead: a file or a folder's pick, not the time nor a stream (they run off
// the decks, or connect on their own).
bool preparable(const std::string& path) {
  if (entry_is_folder(path)) return true;
  if (path.empty() || is_hora_marker(path)) return false;
  const std::string uri = path_to_uri(path);
  return !uri.empty() && uri != "file://" && !entry_is_stream(uri);
}

// Called locked: the deck on air plays an item that a new start would fade in under (`choose_entrance`'s test), the
// only start that takes what was prepared; what follows an item that plays to its end is built by its own start.
bool crossfades_out_on_air(const AppState& st) {
  const DeckRecord& on_air = st.decks.at(st.decks.active);
  if (!on_air.pipeline || pipeline_ended(on_air.pipeline.get()) || on_air.bus.ended) return false;
  const auto length = item_length_secs(on_air.pipeline.get());
  return !length || track_exit_rule(length, st.settings.crossfade_secs) == TrackExit::CrossfadeOut;
}

Task prepare_standby(SharedAppState state, Track entry, ActiveDeck deck, double volume, double crossfade_secs,
                     std::uint64_t serial, FolderPick pick_folder) {
  EntryLook look;
  if (entry_needs_look(entry)) {
    // Named, not a temporary inside the co_await (GCC 12).
    auto looking = off_loop([entry, pick_folder] { return look_at_entry(entry, pick_folder); });
    look = co_await looking;
    if (!standby_current(state, serial)) co_return;
  }
  std::optional<LoadedEntry> loaded = build_entry_ahead(entry, deck, look);
  if (!loaded) {
    auto st = state->lock();
    if (st->decks.standby && st->decks.standby->serial == serial) st->decks.standby->failed = true;
    co_return;
  }
  auto level = std::make_shared<ShortItemLevel>();
  level->crossfade_secs = crossfade_secs;
  level->full_volume = volume;
  auto result = std::make_shared<Status>();
  // Prerolled as a start that fades it in would: at no level, or at its own when it is too short to be faded in.
  std::shared_ptr<ShortItemLevel> level_for_start = level;
  co_await start_pipeline_off_loop(loaded->pipeline, 0.0, kPrerollLimit, result, /*play=*/false,
                                   std::move(level_for_start));
  SharedElement stale;
  {
    auto st = state->lock();
    auto& sb = st->decks.standby;
    const bool current = sb && sb->serial == serial;
    if (!*result) {
      // Released by the start already; its own start tries it again and says why it cannot play.
      if (current) sb->failed = true;
      co_return;
    }
    if (current) {
      sb->pipeline = loaded->pipeline;
      sb->played_path = loaded->path;
      sb->level = level;
      sb->ready = true;
    } else {
      stale = loaded->pipeline;
    }
  }
  if (stale) shutdown_pipeline(std::move(stale));
}

}  // namespace

bool entry_is_stream(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

bool entry_is_folder(std::string_view path) { return path.size() > 2 && path.ends_with("/*"); }

bool entry_needs_look(const Track& entry) {
  if (entry_is_folder(entry.path)) return true;
  const std::string uri = path_to_uri(entry.path);
  return !uri.empty() && uri != "file://" && !entry_is_stream(uri) && !opened_ahead_as_file(entry.path);
}

EntryLook look_at_entry(const Track& entry, const FolderPick& pick_from) {
  EntryLook out;
  std::string path = entry.path;
  if (entry_is_folder(entry.path)) {
    out.pick = pick_from ? pick_from(entry.path.substr(0, entry.path.size() - 2)) : std::nullopt;
    if (!out.pick) return out;
    path = *out.pick;
  }
  const std::string uri = path_to_uri(path);
  if (!uri.empty() && uri != "file://" && !entry_is_stream(uri) && !opened_ahead_as_file(path)) {
    out.refused = refuse_local_path(path);
  }
  return out;
}

std::optional<LoadedEntry> build_entry_from(const Track& entry, ActiveDeck deck, std::size_t index, double volume,
                                            const EntryLook& look) {
  LoadedEntry out{nullptr, entry.path, entry.title};
  if (entry_is_folder(entry.path)) {
    const std::string folder = entry.path.substr(0, entry.path.size() - 2);
    if (!look.pick) {
      log().warn("Deck {}: carpeta sin audio '{}' en playlist[{}], saltando", deck_letter(deck), folder, index);
      return std::nullopt;
    }
    out.path = *look.pick;
    out.title = std::filesystem::path(*look.pick).stem().string();
  }
  const std::string uri = path_to_uri(out.path);
  if (uri.empty() || uri == "file://") {
    log().warn("Deck {}: ruta vacía en playlist[{}], saltando", deck_letter(deck), index);
    return std::nullopt;
  }
  if (look.refused) {
    log().warn("Deck {}: '{}' {}, saltando", deck_letter(deck), out.path, *look.refused);
    return std::nullopt;
  }
  log().info("Deck {}: cargando '{}' desde {}", deck_letter(deck), out.title, uri);
  auto built = build_deck_pipeline(uri, volume, deck);
  if (!built) {
    log().error("Deck {}: error al crear pipeline: {}", deck_letter(deck), built.error());
    return std::nullopt;
  }
  out.pipeline = share_element(std::move(*built));
  if (!entry_is_stream(uri)) note_length_file(out.pipeline.get(), out.path);
  log().info("Deck {}: pipeline creado OK", deck_letter(deck));
  return out;
}

std::optional<LoadedEntry> build_entry_ahead(const Track& entry, ActiveDeck deck, const EntryLook& look) {
  if (look.refused || (entry_is_folder(entry.path) && !look.pick)) return std::nullopt;
  LoadedEntry out{nullptr, look.pick.value_or(entry.path),
                  look.pick ? std::filesystem::path(*look.pick).stem().string() : entry.title};
  const std::string uri = path_to_uri(out.path);
  if (uri.empty() || uri == "file://" || entry_is_stream(uri)) return std::nullopt;
  log().info("Deck {}: preparando lo siguiente, '{}' desde {}", deck_letter(deck), out.title, uri);
  auto built = build_deck_pipeline(uri, 0.0, deck);
  if (!built) return std::nullopt;
  out.pipeline = share_element(std::move(*built));
  note_length_file(out.pipeline.get(), out.path);
  return out;
}

std::optional<StandbyEntry> take_standby(AppState& st, const Track& entry, ActiveDeck deck) {
  auto& sb = st.decks.standby;
  if (!sb || !sb->ready || !standby_is_for(*sb, st, entry.path, deck)) return std::nullopt;
  return std::exchange(sb, std::nullopt);
}

bool standby_on_its_way(const AppState& st, const Track& entry, ActiveDeck deck) {
  const auto& sb = st.decks.standby;
  return sb && !sb->ready && !sb->failed && standby_is_for(*sb, st, entry.path, deck);
}

void keep_next_prerolled(const SharedAppState& state, FolderPick pick_folder) {
  Track entry;
  SharedElement stale;
  std::optional<Task> task;
  bool wanted = false;
  {
    auto st = state->lock();
    // Until a start took its entry, what comes next is not known: the standby stays as it is.
    if (st->decks.track_starting) return;
    const auto& queue = st->sequencer.queue;
    if (!queue.empty() && crossfades_out_on_air(*st)) {
      entry = queue[st->sequencer.current_index % queue.size()];
      wanted = preparable(entry.path);
    }
    const ActiveDeck deck = other_deck(st->decks.active);
    // A deck's picture goes to its widgets as its pipeline is built: while a picture still fades out on the free
    // deck, what comes next waits for it to leave.
    if (const SharedElement& there = st->decks.at(deck).pipeline; there && !plays_sound_only(there.get())) {
      wanted = false;
    }
    auto& sb = st->decks.standby;
    if (wanted && sb && standby_is_for(*sb, *st, entry.path, deck)) return;  // held, on its way, or not preparable
    if (sb) stale = std::move(sb->pipeline);
    sb.reset();
    if (wanted) {
      sb.emplace();
      sb->serial = ++st->decks.standby_serial;
      sb->entry_path = entry.path;
      sb->deck = deck;
      sb->volume = st->settings.volume;
      sb->crossfade_secs = st->settings.crossfade_secs;
      task = prepare_standby(state, std::move(entry), deck, sb->volume, sb->crossfade_secs, sb->serial,
                             std::move(pick_folder));
    }
  }
  if (stale) shutdown_pipeline(std::move(stale));
  if (task) spawn(std::move(*task), air_context());
}

StandbyEntry::~StandbyEntry() {
  if (pipeline) shutdown_pipeline(std::move(pipeline));
}

void release_standby(const SharedAppState& state) {
  SharedElement stale;
  {
    auto st = state->lock();
    if (!st->decks.standby) return;
    stale = std::move(st->decks.standby->pipeline);
    st->decks.standby.reset();
  }
  if (stale) shutdown_pipeline(std::move(stale));
}

}  // namespace ov
