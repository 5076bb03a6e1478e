#include "estudio/automation/sequencer.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "common/player_files.hpp"
#include "common/task.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/pisador.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/stream_entry.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/queue_lines.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

std::size_t clamp_index(std::size_t index, std::size_t size) { return size == 0 ? 0 : std::min(index, size - 1); }

bool is_stream_uri(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// A queue entry the decks do not play themselves goes to its run, which holds the air and hands back:
// the time-announcement marker and a stream. True when it went.
bool hand_over_entry(const SharedAppState& state, const StartRequest& req, const std::filesystem::path& queue_file) {
  Track entry;
  {
    auto st = state->lock();
    if (req.index >= st->sequencer.queue.size()) return false;
    entry = st->sequencer.queue[req.index];
    if (is_hora_marker(entry.path)) {
      post_line_removal(*st, state, queue_file, req.index, entry.path);
      st->sequencer.queue.erase(st->sequencer.queue.begin() + static_cast<std::ptrdiff_t>(req.index));
      ++st->sequencer.queue_version;
      const std::uint64_t item = st->sequencer.take_air();
      st->sequencer.entry_run = EntryRun::TimeAnnouncement;
      st.unlock();
      spawn(play_hora_then_next(state, req.index, item), air_context());
      return true;
    }
  }
  const std::string uri = path_to_uri(entry.path);
  if (!is_stream_uri(uri)) return false;
  std::uint64_t item = 0;
  {
    auto st = state->lock();
    post_line_removal(*st, state, queue_file, req.index, entry.path);
    item = st->sequencer.take_air();
    st->sequencer.entry_run = EntryRun::Stream;
    st->sequencer.skip_requested = false;  // only a skip made while the stream holds the air ends it
  }
  spawn(play_stream_entry(state, entry.duration, entry.title, req.index, uri, item), air_context());
  return true;
}

// The sweeper comes over the track's start: a track faded in waits, held, until the fade before it is
// heard, so the sweeper waits for it to play (at most a few seconds).
Task sweeper_over_start(std::string fallback, SharedAppState state) {
  SharedElement on_air;
  std::uint64_t item = 0;
  {
    auto st = state->lock();
    on_air = st->decks.at(st->decks.active).pipeline;
    item = st->sequencer.air_item;
  }
  // The grid's folder for this hour is read off the air's thread; named, not a temporary inside the co_await
  // (GCC 12).
  auto reading = off_loop([] { return pisador_dir_hora_actual(); });
  std::string folder = co_await reading;
  if (folder.empty()) folder = std::move(fallback);
  if (folder.empty()) co_return;
  for (int i = 0; i < 150 && on_air && GST_STATE(on_air.get()) != GST_STATE_PLAYING; ++i) co_await sleep_ms(20);
  {
    // The track it was for never aired (a break or a command took the air and handed it back first): no sweeper
    // over whatever airs now.
    auto st = state->lock();
    if (st->sequencer.air_item != item || st->decks.at(st->decks.active).pipeline != on_air) co_return;
  }
  co_await play_auto_pisador(std::move(folder), std::move(state));
}

// After a queue entry took the air: a sweeper over it, every so many tracks.
void maybe_sweeper(const SharedAppState& state) {
  std::string fallback;
  {
    auto st = state->lock();
    if (!should_play_auto_pisador(*st, st->on_air.path)) return;
    fallback = st->settings.file->pisador_dir;
  }
  spawn(sweeper_over_start(std::move(fallback), state), air_context());
}

// Entries that could not be played were skipped and the start lands on the song on air (a grid that comes back to a
// fixed song after picks of a folder that is gone): it is not heard twice in a row while other music is queued after
// it. Called locked.
void skip_song_just_aired(AppState& st, const SharedAppState& state, const std::filesystem::path& queue_file,
                          std::size_t index) {
  auto& queue = st.sequencer.queue;
  if (index + 1 >= queue.size() || st.on_air.path.empty() || queue[index].path != st.on_air.path) {
    return;
  }
  const std::string path = queue[index].path;
  post_line_removal(st, state, queue_file, index, path);
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
  ++st.sequencer.queue_version;
  log().info("start_next_track: '{}' acaba de sonar; tras las entradas saltadas no se repite",
             line_text::debug_quoted(path));
}

// How often the lists are looked at while a start is held (for a few seconds at most).
constexpr int kHeldListLookMs = 100;

// The lists were read once, before this start; a break or a waiting event that the scheduler or the operator puts in
// them while the start is still held (not heard) takes that start back and airs at the end of the song on air.
Task watch_lists_while_held(SharedAppState state, std::uint64_t held_item, std::filesystem::path tmp) {
  for (;;) {
    co_await sleep_ms(kHeldListLookMs);
    {
      auto st = state->lock();
      if (!unheard_start_held(*st, held_item) || air_run(*st) != AirRun::Music) co_return;
    }
    // Read off the air's thread; named, not a temporary inside the co_await (GCC 12).
    auto looking = off_loop([tmp] {
      return pending_list_holds_item(tmp / player_files::kCommercials) ||
             pending_list_holds_item(tmp / player_files::kWaitingEvents);
    });
    const bool due = co_await looking;
    if (!due) continue;
    co_await play_break_over_held_start(state, held_item);
    co_return;
  }
}

// After a queue entry took the air held: its lists are watched until it is heard.
void watch_held_start(const SharedAppState& state, const std::filesystem::path& tmp) {
  std::uint64_t held = 0;
  {
    auto st = state->lock();
    if (!st->decks.unheard) return;
    held = st->decks.unheard->item;
  }
  spawn(watch_lists_while_held(state, held, tmp), air_context());
}

// The break test before a queue entry starts: the commercial and waiting-event lists, read once per start. A break
// that is due takes the air here (or, with a run under way, the entry waits for that run's end). `ended` is set when
// the start ends here: the break took it over, or the start is no longer the current one.
Task break_before_start(SharedAppState state, StartRequest req, std::filesystem::path tmp,
                        std::shared_ptr<bool> ended) {
  // Read off the air's thread: a list on a slow disk delays this start, never what airs meanwhile.
  // Named, not a temporary inside the co_await: GCC 12 frees such temporaries twice across the suspension.
  auto reading = off_loop([tmp] {
    return std::pair{load_commercials(tmp / player_files::kCommercials),
                     load_eventos(tmp / player_files::kWaitingEvents)};
  });
  auto lists = co_await reading;
  auto& commercials = lists.first;
  auto& eventos = lists.second;
  if (!start_is_current(state, req.generation)) {
    *ended = true;
    co_return;
  }
  if (commercials.empty() && eventos.empty()) co_return;
  *ended = true;
  // Asked for ahead of a run's end, the break waits for that end.
  auto current = std::make_shared<bool>(true);
  co_await until_gate_open(state, req, current);
  if (!*current) co_return;
  // The break takes the air here, before anything else can start over it; one already under way keeps it, and this
  // entry waits for its end.
  std::uint64_t item = 0;
  CancelToken stop;
  {
    auto st = state->lock();
    if (claim_break_run(*st)) {
      item = st->sequencer.take_air();
      stop = st->sequencer.automation_stop;
    } else {
      st->sequencer.deferred_start = req.index;
    }
  }
  finish_start(state, req.generation, /*handed=*/item != 0);
  if (item == 0) {
    log().info("start_next_track: tanda o eventos en curso; la entrada {} espera su final", req.index);
    co_return;
  }
  spawn(play_claimed_break(std::move(commercials), std::move(eventos), state, req.index, item, stop), air_context());
}

// A marker or a stream after a run waits for that run's end before it takes the air; `current` is cleared when the
// start was overtaken meanwhile.
Task off_deck_waits_for_run(SharedAppState state, StartRequest req, std::shared_ptr<bool> current) {
  if (!req.follows || req.follows->open || req.deck) co_return;
  bool off_deck = false;
  {
    auto st = state->lock();
    off_deck =
        req.index < st->sequencer.queue.size() && (is_hora_marker(st->sequencer.queue[req.index].path) ||
                                                   is_stream_uri(path_to_uri(st->sequencer.queue[req.index].path)));
  }
  if (off_deck) co_await until_gate_open(state, req, current);
}

// What follows a file entry's start that did not take the air: the start ends (nothing to play, or a deck's entry),
// or, when entries were dropped, the next entry is tried at `req.index`. True when the start ends.
bool start_ends_after(const SharedAppState& state, StartRequest& req, StartOutcome outcome,
                      const std::filesystem::path& queue_file, std::size_t queue_before) {
  if (outcome != StartOutcome::Dropped) {
    if (!req.deck) {
      auto st = state->lock();
      if (st->sequencer.queue.empty() && st->decks.start_generation == req.generation) note_queue_dry(*st);
    }
    finish_start(state, req.generation);
    return true;
  }
  if (req.deck) {
    finish_start(state, req.generation);
    return true;
  }
  auto st = state->lock();
  // Skipped (taken out of the queue), not merely looked at again after the queue changed.
  const bool skipped = st->sequencer.queue.size() < queue_before;
  req.index = clamp_index(req.index, st->sequencer.queue.size());
  if (skipped) skip_song_just_aired(*st, state, queue_file, req.index);
  return false;
}

Task track_start_task(SharedAppState state, StartRequest req) {
  const auto data = data_dir();
  if (!data) {
    log().error("{}: {}", req.deck ? "play_track_to_deck" : "start_next_track", data.error());
    finish_start(state, req.generation);
    co_return;
  }
  abandon_stuck_releases(MonoClock::now());
  const auto tmp = *data / "tmp";
  const auto queue_file = tmp / player_files::kQueue;
  bool break_checked = req.deck.has_value();
  for (;;) {
    if (!start_is_current(state, req.generation)) co_return;
    // A marker is handed over before the break test; the break test reads the lists once per call.
    bool marker = false;
    {
      auto st = state->lock();
      marker = req.index < st->sequencer.queue.size() && is_hora_marker(st->sequencer.queue[req.index].path);
    }
    if (!marker && !break_checked) {
      break_checked = true;
      auto ended = std::make_shared<bool>(false);
      co_await break_before_start(state, req, tmp, ended);
      if (*ended) co_return;
    }
    auto current = std::make_shared<bool>(true);
    co_await off_deck_waits_for_run(state, req, current);
    if (!*current) co_return;
    if (!req.deck && hand_over_entry(state, req, queue_file)) {
      finish_start(state, req.generation, /*handed=*/true);
      co_return;
    }
    auto outcome = std::make_shared<StartOutcome>(StartOutcome::Nothing);
    const std::size_t queue_before = state->lock()->sequencer.queue.size();
    co_await start_file_entry(state, req, queue_file, outcome);
    if (*outcome == StartOutcome::Started) {
      if (!req.deck) {
        maybe_sweeper(state);
        if (!req.follows) watch_held_start(state, tmp);
      }
      co_return;
    }
    if (start_ends_after(state, req, *outcome, queue_file, queue_before)) co_return;
  }
}

void request_start(SharedAppState state, std::size_t index, std::optional<ActiveDeck> deck,
                   std::shared_ptr<FollowGate> follows = nullptr) {
  StartRequest req = open_start(
      state, index, deck, [](const std::filesystem::path& folder) { return random_file_from_dir(folder); },
      std::move(follows));
  spawn(track_start_task(std::move(state), std::move(req)), air_context());
}

}  // namespace

