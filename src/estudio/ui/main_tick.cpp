#include "estudio/ui/main_tick.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "common/vu_leds.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_durations.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/stream_entry.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/main_tick_core.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/resources.hpp"
#include "estudio/ui/valued_area.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {

namespace fs = std::filesystem;

namespace {

// How long before the end of the song on air the stream entry after it starts to connect: a stream that never
// answers is given up within its start limit (3 s), known by the time the song is asked to hand over.
constexpr double kStreamAheadSecs = 12.0;

bool& loop_of(AppState& st, ActiveDeck deck) { return deck == ActiveDeck::A ? st.decks.a.loop : st.decks.b.loop; }

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

void set_text(Gtk::Label* label, const Glib::ustring& text) {
  if (label != nullptr && label->get_text() != text) label->set_text(text);
}

void set_slider(const Glib::RefPtr<Gtk::Adjustment>& adj, double upper, double value) {
  if (!adj) return;
  adj->set_upper(upper);
  adj->set_value(value);
}

void set_tooltip(Gtk::Label* label, const std::string& path) {
  if (label == nullptr) return;
  if (path.empty() || !is_valid_utf8(path)) {
    label->set_has_tooltip(false);
  } else {
    label->set_tooltip_text(path);
  }
}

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
      log().warn("Deck {}: silencio sostenido {}s — {}", letter, fixed(in.silence_max_secs, 0), word);
    } else {
      log().warn("Deck {}: reloj={}s pos={}s drift={}s — {}", letter, fixed(wd.clock, 1), fixed(in.position, 1),
                 fixed(wd.drift, 1), word);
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

void swap_class(Gtk::Widget* w, bool want_stop) {
  if (w == nullptr) return;
  if (want_stop && !w->has_css_class("deck-icon-btn-stop")) {
    w->remove_css_class("deck-icon-btn");
    w->add_css_class("deck-icon-btn-stop");
  } else if (!want_stop && w->has_css_class("deck-icon-btn-stop")) {
    w->remove_css_class("deck-icon-btn-stop");
    w->add_css_class("deck-icon-btn");
  }
}

void clear_rows(Gtk::ListBox& list) {
  while (auto* child = list.get_first_child()) list.remove(*child);
}

}  // namespace

