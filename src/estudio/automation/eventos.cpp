#include "estudio/automation/eventos.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/decimal.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/report_log.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

std::string file_label(const std::string& path) {
  const auto stem = fs::path(path).stem().string();
  return !stem.empty() && is_valid_utf8(stem) ? stem : std::string("Audio");
}

// The file an event of a folder or a path plays; nothing when it is not found.
// thread: any but the air's (it lists folders and looks at files), as the next one.
std::optional<std::string> event_file(const Commercial& c) {
  std::error_code ec;
  if (fs::is_directory(c.path, ec)) return random_file_from_dir(c.path);
  if (fs::exists(c.path, ec)) return c.path;
  return std::nullopt;
}

// Whether the item would put something on air or change the queue.
bool event_acts(const Commercial& c) {
  if (c.url || is_playlist_item(c) || is_hora_marker(c.path)) return true;
  std::error_code ec;
  if (fs::is_directory(c.path, ec)) return random_file_from_dir(c.path).has_value();
  return fs::exists(c.path, ec);
}

// `picked`: the file already picked for an event of a folder (the one prepared while the song faded).
Task play_event_item(SharedAppState state, fs::path list, Commercial c, double volume, CancelToken stop,
                     std::optional<std::string> picked) {
  if (c.url) {
    remove_line_off_loop(list, c);
    const std::string shown = mask_url_credentials(*c.url);
    log().info("Stream emergente: {} ({}s)", shown, decimal_to_text(c.duration));
    // The start check and reconnection of break streams hold here too; a listed 0 gets their default time.
    OneShotItem item{*c.url, shown, volume, c.duration, true, StreamVoice::Break, nullptr, {}};
    auto out = std::make_shared<OneShotResult>();
    co_await play_one_shot(state, std::move(item), stop, out);
    co_return;
  }
  if (is_playlist_item(c)) {
    remove_line_off_loop(list, c);
    co_await apply_event_playlist(state, c.path, PlaylistMode::Replace);
    co_return;
  }
  if (is_hora_marker(c.path)) {
    remove_line_off_loop(list, c);
    co_await play_hora(state, stop);
    co_return;
  }
  std::optional<std::string> file = std::move(picked);
  if (!file) {
    // Named, not a temporary inside the co_await: GCC 12 frees such temporaries twice across the suspension.
    auto looking = off_loop([c] { return event_file(c); });
    file = co_await looking;
  }
  // The line leaves as its item starts, rewritten off the air thread (list reads leave it out meanwhile).
  remove_line_off_loop(list, c);
  if (!file) {
    log().warn("Evento emergente no encontrado: {}", c.path);
    co_return;
  }
  const double cap = c.duration > 0 ? c.duration + 0.3 : 0;
  OneShotItem item{path_to_uri(*file), file_label(*file), volume, cap, false, StreamVoice::Break, nullptr, {}};
  item.report = OwedLine{*file, ReportKind::Event};
  auto out = std::make_shared<OneShotResult>();
  log().info("Evento emergente: {}", item.label);
  co_await play_one_shot(state, std::move(item), stop, out);
  if (out->played && !out->stopped) {
    post_event_report(*file, out->played_secs);
  } else if (out->stopped) {
    log().warn("Evento interrumpido, sin reporte: {}", *file);
  }
}

// Per list file, the version of an unreadable list already warned about.
struct ListStamp {
  fs::file_time_type time{};
  std::uintmax_t size = 0;
  bool operator==(const ListStamp&) const = default;
};
std::map<fs::path, ListStamp>& warned_lists() {
  static std::map<fs::path, ListStamp> warned;  // main loop only
  return warned;
}

}  // namespace