bool request_advance(const SharedAppState& state, std::uint64_t item, AdvanceCause cause) {
  std::size_t index = 0;
  {
    auto st = state->lock();
    if (item == 0 || item != st->sequencer.air_item || st->sequencer.advanced_item == item) return false;
    // A start in flight, or a run that holds the air and hands back itself: nothing is advanced meanwhile.
    if (st->decks.track_starting || st->sequencer.advance_pending || st->sequencer.sequence_running ||
        st->sequencer.break_running || st->sequencer.events_running || st->sequencer.tv_break_running) {
      return false;
    }
    st->sequencer.advanced_item = item;
    st->sequencer.own_end_item = cause == AdvanceCause::Next ? 0 : item;
    if (st->sequencer.queue.empty()) {
      note_queue_dry(*st);
      return false;
    }
    st->sequencer.advance_pending = true;
    index = st->sequencer.current_index % st->sequencer.queue.size();
    if (cause == AdvanceCause::Next) st->sequencer.skip_requested = true;
  }
  start_next_track(state, index);
  return true;
}

bool resume_dry_queue(const SharedAppState& state) {
  {
    auto st = state->lock();
    if (!st->sequencer.queue_dry || st->sequencer.queue.empty() || st->decks.track_starting ||
        st->sequencer.advance_pending || air_run(*st) != AirRun::Music) {
      return false;
    }
    st->sequencer.queue_dry = false;
    st->sequencer.advance_pending = true;
  }
  log().info("Cola con entradas: el aire sigue");
  start_next_track(state, 0);
  return true;
}