TmpWatch::TmpWatch(const fs::path& tmp, std::function<void()> on_change) : on_change_(std::move(on_change)) {
  try {
    monitor_ = Gio::File::create_for_path(tmp.string())->monitor_directory();
    monitor_->signal_changed().connect(
        [this](const Glib::RefPtr<Gio::File>&, const Glib::RefPtr<Gio::File>&, Gio::FileMonitor::Event) {
          changed_ = true;
          if (on_change_) on_change_();
        });
  } catch (const Glib::Error& e) {
    log().warn("tmp: sin vigilancia de cambios ({}); se lee cada segundo", e.what());
  }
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
    log().warn("Timer gap {}s detectado — reseteando detectores de silencio (ARM/screen-blank)", fixed(*gap, 1));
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

// What the window shows: the air's latest view, and the queue's entries when they changed since the panel last
// took them.
struct WindowView {
  std::shared_ptr<const AirView> air;
  std::size_t queue_size = 0;
  std::optional<std::vector<Track>> queue;
};

// Nothing until the air handed over a view: the window never takes the state's lock, and shows the air's latest.
std::optional<WindowView> take_window_view(MainTickWidgets& w) {
  WindowView v;
  v.air = w.state->latest_view();
  if (!v.air) return std::nullopt;
  v.queue_size = v.air->queue ? v.air->queue->size() : 0;
  if (w.queue_list != nullptr && v.air->queue) {
    // Every change of the entries (an edit, a start, a remote edit, a reload of the file) moves the queue's
    // version, so a queue that stands still costs this run nothing however long it is.
    MainTickMemory& mem = w.memory;
    if (mem.queue_version != v.air->queue_version || mem.queue_length != v.queue_size) {
      mem.queue_version = v.air->queue_version;
      mem.queue_length = v.queue_size;
      v.queue = *v.air->queue;
    }
  }
  return v;
}

// The queue panel's rows and the queue's total length.
void show_queue(MainTickWidgets& w, const std::vector<Track>& queue) {
  std::vector<QueueRowData> rows;
  rows.reserve(queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Track& t = queue[i];
    rows.push_back({i, to_valid_utf8(t.title), to_valid_utf8(t.path), t.duration, t.path, t.id});
  }
  w.queue_list->show_rows(std::move(rows));
  if (w.queue_total != nullptr) set_text(w.queue_total, "Total: " + time_text(queue_total(queue)));
}

// The clock, the video area and the back-to-programme button.
void show_header(MainTickWidgets& w, const AirView& v) {
  MainTickMemory& mem = w.memory;
  set_text(w.clock, Glib::DateTime::create_now_local().format("%H:%M:%S"));
  if (w.video && w.video->video_ver != mem.video_version) {
    mem.video_version = w.video->video_ver;
    if (w.video_revealer != nullptr) w.video_revealer->set_reveal_child(w.video->video_has_content);
  }
  if (v.tv_break != mem.back_sensitive) {
    mem.back_sensitive = v.tv_break;
    if (w.back_to_program != nullptr) w.back_to_program->set_sensitive(v.tv_break);
  }
  if (w.client_origin) set_text(w.client_origin_label, w.client_origin->get());
}

void show_start_button(MainTickWidgets& w, bool on_air) {
  MainTickMemory& mem = w.memory;
  if (on_air == mem.start_on_air) return;
  mem.start_on_air = on_air;
  if (w.start == nullptr) return;
  auto& texture = mem.start_icon[on_air ? 1 : 0];
  if (!texture) texture = texture_from_bytes(icono(on_air ? "power-on.svg" : "power.svg"), icon_pixel_size(36));
  if (*texture) {
    auto* image = Gtk::make_managed<Gtk::Image>(*texture);
    image->set_pixel_size(icon_pixel_size(36));
    w.start->set_child(*image);
  }
}

void show_commercial(MainTickWidgets& w, const AirView& v) {
  if (v.comm) {
    const double p = std::floor(query_secs(v.comm.get(), false).value_or(0));
    const double d = std::max(std::floor(query_secs(v.comm.get(), true).value_or(0)), 1.0);
    set_text(w.comm_position, time_text(p));
    set_text(w.comm_duration, time_text(d));
    set_slider(w.comm_adjustment, d, p);
    if (!v.comm_label.empty()) {
      set_text(w.now_playing, "📢  " + to_valid_utf8(v.comm_label));
      set_text(w.comm_title, to_valid_utf8(v.comm_label));
    }
  } else {
    set_text(w.comm_position, "00:00");
    set_text(w.comm_duration, "00:00");
    set_slider(w.comm_adjustment, 100, 0);
    set_text(w.comm_title, i18n::tr("now.no_ad"));
  }
}

void show_meters(MainTickWidgets& w, bool stop_after) {
  double left = 0;
  double right = 0;
  {
    auto meters = w.state->meters()->lock();
    if (meters->vu_on) {
      meters->vu_left = std::max(meters->vu_left * 0.85, 0.0);
      meters->vu_right = std::max(meters->vu_right * 0.85, 0.0);
    } else {
      meters->vu_left = 0;
      meters->vu_right = 0;
    }
    left = meters->vu_left;
    right = meters->vu_right;
  }
  if (w.meter_left) *w.meter_left = left;
  if (w.meter_right) *w.meter_right = right;
  for (auto [area, level] : {std::pair{w.meter_left_area, left}, std::pair{w.meter_right_area, right}}) {
    if (area == nullptr) continue;
    area->queue_draw();
    tell_lit_share(*area, vu_lit_count(level), kVuLedCount);
  }
  swap_class(w.stop_at_end_a, stop_after);
  swap_class(w.stop_at_end_b, stop_after);
}

void show_deck(MainTickWidgets& w, int i, const AirView::Deck& deck) {
  if (!deck.pipeline) {
    set_text(w.deck_title[i], i18n::tr(deck.stopped_after ? "now.stopped_after" : "now.no_track"));
    if (w.deck_title[i] != nullptr) w.deck_title[i]->set_has_tooltip(false);
    set_text(w.deck_position[i], "00:00");
    set_text(w.deck_duration[i], "00:00");
    set_slider(w.deck_adjustment[i], 100, 0);
    return;
  }
  const double p = std::floor(query_secs(deck.pipeline.get(), false).value_or(0));
  const double d = std::max(std::floor(item_length_secs(deck.pipeline.get()).value_or(0)), 1.0);
  set_text(w.deck_position[i], time_text(p));
  set_text(w.deck_duration[i], time_text(d));
  set_slider(w.deck_adjustment[i], d, p);
}

// The title on air, the decks' titles and the status line.
void show_now_playing(MainTickWidgets& w, const AirView& v, std::size_t queue_size) {
  const std::string queue_count = std::to_string(queue_size) + " temas en cola";
  if (v.comm) return;
  const bool stopped_after = v.decks[0].stopped_after || v.decks[1].stopped_after;
  if (v.decks[0].pipeline || v.decks[1].pipeline) {
    if (v.title.empty()) return;
    const std::string title = to_valid_utf8(v.title);
    set_text(w.now_playing, "▶  " + title);
    const int i = v.active == ActiveDeck::B ? 1 : 0;
    set_text(w.deck_title[i], title);
    set_tooltip(w.deck_title[i], v.path);
    set_text(w.status, "▶ " + queue_count);
  } else {
    set_text(w.now_playing, i18n::tr(stopped_after ? "now.stopped_end" : "now.app_name"));
    if (!v.decks[0].stopped_after) set_text(w.deck_title[0], i18n::tr("now.no_track"));
    if (!v.decks[1].stopped_after) set_text(w.deck_title[1], i18n::tr("now.no_track"));
    set_text(w.status, queue_count);
  }
  set_text(w.station_name, to_valid_utf8(v.station_name));
}

// The three lists as the window shows them, read off its loop: a list on a slow disk would freeze the window.
struct ListsRead {
  std::string commercial_text;
  std::vector<std::string> waiting;
  std::vector<std::string> emergent;
};

ListsRead read_lists(const fs::path& tmp) {
  ListsRead r;
  if (auto list = read_text_file(tmp / player_files::kCommercials)) r.commercial_text = std::move(*list);
  r.waiting = pending_entries(tmp / player_files::kWaitingEvents);
  r.emergent = pending_entries(tmp / player_files::kEvents);
  return r;
}

void show_lists(MainTickWidgets& w, const fs::path& tmp, ListsRead read) {
  MainTickMemory& mem = w.memory;
  if (w.breaks_box != nullptr && (!mem.breaks_built || read.commercial_text != mem.commercial_list ||
                                  mem.breaks_runs >= MainTickMemory::kBreaksRebuildRuns)) {
    mem.breaks_built = true;
    mem.breaks_runs = 0;
    mem.commercial_list = std::move(read.commercial_text);
    refresh_tandas_box(*w.breaks_box, w.home, w.state);
  }
  const bool shown = !read.waiting.empty() || !read.emergent.empty();
  if (w.waiting_events != nullptr)
    show_pending_list(*w.waiting_events, tmp / player_files::kWaitingEvents, read.waiting, mem.waiting_list);
  if (w.emergent_events != nullptr)
    show_pending_list(*w.emergent_events, tmp / player_files::kEvents, read.emergent, mem.emergent_list);
  if (w.events_pane != nullptr && w.events_pane->get_visible() != shown) w.events_pane->set_visible(shown);
}

// The break panel, the two event lists and their pane: read when the watch saw a change, and at least every 30 s
// (coming breaks enter the panel's four hours), one read at a time.
void refresh_lists(MainTickWidgets& w, const fs::path& tmp, bool look) {
  MainTickMemory& mem = w.memory;
  ++mem.breaks_runs;
  if (!look && mem.breaks_runs < MainTickMemory::kBreaksRebuildRuns) return;
  if (mem.lists_reading) return;
  mem.lists_reading = std::make_shared<int>(0);
  run_off_loop<ListsRead>(
      mem.lists_reading, [tmp] { return read_lists(tmp); },
      [&w, tmp](ListsRead read) {
        w.memory.lists_reading.reset();
        show_lists(w, tmp, std::move(read));
      });
}

void show_window(MainTickWidgets& w, bool look) {
  const auto view = take_window_view(w);
  if (!view) return;
  const AirView& v = *view->air;
  show_header(w, v);
  set_text(w.volume, i18n::fill(i18n::tr("vol.fmt"), {{"{up}", fixed(v.volume * 100, 0)},
                                                      {"{dn}", fixed(v.duck_volume * 100, 0)},
                                                      {"{mix}", fixed(v.crossfade_secs, 1)}}));
  show_start_button(w, v.on_air);
  show_commercial(w, v);
  show_meters(w, v.stop_after);
  show_deck(w, 0, v.decks[0]);
  show_deck(w, 1, v.decks[1]);
  show_now_playing(w, v, view->queue_size);
  if (view->queue) show_queue(w, *view->queue);
  refresh_lists(w, tmp_folder(w.home), look);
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
  st.unlock();
  if (!next.empty() && !is_hora_marker(next)) open_ahead(next);
  if (!stream.empty() && stream != mem.stream_ahead) {
    mem.stream_ahead = stream;
    prepare_one_shot(path_to_uri(stream), 0.0);  // it fades in under the music's fade
  } else if (music && !mem.stream_ahead.empty() && next != mem.stream_ahead) {
    // The queue changed under it: the connection nobody will take is let go.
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

bool on_window_tick(MainTickWidgets& w) {
  const bool look = !w.watch || w.watch->should_look();
  show_window(w, look);
  return true;
}

bool on_main_tick(MainTickWidgets& w) {
  // Files are read only when the watch saw a change (or at its slow fallback poll).
  const bool look = !w.watch || w.watch->should_look();
  const bool on = run_air_tick(w.home, w.state, look, w.air_memory);
  publish_air_view(w.state, w.air_memory);
  if (!on) return true;
  show_window(w, look);
  return true;
}

bool on_status_snapshot_tick(const fs::path& home, const SharedAppState& state) {
  StatusFields fields;
  {
    auto st = state->lock();
    fields = copy_status_fields(*st);
  }
  // Counting the lists and the synced write are file work: off the loop, with the fields of now.
  post_file_job("estado.json",
                [tmp = tmp_folder(home), fields] { escribir_estado_json(tmp, build_estado(fields, tmp)); });
  return true;
}

void show_pending_list(Gtk::ListBox& list, const fs::path& file, const std::vector<std::string>& entries,
                       std::string& last_text) {
  std::string text = join_lines(entries);
  if (text == last_text) return;
  last_text = std::move(text);
  clear_rows(list);
  const std::size_t n = entries.size();
  std::vector<std::pair<Gtk::Label*, Gtk::Label*>> cells;
  cells.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& entry = entries[i];
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* name = Gtk::make_managed<Gtk::Label>(to_valid_utf8(quick_name_for_queue_line(entry)));
    name->set_halign(Gtk::Align::START);
    name->set_hexpand(true);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    name->set_tooltip_text(to_valid_utf8(entry));
    auto* dur = Gtk::make_managed<Gtk::Label>(std::string("—"));
    cells.emplace_back(name, dur);
    dur->add_css_class("queue-dur-label");
    dur->set_halign(Gtk::Align::END);
    Gtk::Button* up = icon_button(icono("queue-up.svg"), "Subir en la cola", 24);
    Gtk::Button* down = icon_button(icono("queue-down.svg"), "Bajar en la cola", 24);
    up->add_css_class("queue-action-btn");
    down->add_css_class("queue-action-btn");
    up->set_sensitive(i != 0);
    down->set_sensitive(i + 1 < n);
    up->signal_clicked().connect([file, i] {
      if (const auto s = swap_lines_in_file(file, i - 1, i); !s) log().warn("{}: {}", file.string(), s.error());
    });
    down->signal_clicked().connect([file, i] {
      if (const auto s = swap_lines_in_file(file, i, i + 1); !s) log().warn("{}: {}", file.string(), s.error());
    });
    box->append(*name);
    box->append(*dur);
    box->append(*up);
    box->append(*down);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    if (i == 0) row->add_css_class("playing-row");
    list.append(*row);
  }
  // Names and lengths are measured off the loop (a file on a hung mount would freeze the window and the
  // tick with it); a newer rebuild of the list drops the token, and with it this answer.
  auto token = std::make_shared<int>(0);
  g_object_set_data_full(G_OBJECT(list.gobj()), "ov-lengths-token", new std::shared_ptr<int>(token),
                         [](gpointer p) { delete static_cast<std::shared_ptr<int>*>(p); });
  queue_lines_info_async(entries, token, [cells = std::move(cells)](std::vector<QueueLineInfo> info) {
    for (std::size_t i = 0; i < info.size() && i < cells.size(); ++i) {
      set_text(cells[i].first, to_valid_utf8(info[i].name));
      set_text(cells[i].second, info[i].seconds > 0 ? time_text(info[i].seconds) : std::string("—"));
    }
  });
}

}  // namespace ov
