/*
 * Plays short audio over the music, either counted out track by track or on a button press.
 * `should_play_auto_pisador` checks the settings and advances the counter kept in the shared
 * state; `play_auto_pisador` notes the item on air, waits and asks for a sweeper tied to that
 * item. The button goes from `on_pisador_clicked` through `play_pisador` and
 * `play_pisador_from_dir`, tied to no item. Both routes end in `play_sweeper`, which lists the
 * folder on a worker, picks one file at random and hands it to the one-shot pipeline as an
 * overlay.
 */
#include "estudio/automation/pisador.hpp"

#include <cstdint>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/path_helpers.hpp"
#include "ovpautaje/settings.hpp"
#include "ovpautaje/storage_parrilla.hpp"

namespace ov {
namespace {

std::string_view cut_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool pisador_folder_excluded(std::string_view track_folder, std::string_view excluded) {
  const auto f = cut_trailing_slashes(excluded);
  const auto t = cut_trailing_slashes(track_folder);
  if (t == f) return true;
  // The character after the prefix must be a "/", so "/m/jazz" covers "/m/jazz/live" but not
  // "/m/jazzy", where that character is "y". An entry of just "/" is cut to nothing and so covers
  // every absolute folder.
  return t.size() > f.size() && t.starts_with(f) && t[f.size()] == '/';
}

bool should_play_auto_pisador(AppState& state, std::string_view path) {
  const OndivoConfig& cfg = *state.settings.file;
  if (!cfg.pisador_on || cfg.pisador_dir.empty()) return false;
  const std::filesystem::path p{std::string(path)};
  const std::string folder = p.has_parent_path() ? to_valid_utf8(p.parent_path().string()) : std::string();
  // Excluded tracks return before the counter moves: they neither earn a sweeper nor bring the
  // next one closer.
  for (const auto& f : cfg.pisador_excl) {
    if (pisador_folder_excluded(folder, f)) {
      log().info("Pisador: omitido — carpeta excluida: {}", folder);
      return false;
    }
  }
  ++state.sequencer.pisador_count;
  // With `pisador_every` at 3, two counted tracks return false, and the third returns true and
  // restarts the count. `>=` rather than `==` also catches a count already past a limit that was
  // lowered meanwhile.
  if (state.sequencer.pisador_count >= cfg.pisador_every) {
    state.sequencer.pisador_count = 0;
    return true;
  }
  return false;
}

std::string pisador_dir_hora_actual() {
  // Weekday and hour come from one clock reading, so they belong to the same moment even around
  // midnight.
  const CivilTime now = civil_now();
  auto dir =
      storage_parrilla::leer_pisador_dir(static_cast<std::uint8_t>(now.weekday), static_cast<std::uint8_t>(now.hour));
  if (!dir) return {};
  return *dir;
}

namespace {

// One random sweeper of `folder`, laid over `over_air_item` (0: over whatever airs).
Task play_sweeper(std::string folder, SharedAppState state, std::uint64_t over_air_item);

}  // namespace

Task play_auto_pisador(std::string folder, SharedAppState state) {
  // It belongs to the song that airs now: one that has left the air by the time the sweeper is due (a break began,
  // or the next song) does not get it over what follows.
  const std::uint64_t due_over = state->lock()->sequencer.air_item;
  co_await sleep_ms(800);
  co_await play_sweeper(std::move(folder), std::move(state), due_over);
}

namespace {

struct SweeperFolder {
  std::vector<std::filesystem::path> files;
  std::string error;  // said when nothing can be picked
};

// thread: any but the air's (it lists the folder).
SweeperFolder list_sweepers(const std::string& folder) {
  SweeperFolder out;
  std::error_code ec;
  (void)std::filesystem::status(folder, ec);
  // A missing path shows up in `ec`. A path that exists but is not a folder passes here and fails
  // when the iterator below opens it.
  if (ec) {
    out.error = "Pisador: directorio no existe: " + debug_quoted(folder);
    return out;
  }
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    out.error = "Pisador: error leyendo directorio " + debug_quoted(folder) + ": " + ec.message();
    return out;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing but keeps the files already found, so a sweeper can still
    // be picked from them.
    if (ec) break;
    if (is_sweeper_audio_file(it->path())) out.files.push_back(it->path());
  }
  if (out.files.empty()) out.error = "Pisador: no hay audios en " + debug_quoted(folder);
  return out;
}

Task play_sweeper(std::string folder, SharedAppState state, std::uint64_t over_air_item) {
  // Listed off the air's thread: a slow folder delays the sweeper, never what airs meanwhile. Named, not a temporary
  // inside the co_await (GCC 12).
  auto listing = off_loop([folder] { return list_sweepers(folder); });
  const SweeperFolder found = co_await listing;
  // `list_sweepers` fills `error` on each path that leaves `files` empty, so the log line has its
  // reason.
  if (found.files.empty()) {
    log().error("{}", found.error);
    co_return;
  }
  const auto& files = found.files;
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Both ends of the distribution are included, hence `size() - 1`; the empty check above keeps
  // that from wrapping round.
  const auto& pick = files[std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(rng)];
  log().info("Pisador: '{}'", to_valid_utf8(pick.filename().string()));
  // The address is built from the path's own bytes, as the file must be found by them; only the
  // texts for the log and the title are made valid UTF-8.
  OneShotItem item{path_to_uri(pick.string()),
                   "🎯 " + to_valid_utf8(pick.stem().string()),
                   1.0,
                   0,
                   false,
                   StreamVoice::Break,
                   nullptr,
                   {}};
  item.overlay = true;
  item.over_air_item = over_air_item;
  auto out = std::make_shared<OneShotResult>();
  co_await play_one_shot(state, std::move(item), current_stop_token(state), out);
}

}  // namespace

Task play_pisador_from_dir(std::string folder, SharedAppState state) {
  co_await play_sweeper(std::move(folder), std::move(state), 0);
}

Task play_pisador(SharedAppState state) {
  // The shared pointer keeps this settings object alive after the lock is released. `pisador_on`
  // is not consulted, so the button works with automatic sweepers off.
  const std::shared_ptr<const OndivoConfig> cfg = state->lock()->settings.file;
  if (cfg->pisador_dir.empty()) {
    log().error("Pisador: carpeta no configurada en ovtv.config");
    co_return;
  }
  co_await play_pisador_from_dir(cfg->pisador_dir, std::move(state));
}

void on_pisador_clicked(const std::filesystem::path& /*home*/, const SharedAppState& state) {
  spawn(play_pisador(state), air_context());
}

}  // namespace ov