bool restart_air(const SharedAppState& state) {
  std::size_t index = 0;
  {
    auto st = state->lock();
    const ActiveDeck on = st->decks.active;
    const bool silent =
        !st->decks.at(on).pipeline || st->decks.at(on).bus.ended || st->decks.at(on).bus.error.has_value();
    // A stream entry or a time announcement airs on the one-shot pipeline while the decks are silent.
    if (!silent || st->sequencer.queue.empty() || st->decks.track_starting || air_run(*st) != AirRun::Music ||
        st->pipelines.comm) {
      return false;
    }
    st->sequencer.queue_dry = false;
    st->sequencer.advance_pending = true;
    index = st->sequencer.current_index % st->sequencer.queue.size();
  }
  log().info("Play: el aire estaba en silencio; sigue la cola");
  start_next_track(state, index);
  return true;
}

void start_next_track(SharedAppState state, std::size_t index) { request_start(std::move(state), index, std::nullopt); }

void play_track_to_deck(SharedAppState state, std::size_t index, ActiveDeck deck) {
  {
    auto st = state->lock();
    if (index >= st->sequencer.queue.size()) return;
  }
  request_start(std::move(state), index, deck);
}

void on_startup_timer(SharedAppState state) {
  {
    auto st = state->lock();
    // A break or another run that already airs hands back itself; a start already asked for is not repeated.
    if (air_run(*st) != AirRun::Music || st->decks.track_starting || st->sequencer.air_item != 0) return;
    // The station is on from its start: a queue still empty (the scheduler has not filled it yet) starts with the
    // first entries that arrive, as after the last entry aired.
    if (st->sequencer.queue.empty()) {
      note_queue_dry(*st);
      return;
    }
  }
  start_next_track(std::move(state), 0);
}

