#include "estudio/automation/main_tick.hpp"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/automation/main_tick_core.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/stream_entry.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/core/queue_lines.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// How long before the end of the song on air the stream entry after it starts to connect: a stream that never
// answers is given up within its start limit (3 s), known by the time the song is asked to hand over.
constexpr double kStreamAheadSecs = 12.0;

bool& loop_of(AppState& st, ActiveDeck deck) { return deck == ActiveDeck::A ? st.decks.a.loop : st.decks.b.loop; }

// The deck's request to go on: the sequencer takes it once for the item it holds, if that item is still
// on air; the state is unlocked first. True when it was taken.
bool advance(GuardedAppState::Lock& st, const SharedAppState& state, ActiveDeck deck, AdvanceCause cause) {
  const std::uint64_t item = st->decks.at(deck).item;
  st.unlock();
  return request_advance(state, item, cause);
}

// Whether the deck's item may still ask to go on (its one advance not yet taken, no start in flight).
bool may_advance(const AppState& st, ActiveDeck deck) {
  const std::uint64_t item = deck == ActiveDeck::A ? st.decks.a.item : st.decks.b.item;
  return item != 0 && item == st.sequencer.air_item && st.sequencer.advanced_item != item && !st.decks.track_starting &&
         !st.sequencer.advance_pending;
}

// The header shows the stop from the decks' flags at the window's next run.
void stop_at_end(AppState& st, ActiveDeck deck) {
  st.decks.stop_after = false;
  st.decks.at(deck).stopped_after = true;
  action_stop(st, deck);
  if (deck == ActiveDeck::B) st.on_air.title.clear();
}

void restart(AppState& st, ActiveDeck deck) {
  GstElement* p = st.decks.at(deck).pipeline.get();
  if (p == nullptr) return;
  gst_element_set_state(p, GST_STATE_READY);
  rewind_source(p);
  st.decks.at(deck).bus = {};
  gst_element_set_state(p, GST_STATE_PLAYING);
}

// The watchdog's look at a deck: a sustained silence or a clock that runs while the position stands still.
// False when its action ended the run (the state is then unlocked).
bool watch_deck(const SharedAppState& state, GuardedAppState::Lock& st, ActiveDeck deck, const DeckClock& clock,
                bool on_air, MonoTime now) {
  const auto letter = deck_letter(deck);
  WatchdogInput in;
  in.on_air = on_air;
  in.playing = st->decks.at(deck).state == DeckState::Playing;
  in.break_running = st->sequencer.break_running;
  in.events_running = st->sequencer.events_running;
  // A start in flight or an item whose advance was taken is not watched: a hand-back in progress would
  // otherwise be taken for a stall and the entry after it skipped.
  in.advance_pending = st->sequencer.advance_pending || st->decks.track_starting || !may_advance(*st, deck);
  in.silence_max_secs = st->settings.silence_max_secs;
  in.position = clock.position.value_or(0);
  in.now = now;
  in.track_started = st->on_air.started;
  {
    auto meters = st->meters->lock();
    in.last_level_at = meters->last_level_at;
    in.rms_db_left = meters->rms_db_left;
    in.rms_db_right = meters->rms_db_right;
  }
  in.silence_since = st->decks.at(deck).silence_since;
  in.loop = loop_of(*st, deck);
  in.stop_after = st->decks.stop_after;
  const WatchdogResult wd = run_watchdog(in);
  st->decks.at(deck).silence_since = wd.silence_since;
  if (wd.action != WatchAction::None) {
    const auto word = action_word(in.loop, in.stop_after);
    // Said once: the action below ends the condition (a restart, a stop, or the item's one advance).
    if (wd.trigger == WatchTrigger::Silence) {
      log().warn("Deck {}: silencio sostenido {}s — {}", letter, fixed_decimals(in.silence_max_secs, 0), word);
    } else {
      log().warn("Deck {}: reloj={}s pos={}s drift={}s — {}", letter, fixed_decimals(wd.clock, 1),
                 fixed_decimals(in.position, 1), fixed_decimals(wd.drift, 1), word);
    }
    switch (wd.action) {
      case WatchAction::Restart:
        restart(*st, deck);
        st->on_air.started = now;
        break;
      case WatchAction::Stop:
        stop_at_end(*st, deck);
        st.unlock();
        return false;
      default:
        advance(st, state, deck, AdvanceCause::Watchdog);
        return false;
    }
  }
  return true;
}