bool is_playlist_item(const Commercial& item) {
  if (item.url) return false;
  std::string ext = fs::path(item.path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return ext == ".ondivo";
}

Task apply_event_playlist(SharedAppState state, std::string path, PlaylistMode mode) {
  const auto home = home_dir();
  if (!home) {
    log().warn("Lista de eventos no aplicada ({}): {}", path, home.error());
    co_return;
  }
  // Named, not a temporary inside the co_await: GCC 12 frees such temporaries twice across the suspension.
  auto reading = off_loop([path] { return read_ondivo_file(path); });
  auto tracks = co_await reading;
  if (!tracks) {
    log().warn("Lista de eventos no aplicada ({}): {}", path, tracks.error());
    co_return;
  }
  const bool insert = mode == PlaylistMode::InsertAtCurrent;
  auto st = state->lock();
  QueueFileEdit edit = apply_ondivo_to_queue(st->sequencer.queue, st->sequencer.queue_version, std::move(*tracks), path,
                                             insert, insert ? st->sequencer.current_index : 0);
  post_queue_edit(*st, state, queue_file_path(*home), std::move(edit), "apply_ondivo_file");
  // The replaced queue plays from its first entry, wherever the old one stood.
  if (!insert) st->sequencer.current_index = 0;
}

bool eventos_may_start(const AppState& st) {
  if (st.sequencer.events_running || st.sequencer.break_running || st.sequencer.sequence_running ||
      st.sequencer.tv_break_running)
    return false;
  // A hand-over under way (a start in flight, a crossfade still running) is let through first: the event would
  // otherwise take the incoming song's place, report it for the moment it was heard and lose it. It then fades
  // out the song that holds the air, as it fades any other.
  if (st.decks.track_starting || st.decks.fading_out) return false;
  // Likewise a song held to start as the one before it ends (for a few seconds at most).
  const auto& on = st.decks.at(st.decks.active);
  if (on.pipeline && on.state == DeckState::Playing && !on.bus.ended && !on.bus.error &&
      GST_STATE(on.pipeline.get()) != GST_STATE_PLAYING &&
      MonoClock::now() - st.on_air.started < std::chrono::seconds(5)) {
    return false;
  }
  return true;
}

bool eventos_waiting(const fs::path& list) {
  std::error_code ec;
  const auto size = fs::file_size(list, ec);
  if (ec || size == 0) return false;
  auto bytes = read_binary_file(list);
  if (!bytes) return false;
  if (!is_valid_utf8(*bytes)) {
    const ListStamp stamp{fs::last_write_time(list, ec), size};
    auto& warned = warned_lists();
    if (auto it = warned.find(list); it == warned.end() || !(it->second == stamp)) {
      warned[list] = stamp;
      log().warn("Eventos emergentes: {} no es UTF-8 válido; no se reproduce", list.string());
    }
    return false;
  }
  warned_lists().erase(list);
  // The event that just aired is not waiting while its line is still on its way out of the list (on a busy file
  // worker that took seconds, and the air began an empty event run at every tick meanwhile).
  return pending_list_holds_item(list);
}

bool start_eventos_if_due(GuardedAppState::Lock& locked, const SharedAppState& state, bool waiting) {
  if (!waiting || !eventos_may_start(*locked)) return false;
  locked->sequencer.events_running = true;
  locked.unlock();
  spawn(play_eventos_emergentes(state), air_context());
  return true;
}

void on_pending_list_emptied(const SharedAppState& state, PendingList list) {
  if (list != PendingList::Eventos || !state->lock()->sequencer.events_running) return;
  interrupt_pautaje(state);
}

namespace {

// The emergent events' list, whether any of it would air (files that are gone do not) and the first event's file.
struct EventosFound {
  std::vector<Commercial> items;
  bool acts = false;
  std::optional<std::string> first_pick;
};

// thread: any but the air's (it reads the list and looks at files).
EventosFound find_eventos(const fs::path& list) {
  EventosFound f;
  f.items = load_eventos(list);
  f.acts = std::any_of(f.items.begin(), f.items.end(), event_acts);
  if (f.acts) {
    const Commercial& c = f.items.front();
    if (!c.url && !is_playlist_item(c) && !is_hora_marker(c.path)) f.first_pick = event_file(c);
  }
  return f;
}

// What an event run that took the air runs with.
struct EventosClaim {
  CancelToken stop;
  double volume = 1.0;
  double xfade = 0;
  std::uint64_t item = 0;
};

// The air for the events found, unless a break holds it (the events wait for its end) or none of them would air
// (their lines leave the list without touching the music).
std::optional<EventosClaim> claim_eventos(const SharedAppState& state, const fs::path& list,
                                          const EventosFound& found) {
  const bool acts = found.acts;
  {
    auto st = state->lock();
    if (acts && !st->sequencer.sequence_running && !st->sequencer.break_running) {
      st->sequencer.sequence_running = true;
      st->sequencer.events_running = true;
      EventosClaim claim;
      claim.item = st->sequencer.take_air();
      claim.stop = st->sequencer.automation_stop;
      claim.volume = st->settings.volume;
      claim.xfade = st->settings.crossfade_secs;
      return claim;
    }
    if (acts) log().info("Eventos emergentes: tanda en curso; se aplaza hasta su final");
    st->sequencer.events_running = false;
  }
  if (!acts) {
    for (const auto& c : found.items) {
      remove_line_off_loop(list, c);
      log().warn("Evento emergente no encontrado: {}", c.path);
    }
  }
  return std::nullopt;
}

}  // namespace

Task play_eventos_emergentes(SharedAppState state) {
  const fs::path home = home_dir_or_root();
  const fs::path list = pending_list_path(home, PendingList::Eventos);
  // Read off the air's thread; named, not a temporary inside the co_await (GCC 12).
  auto reading = off_loop([list] { return find_eventos(list); });
  EventosFound found = co_await reading;
  auto& items = found.items;
  const std::optional<EventosClaim> claim = claim_eventos(state, list, found);
  if (!claim) co_return;
  const CancelToken stop = claim->stop;
  const double volume = claim->volume;
  const double xfade = claim->xfade;
  const std::uint64_t item = claim->item;

  // The first event is opened while the song fades, and starts as the fade ends: it enters as the song leaves.
  std::optional<std::string> first_pick = std::move(found.first_pick);
  if (const Commercial& c = items.front(); c.url) {
    prepare_one_shot(*c.url, volume);
  } else if (first_pick) {
    prepare_one_shot(path_to_uri(*first_pick), volume);
  }
  auto gone = std::make_shared<bool>(false);
  spawn(fadeout_active_deck(state, xfade, gone), air_context());
  co_await until_song_gone(gone, stop);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (stop.cancelled()) break;  // this item and the rest stay in the list
    // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary twice across the suspension.
    std::optional<std::string> pick = i == 0 ? std::move(first_pick) : std::nullopt;
    co_await play_event_item(state, list, items[i], volume, stop, std::move(pick));
  }

  std::vector<Commercial> commercials;
  std::vector<Commercial> waiting;
  if (!stop.cancelled()) {
    auto sections = off_loop([home] {
      return std::pair{load_commercials(pending_list_path(home, PendingList::Comerciales)),
                       load_eventos(pending_list_path(home, PendingList::EventosEspera))};
    });
    auto lists = co_await sections;
    commercials = std::move(lists.first);
    log().info("Eventos emergentes: {} comerciales pendientes", commercials.size());
    waiting = std::move(lists.second);
    log().info("Eventos emergentes: {} eventos en espera pendientes", waiting.size());
  }
  co_await play_event_sections(std::move(commercials), std::move(waiting), state, stop, item);
}

}  // namespace ov