AirRun air_run(const AppState& st) {
  const auto& s = st.sequencer;
  if (s.tv_break_running) return AirRun::TvBreak;
  if (s.events_running) return AirRun::Events;
  if (s.break_running || s.sequence_running) return AirRun::Break;
  if (s.entry_run == EntryRun::Stream) return AirRun::Stream;
  if (s.entry_run == EntryRun::TimeAnnouncement) return AirRun::TimeAnnouncement;
  return AirRun::Music;
}

namespace {

std::string_view run_name(AirRun run) {
  switch (run) {
    case AirRun::Break:
      return "tanda";
    case AirRun::TvBreak:
      return "tanda de TV";
    case AirRun::Events:
      return "eventos";
    case AirRun::Stream:
      return "stream";
    case AirRun::TimeAnnouncement:
      return "hora";
    case AirRun::Music:
      break;
  }
  return "música";
}

// A stream that airs (a stream entry, a break's stream item) ends as its own skip ends it.
void skip_stream(AppState& st) { st.sequencer.skip_requested = true; }

// The operator's command takes the air from the song's own near-end ask, if it came first: what the command starts
// fades the song at once instead of playing it on to its fade point.
void commanded(AppState& st) { st.sequencer.own_end_item = 0; }

}  // namespace

void command_next(const SharedAppState& state, NextFrom from) {
  std::size_t index = 0;
  {
    auto st = state->lock();
    const AirRun run = air_run(*st);
    if (from != NextFrom::Deck) skip_stream(*st);
    if (run == AirRun::Music) {
      if (st->sequencer.queue.empty()) {
        // Said, so a Next that starts nothing is never taken for one that was lost.
        log().info("Siguiente: la cola está vacía; no hay qué iniciar");
        return;
      }
      index = st->sequencer.current_index % st->sequencer.queue.size();
      commanded(*st);
    } else {
      // The run hands back to the queue's current entry, which is what Next asked for; the television break
      // resumes the paused track instead, so there Next is kept for its end.
      if (run == AirRun::TvBreak) st->sequencer.operator_choice = OperatorChoice{true, {}, 0, false};
      log().info("Siguiente: {} en curso; la cola sigue a su final", run_name(run));
      return;
    }
  }
  start_next_track(state, index);
}