// The deck's air step: its watchdog, its bus and its near end; false when it ended the run (the state is
// then unlocked).
bool air_deck_step(const SharedAppState& state, GuardedAppState::Lock& st, ActiveDeck deck, MonoTime now) {
  const auto letter = deck_letter(deck);
  if (!st->decks.at(deck).pipeline) {
    st->decks.at(deck).silence_since.reset();
    return true;
  }
  const DeckClock clock = read_deck_clock(*st, deck);
  const bool on_air = st->decks.active == deck;

  if (!watch_deck(state, st, deck, clock, on_air, now)) return false;

  if (!on_air) return true;
  DeckBusRecord& bus = st->decks.at(deck).bus;
  if (bus.error) {
    log().warn("Pipeline {} error: {} — avanzando al siguiente", letter, *bus.error);
    SharedElement old = std::exchange(st->decks.at(deck).pipeline, nullptr);
    bus = {};
    shutdown_pipeline(std::move(old));
    if (loop_of(*st, deck)) return true;
    if (st->decks.stop_after) {
      stop_at_end(*st, deck);
      return true;
    }
    if (may_advance(*st, deck)) {
      advance(st, state, deck, AdvanceCause::Error);
      return false;
    }
    return true;
  }
  if (bus.ended) {
    if (loop_of(*st, deck)) {
      restart(*st, deck);
      return true;
    }
    if (st->decks.stop_after) {
      stop_at_end(*st, deck);
      return true;
    }
    if (may_advance(*st, deck)) {
      advance(st, state, deck, AdvanceCause::EndOfStream);
      return false;
    }
    return true;
  }
  if (may_advance(*st, deck) && !st->sequencer.break_running && !st->sequencer.events_running &&
      !st->decks.stop_after && !loop_of(*st, deck) && should_advance(clock, st->settings.crossfade_secs)) {
    advance(st, state, deck, AdvanceCause::NearEnd);
    return false;
  }
  return true;
}

// The play-now request: the entry goes to the head of the queue and of the queue file, then starts.
bool take_play_now(const SharedAppState& state, const fs::path& tmp, const std::string& text) {
  const auto req = parse_play_now(text);
  if (!req) {
    if (!trim_unicode(std::string_view(text).substr(0, text.find('\t'))).empty()) {
      log().warn("play_now: ruta con caracteres de control rechazada");
    }
    return false;
  }
  if (const auto ok = check_line_path(req->path); !ok) {
    log().warn("play_now: {}", ok.error());
    return false;
  }
  log().info("play_now: crossfade hacia '{}'", req->path);
  command_play_now(state, tmp / player_files::kQueue, Track{req->path, req->title, req->duration});
  return true;
}

void run_command(const SharedAppState& state, RemoteCommand cmd) {
  switch (cmd) {
    case RemoteCommand::Play:
      command_play(state, std::nullopt);
      break;
    case RemoteCommand::Pause: {
      auto st = state->lock();
      const ActiveDeck deck = st->decks.active;
      if (st->decks.at(deck).pipeline) {
        gst_element_set_state(st->decks.at(deck).pipeline.get(), GST_STATE_PAUSED);
        st->decks.at(deck).state = DeckState::Paused;
      }
      break;
    }
    case RemoteCommand::Stop: {
      auto st = state->lock();
      action_stop(*st, st->decks.active);
      break;
    }
    case RemoteCommand::StopAfter: {
      auto st = state->lock();
      st->decks.stop_after = !st->decks.stop_after;
      break;
    }
    case RemoteCommand::Siguiente:
      command_next(state, NextFrom::Remote);
      break;
    case RemoteCommand::StopGeneral: {
      interrupt_pautaje(state);
      auto st = state->lock();
      action_stop(*st, ActiveDeck::A);
      action_stop(*st, ActiveDeck::B);
      log().info("Stop General activado por comando remoto");
      break;
    }
  }
}
}  // namespace