void command_start(const SharedAppState& state) {
  {
    auto st = state->lock();
    const AirRun run = air_run(*st);
    if (run != AirRun::Music) {
      log().info("Inicio: {} en curso; la cola sigue a su final", run_name(run));
      return;
    }
    commanded(*st);
  }
  start_next_track(state, 0);
}

void command_play_entry(const SharedAppState& state, std::size_t index, std::optional<ActiveDeck> deck) {
  {
    auto st = state->lock();
    if (index >= st->sequencer.queue.size()) return;
    const AirRun run = air_run(*st);
    if (run != AirRun::Music) {
      const QueueEntryRef ref = queue_entry_ref(st->sequencer.queue, index);
      st->sequencer.operator_choice = OperatorChoice{false, ref.path, ref.occurrence, deck.has_value(), ref.id};
      // A stream airs until it is ended; the other runs are short or paid for, and are heard out.
      if (run == AirRun::Stream) skip_stream(*st);
      log().info("Reproducir '{}': {} en curso; suena a su final", line_text::debug_quoted(ref.path), run_name(run));
      return;
    }
    if (!deck) st->sequencer.advance_pending = false;
    commanded(*st);
  }
  if (deck) {
    play_track_to_deck(state, index, *deck);
  } else {
    start_next_track(state, index);
  }
}

void command_play_named(const SharedAppState& state, const QueueEntryRef& ref) {
  std::size_t index = 0;
  ActiveDeck deck = ActiveDeck::B;
  {
    auto st = state->lock();
    const auto found = queue_entry_index(st->sequencer.queue, ref);
    if (!found) {
      log().info("Reproducir '{}': ya no está en la cola; no se hace nada", line_text::debug_quoted(ref.path));
      return;
    }
    index = *found;
    deck = other_deck(st->decks.active);
  }
  command_play_entry(state, index, deck);
}

void command_interrupt_and_play(const SharedAppState& state, const QueueEntryRef& ref) {
  interrupt_pautaje(state);
  std::size_t index = 0;
  ActiveDeck deck = ActiveDeck::B;
  {
    auto st = state->lock();
    const auto found = queue_entry_index(st->sequencer.queue, ref);
    if (!found) {
      log().info("Interrumpir y reproducir '{}': ya no está en la cola; no se hace nada",
                 line_text::debug_quoted(ref.path));
      return;
    }
    index = *found;
    deck = other_deck(st->decks.active);
    commanded(*st);
  }
  play_track_to_deck(state, index, deck);
}

void command_play(const SharedAppState& state, std::optional<ActiveDeck> deck) {
  bool on_air = false;
  {
    auto st = state->lock();
    const AirRun run = air_run(*st);
    if (run != AirRun::Music) {
      log().info("Play: {} en curso; la música vuelve a su final", run_name(run));
      return;
    }
    const ActiveDeck d = deck.value_or(st->decks.active);
    on_air = st->decks.active == d;
    action_play(*st, d);
  }
  if (on_air) restart_air(state);
}