TmpWatch::TmpWatch(const fs::path& tmp, std::function<void()> on_change) : on_change_(std::move(on_change)) {
  // The kernel's own reports, read where the watch was made, rather than GLib's folder monitor: that one looks at
  // each changed file on GLib's single worker thread, and with the queue file on a slow disk (rewritten every few
  // seconds) every report queued behind those looks, a Next's command file among them: heard up to a second late.
  constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || ::inotify_add_watch(fd_, tmp.c_str(), kChanges) < 0) {
    log().warn("tmp: sin vigilancia de cambios ({}); se lee cada segundo", std::strerror(errno));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  source_ = g_unix_fd_source_new(fd_, G_IO_IN);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&TmpWatch::on_events)),
                        this, nullptr);
  g_source_attach(source_, g_main_context_get_thread_default());
}

TmpWatch::~TmpWatch() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (fd_ >= 0) ::close(fd_);
}

gboolean TmpWatch::on_events(gint fd, GIOCondition, gpointer self) {
  auto* watch = static_cast<TmpWatch*>(self);
  // Drained whole: what changed is read again from the files themselves, so the events only say that something did.
  alignas(inotify_event) char buf[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (any) {
    watch->changed_ = true;
    if (watch->on_change_) watch->on_change_();
  }
  return G_SOURCE_CONTINUE;
}

bool TmpWatch::should_look() {
  constexpr int kSettleRuns = 5;  // a second of 200 ms runs
  if (std::exchange(changed_, false)) settle_ = kSettleRuns;
  if (settle_ > 0) {
    --settle_;
    since_look_ = 0;
    return true;
  }
  if (++since_look_ >= kSettleRuns) {
    since_look_ = 0;
    return true;
  }
  return false;
}

namespace {

// Requests dropped into tmp/ by the server and the tools, as read; true when one took this run over.
bool take_requests(const fs::path& home, const SharedAppState& state, AirTickMemory& mem, const fs::path& tmp,
                   const TickFiles& files) {
  if (files.play_break) {
    start_break_run(home, state);
    return true;
  }
  if (files.button_now) {
    spawn(play_botonera_file(*files.button_now, state), air_context());
    return true;
  }
  if (files.play_now && take_play_now(state, tmp, *files.play_now)) return true;
  for (const RemoteCommand cmd : files.commands) run_command(state, cmd);
  if (files.config && files.config != mem.handed_config) {
    mem.handed_config = files.config;
    mem.config = *files.config;
    set_main_output_device(mem.config.audio_main);
  }
  return false;
}

// The volume files and the settings, taken into the state.
void apply_levels(const AirTickMemory& mem, AppState& st, const TickFiles* files, MonoTime now) {
  if (const auto gap = timer_gap(st.last_tick, now)) {
    log().warn("Timer gap {}s detectado — reseteando detectores de silencio (ARM/screen-blank)",
               fixed_decimals(*gap, 1));
    st.decks.a.silence_since.reset();
    st.decks.b.silence_since.reset();
    st.meters->lock()->last_level_at = now;
  }
  st.last_tick = now;

  if (files != nullptr && volume_moved(st.settings.volume, files->up)) {
    st.settings.volume = files->up;
    if (!st.settings.duck_on) {
      if (st.decks.a.pipeline) set_pipeline_volume(st.decks.a.pipeline.get(), files->up);
      if (st.decks.b.pipeline) set_pipeline_volume(st.decks.b.pipeline.get(), files->up);
    }
  }
  if (files != nullptr && volume_moved(st.settings.duck_volume, files->down)) st.settings.duck_volume = files->down;

  // Until the first read of the settings comes back, the state keeps those it was made with.
  if (!mem.handed_config) return;
  const OndivoConfig& config = mem.config;
  st.settings.crossfade_secs = config.crossfade;
  st.settings.silence_max_secs = config.silence;
  st.settings.station_name = config.medio_name;
  st.settings.file = mem.handed_config;
}

// Takes the queue as read when it changed, once no start is in flight.
void reload_queue(AirTickMemory& mem, AppState& st, std::optional<QueueRead> read) {
  if (read) mem.queue_read = std::move(read);  // a later read replaces one held
  // A start takes its line out of the file before its preroll and its entry out of the queue only when it
  // commits: a reload in between would make the two disagree, and the commit would drop the wrong entry. The read
  // is held for the run after the commit.
  if (!mem.queue_read || st.decks.track_starting) return;
  read = std::exchange(mem.queue_read, std::nullopt);
  // The player's own edits posted since the read (each start takes its line out) are applied to it: on a disk slower
  // than the starts, dropping such a read for the next one never took another program's change in.
  if (queue_edits_posted() != read->edits_posted) {
    auto entries = queue_entries_since(read->file, read->text, read->edits_posted);
    if (!entries) return;  // the next read
    read->entries = std::move(*entries);
  }
  // Another program's write after the read changes the file's time: it is read again.
  mem.queue_file_time = read->mtime;
  // The entries whose lines stayed are the same entries: the rows the window shows still name them.
  keep_queue_ids(st.sequencer.queue, read->entries);
  give_queue_ids(read->entries);
  st.sequencer.queue = std::move(read->entries);
  ++st.sequencer.queue_version;
}

}  // namespace

bool run_air_tick(const fs::path& home, const SharedAppState& state, bool look, AirTickMemory& mem) {
  std::optional<TickFiles> files;
  if (look) files = read_tick_files(tmp_folder(home), mem.queue_file_time, mem.files);
  return run_air_tick_with(home, state, std::move(files), mem);
}

bool run_air_tick_with(const fs::path& home, const SharedAppState& state, std::optional<TickFiles> files,
                       AirTickMemory& mem) {
  const fs::path tmp = tmp_folder(home);
  const MonoTime now = MonoClock::now();
  if (files && take_requests(home, state, mem, tmp, *files)) return false;
  std::optional<QueueRead> queue_read = files ? std::move(files->queue) : std::nullopt;
  const bool events_waiting = files && files->events_waiting;
  auto st = state->lock();
  apply_levels(mem, *st, files && files->levels_read ? &*files : nullptr, now);
  if (start_eventos_if_due(st, state, events_waiting)) return false;
  if (!st->pipelines.comm) st->on_air.comm_label.clear();
  if (!air_deck_step(state, st, ActiveDeck::A, now)) return false;
  if (!air_deck_step(state, st, ActiveDeck::B, now)) return false;
  if (!st->pipelines.comm && !st->decks.a.pipeline && !st->decks.b.pipeline) st->on_air.title.clear();
  const std::string song =
      st->pipelines.comm && !st->on_air.comm_label.empty() ? st->on_air.comm_label : st->on_air.title;
  reload_queue(mem, *st, std::move(queue_read));
  const bool dry_with_entries = st->sequencer.queue_dry && !st->sequencer.queue.empty();
  // The entry that comes next is opened now, while the air has seconds to go: a slow open costs its start nothing.
  std::string next;
  // Not while a start is under way: the entry it takes is still at the queue's head, and its file already open.
  if (const auto& queue = st->sequencer.queue; !queue.empty() && !st->decks.track_starting) {
    next = queue[st->sequencer.current_index % queue.size()].path;
  }
  // A stream entry that comes next connects while the music before it still has seconds to play: one that never
  // answers is known dead by its turn, and the music goes on from the entry after it without a gap.
  std::string stream;
  if (!next.empty() && line_text::is_stream_address(path_to_uri(next)) && air_run(*st) == AirRun::Music &&
      !st->pipelines.comm) {
    const DeckClock clock = read_deck_clock(*st, st->decks.active);
    if (clock.position && clock.duration && *clock.duration - *clock.position <= kStreamAheadSecs) stream = next;
  }
  const bool music = air_run(*st) == AirRun::Music;
  const bool starting = st->decks.track_starting;
  st.unlock();
  if (!next.empty() && !is_hora_marker(next)) open_ahead(next);
  // What comes next stands prerolled while music airs, so a command only sets it playing; a run lets it go.
  if (music) {
    keep_next_prerolled(state, [](const fs::path& folder) { return random_file_from_dir(folder); });
  } else {
    release_standby(state);
  }
  if (!stream.empty() && stream != mem.stream_ahead) {
    mem.stream_ahead = stream;
    prepare_one_shot(path_to_uri(stream), 0.0);  // it fades in under the music's fade
  } else if (music && !starting && !mem.stream_ahead.empty() && next != mem.stream_ahead) {
    // The queue changed under it: the connection nobody will take is let go. Not while a start is under way: what
    // comes next is not known then, and that start may be the stream's own, about to take this very connection (let
    // go, the stream opened again at its turn and aired only what its server sent from then on).
    mem.stream_ahead.clear();
    release_prepared_one_shot();
  }

  if (!song.empty() && song != mem.now_playing) {
    mem.now_playing = song;
    post_file_job("CurrentSong.txt", [path = home / "CurrentSong.txt", song] { (void)write_file_atomic(path, song); });
  }
  if (dry_with_entries) resume_dry_queue(state);
  return true;
}

void publish_air_view(const SharedAppState& state, AirTickMemory& mem) {
  auto v = std::make_shared<AirView>();
  {
    auto st = state->lock();
    v->tv_break = st->sequencer.tv_break_running;
    v->volume = st->settings.volume;
    v->duck_volume = st->settings.duck_volume;
    v->crossfade_secs = st->settings.crossfade_secs;
    v->on_air = st->decks.a.state == DeckState::Playing || st->decks.b.state == DeckState::Playing;
    v->comm = st->pipelines.comm;
    v->comm_label = st->on_air.comm_label;
    v->stop_after = st->decks.stop_after;
    // A deck whose track ended or failed holds its pipeline until the air lets it go (or, when the queue ran dry,
    // for good): it airs nothing, and the window says so instead of its title and last position.
    for (const ActiveDeck d : {ActiveDeck::A, ActiveDeck::B}) {
      const DeckRecord& deck = st->decks.at(d);
      const bool airs = deck.pipeline && !deck.bus.ended && !deck.bus.error;
      v->decks[d == ActiveDeck::B ? 1 : 0] = {airs ? deck.pipeline : nullptr, deck.stopped_after};
    }
    v->active = st->decks.active;
    v->title = st->on_air.title;
    const auto& queue = st->sequencer.queue;
    if (v->title.empty() && st->sequencer.current_index < queue.size()) {
      v->title = queue[st->sequencer.current_index].title;
    }
    v->path = st->on_air.path;
    v->station_name = st->settings.station_name;
    // Copied only when it changed: its texts are checked and the panel compares them on the window's loop.
    if (!mem.view_queue || mem.view_queue_version != st->sequencer.queue_version ||
        mem.view_queue->size() != queue.size()) {
      // Each entry the window is shown has an identity of its own, which its row's commands name.
      give_queue_ids(st->sequencer.queue);
      mem.view_queue = std::make_shared<const std::vector<Track>>(queue);
      mem.view_queue_version = st->sequencer.queue_version;
    }
    v->queue = mem.view_queue;
    v->queue_version = mem.view_queue_version;
  }
  state->publish_view(std::move(v));
}

bool on_air_tick(AirTick& tick) { return run_air_tick_of(tick, !tick.watch || tick.watch->should_look()); }

bool run_air_tick_of(AirTick& tick, bool look) {
  if (!tick.reader) tick.reader = std::make_shared<TickFileReader>(tmp_folder(tick.home));
  const auto queue_time = tick.memory.queue_file_time;
  (void)run_air_tick_with(tick.home, tick.state, tick.reader->take(look), tick.memory);
  if (tick.memory.queue_file_time != queue_time) tick.reader->queue_taken(tick.memory.queue_file_time);
  publish_air_view(tick.state, tick.memory);
  return true;
}

}  // namespace ov