void command_play_now(const SharedAppState& state, const std::filesystem::path& queue_file, Track track) {
  {
    auto st = state->lock();
    std::vector<Track> tracks;
    tracks.push_back(std::move(track));
    insert_queue_tracks(*st, state, queue_file, 0, std::move(tracks), "play_now");
  }
  command_play_entry(state, 0, std::nullopt);
}

bool hand_back(const SharedAppState& state, std::uint64_t run_item, std::optional<std::size_t> index) {
  std::optional<ActiveDeck> deck;
  {
    auto st = state->lock();
    auto choice = std::exchange(st->sequencer.operator_choice, std::nullopt);
    if (run_item != 0 && st->sequencer.air_item != run_item) {
      // An operator command took the air meanwhile: the run has nothing left to hand back.
      log().debug("hand_back: el aire ya no es de la tanda ({} != {})", st->sequencer.air_item, run_item);
      return false;
    }
    auto& queue = st->sequencer.queue;
    if (choice && !queue.empty()) {
      std::optional<std::size_t> at;
      if (choice->current_entry) {
        at = st->sequencer.current_index % queue.size();
      } else {
        QueuePlace place;
        place.anchor = QueueEntryRef{choice->path, choice->occurrence, choice->id};
        place.index = queue.size();
        const std::size_t found = queue_place_index(queue, place);
        if (found < queue.size()) at = found;
      }
      if (at) {
        index = at;
        if (choice->on_free_deck) deck = other_deck(st->decks.active);
      }
    }
    if (!index || queue.empty()) return false;
    index = *index % queue.size();
    st->sequencer.advance_pending = true;
  }
  if (deck) {
    play_track_to_deck(state, *index, *deck);
  } else {
    start_next_track(state, *index);
  }
  return true;
}

std::shared_ptr<FollowGate> hand_back_ahead(const SharedAppState& state, std::uint64_t run_item, std::size_t index) {
  {
    auto st = state->lock();
    // An operator's choice made meanwhile is the run's to hand back to at its end.
    if (st->sequencer.air_item != run_item || st->sequencer.operator_choice || st->sequencer.queue.empty() ||
        st->decks.track_starting) {
      return nullptr;
    }
    index %= st->sequencer.queue.size();
    st->sequencer.advance_pending = true;
  }
  auto gate = std::make_shared<FollowGate>();
  request_start(state, index, std::nullopt, gate);
  return gate;
}

void withdraw_start_ahead(const SharedAppState& state, const std::shared_ptr<FollowGate>& gate) {
  if (!gate) return;
  auto st = state->lock();
  if (st->decks.track_starting && st->decks.start_generation == gate->generation) {
    // Never took the air: its entry is still in the queue, and its start releases what it prerolled.
    supersede_start(st->decks);
    st->decks.track_starting = false;
    st->sequencer.advance_pending = false;
  }
}

bool finish_hand_back(const SharedAppState& state, std::uint64_t run_item, const std::shared_ptr<FollowGate>& gate,
                      std::optional<std::size_t> index) {
  if (gate) {
    {
      auto st = state->lock();
      const bool waiting = st->decks.track_starting && st->decks.start_generation == gate->generation;
      if (waiting && !st->sequencer.operator_choice && st->sequencer.air_item == run_item) {
        open_gate(*gate);
        return true;
      }
    }
    // Something else is to air (the operator's choice): the start asked for ahead gives way to it.
    withdraw_start_ahead(state, gate);
  }
  return hand_back(state, run_item, index);
}

guint add_startup_timer(SharedAppState state) {
  return add_air_timeout(
      0,
      [](gpointer p) -> gboolean {
        on_startup_timer(*static_cast<SharedAppState*>(p));
        return G_SOURCE_REMOVE;
      },
      new SharedAppState(std::move(state)), [](gpointer p) { delete static_cast<SharedAppState*>(p); });
}

}  // namespace ov
