#include "estudio/automation/break_player.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "common/decimal.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/text.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/automation/one_shot.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/automation/time_announcement.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/report_log.hpp"

namespace ov {
namespace {

enum class Kind { Stream, Hora, File, NotFound, Playlist };

struct Resolved {
  Kind kind = Kind::NotFound;
  std::string file;  // the file that plays (a folder's random pick)
};

bool is_hora_item(const Commercial& c) { return is_hora_marker(c.path); }

Resolved resolve(const Commercial& c, bool playlists) {
  if (c.url) return {Kind::Stream, *c.url};
  if (playlists && is_playlist_item(c)) return {Kind::Playlist, c.path};
  if (is_hora_item(c)) return {Kind::Hora, {}};
  std::error_code ec;
  if (std::filesystem::is_directory(c.path, ec)) {
    if (auto pick = random_file_from_dir(c.path)) return {Kind::File, *pick};
    return {};
  }
  if (std::filesystem::exists(c.path, ec)) return {Kind::File, c.path};
  return {};
}

// What a break's run finds on disk as it begins: its jingles and each item's file (a folder's pick). Looked up off
// the air's thread: a slow folder delays the break's start, never what airs meanwhile.
struct BreakFiles {
  std::optional<std::string> opening;
  std::optional<std::string> closing;
  std::vector<Resolved> commercials;
  std::vector<Resolved> eventos;
};

// thread: any but the air's (it lists folders and looks at files).
BreakFiles look_up_break(const std::filesystem::path& home, const std::vector<Commercial>& commercials,
                         const std::vector<Commercial>& eventos, bool playlists) {
  BreakFiles f;
  f.opening = random_file_from_dir(home / "Ondivo" / "inicio-espacio-pub");
  f.closing = random_file_from_dir(home / "Ondivo" / "fin-espacio-pub");
  for (const auto& c : commercials) f.commercials.push_back(resolve(c, playlists));
  for (const auto& e : eventos) f.eventos.push_back(resolve(e, playlists));
  return f;
}

std::string file_label(const std::string& path) {
  const auto stem = std::filesystem::path(path).stem().string();
  return !stem.empty() && is_valid_utf8(stem) ? stem : std::string("Audio");
}

struct Run {
  SharedAppState state;
  CancelToken stop;
  double volume = 1.0;
  std::filesystem::path home;
  unsigned started = 0;
  // The sections of an emergent-event run: playlist items change the queue, the music goes on at the
  // queue's current entry, and the run's end also ends the event run.
  bool event_run = false;
  // The jingles, picked when the run begins so the one that follows an item can be prepared while it airs.
  std::optional<std::string> opening;
  std::optional<std::string> closing;
  // Set once the song on air when the break began has faded out and left (null: there was none to wait for).
  std::shared_ptr<bool> song_gone;
};

// A jingle picked for the run, when its folder had one; it writes no report line.
Task play_jingle(std::shared_ptr<Run> run, std::optional<std::string> pick, std::string then_prepare) {
  if (!pick || run->stop.cancelled()) co_return;
  OneShotItem item{path_to_uri(*pick),     file_label(*pick), run->volume, 0, false, StreamVoice::Break, nullptr,
                   std::move(then_prepare)};
  // What follows the jingle starts only once the song is gone, never over its fade.
  item.then_waits_for = run->song_gone;
  auto out = std::make_shared<OneShotResult>();
  co_await play_one_shot(run->state, std::move(item), run->stop, out);
}

// One item of a list, resolved when the run began. `commercial` selects the commercial rules (jingles,
// "comercial" report lines); `after_opening` and `then_prepare` are what to prepare while the opening
// jingle and the item itself air.
Task play_item(std::shared_ptr<Run> run, std::filesystem::path list, Commercial c, bool commercial, Resolved r,
               std::string after_opening, std::string then_prepare) {
  if (r.kind == Kind::Playlist) {
    remove_line_off_loop(list, c);
    co_await apply_event_playlist(run->state, c.path,
                                  commercial ? PlaylistMode::Replace : PlaylistMode::InsertAtCurrent);
    co_return;
  }
  if (r.kind == Kind::NotFound) {
    remove_line_off_loop(list, c);
    log().warn("{}{}", commercial ? "Comercial no encontrado: " : "Evento en espera no encontrado: ", c.path);
    co_return;
  }
  if (commercial && run->started == 0) {
    co_await play_jingle(run, run->opening, std::move(after_opening));
    if (run->stop.cancelled()) co_return;  // the item never started: its line stays
  }
  // Only the opening jingle sounds over the song's fade; the paid item or the event starts once it is gone.
  co_await until_song_gone(run->song_gone, run->stop);
  if (run->stop.cancelled()) co_return;
  if (commercial) ++run->started;
  // The line leaves as its item starts, rewritten off the air thread (list reads leave it out meanwhile).
  remove_line_off_loop(list, c);
  switch (r.kind) {
    case Kind::Stream: {
      const std::string shown = mask_url_credentials(r.file);
      log().info("{}{} ({}s)", commercial ? "Stream comercial: " : "Stream espera: ", shown,
                 decimal_to_text(c.duration));
      OneShotItem item{r.file, shown, run->volume, c.duration, true, StreamVoice::Break, nullptr, {}};
      auto out = std::make_shared<OneShotResult>();
      co_await play_one_shot(run->state, std::move(item), run->stop, out);
      break;
    }
    case Kind::Hora:
      co_await play_hora(run->state, run->stop);
      break;
    case Kind::File: {
      const double cap = c.duration > 0 ? c.duration + 0.6 : 0;
      OneShotItem item{path_to_uri(r.file),    file_label(r.file), run->volume, cap, false, StreamVoice::Break, nullptr,
                       std::move(then_prepare)};
      item.report = OwedLine{r.file, commercial ? ReportKind::Commercial : ReportKind::Event};
      auto out = std::make_shared<OneShotResult>();
      co_await play_one_shot(run->state, std::move(item), run->stop, out);
      if (out->played && !out->stopped) {
        if (commercial) {
          post_commercial_report(r.file, out->played_secs);
        } else {
          post_event_report(r.file, out->played_secs);
        }
      } else if (out->stopped) {
        log().warn("{}{}",
                   commercial ? "Comercial interrumpido, sin reporte: " : "Evento interrumpido, sin reporte: ", r.file);
      }
      break;
    }
    case Kind::NotFound:
    case Kind::Playlist:
      break;
  }
}

// How the song on air leaves a break that begins: it is already gone (an event run faded it), its fade is
// heard under the opening jingle (a break the queue reached), it fades out before the break begins (the
// operator's break command), or it is heard out as it would have been before the start taken back from it
// (`heard_out`, on its deck `heard_out_deck`).
enum class SongExit { Gone, UnderOpening, FadeFirst, HeardOut };

// The break run's end: the air's flags cleared and the music handed back where the queue stands (`track_index`), or,
// after a stop, a break asked for meanwhile run or the operator's choice started.
void hand_back_after_break(const std::shared_ptr<Run>& run, std::size_t track_index, std::uint64_t run_item) {
  const SharedAppState& state = run->state;
  const bool event_run = run->event_run;
  bool stopped = false;
  bool deferred_tanda = false;
  std::optional<std::size_t> deferred_start;
  std::optional<std::size_t> resume;
  {
    auto st = state->lock();
    stopped = run->stop.cancelled();
    st->sequencer.sequence_running = false;
    st->sequencer.break_running = false;
    st->sequencer.advance_pending = false;
    if (event_run) {
      st->sequencer.events_running = false;
      track_index = st->sequencer.current_index;
    }
    deferred_tanda = std::exchange(st->sequencer.tanda_deferred, false);
    deferred_start = std::exchange(st->sequencer.deferred_start, std::nullopt);
    if (stopped) {
      st->sequencer.stop_requested = false;
      st->sequencer.skip_requested = false;
    } else if (!st->sequencer.queue.empty()) {
      resume = track_index % st->sequencer.queue.size();
    } else if (st->sequencer.air_item == run_item) {
      st->sequencer.operator_choice.reset();
      note_queue_dry(*st);  // the first entries that arrive start the air again
    }
  }
  if (!stopped) {
    // The track start plays whatever break was asked for meanwhile before the entry itself.
    if (resume) hand_back(state, run_item, resume);
    return;
  }
  // Asked for after the stop: it runs now.
  if (deferred_tanda) {
    spawn(play_pending_tanda(run->home, state), air_context());
  } else {
    // Through the sequencer: only while nothing else took the air since the stop, the operator's choice first.
    hand_back(state, run_item, deferred_start);
  }
}

// How the song on air leaves as a break begins (see `SongExit`): `first`, what enters over its fade or as it ends, is
// opened meanwhile. `resume_at` is where the queue stands once the song has left, when the break waited for that.
Task see_song_out(std::shared_ptr<Run> run, SongExit song, std::string first, SharedElement heard_out,
                  ActiveDeck heard_out_deck, std::shared_ptr<std::optional<std::size_t>> resume_at) {
  const SharedAppState& state = run->state;
  if (!first.empty()) prepare_one_shot(first, run->volume);
  run->song_gone = std::make_shared<bool>(false);
  const double xfade = state->lock()->settings.crossfade_secs;
  if (song == SongExit::UnderOpening) {
    co_await begin_song_fade(state, xfade, run->stop, run->song_gone);
    co_return;
  }
  if (song == SongExit::HeardOut) {
    spawn(until_heard_out(state, std::move(heard_out), heard_out_deck, run->song_gone), air_context());
  } else {
    spawn(fadeout_active_deck(state, xfade, run->song_gone), air_context());
  }
  co_await until_song_gone(run->song_gone, run->stop);
  // Where the queue stands once the song has left, as the break hands back there.
  *resume_at = state->lock()->sequencer.current_index;
}

// The body of a break run whose sequence is already claimed.
Task run_break(std::vector<Commercial> commercials, std::vector<Commercial> eventos, SharedAppState state,
               std::size_t track_index, CancelToken stop, std::uint64_t run_item, bool event_run = false,
               SongExit song = SongExit::Gone, SharedElement heard_out = {},
               ActiveDeck heard_out_deck = ActiveDeck::A) {
  auto run = std::make_shared<Run>();
  run->event_run = event_run;
  run->state = state;
  run->home = home_dir_or_root();
  run->stop = stop;
  run->volume = state->lock()->settings.volume;
  const auto com_list = pending_list_path(run->home, PendingList::Comerciales);
  const auto esp_list = pending_list_path(run->home, PendingList::EventosEspera);
  // Named, not a temporary inside the co_await: GCC 12 frees such temporaries twice across the suspension.
  auto looking = off_loop([home = run->home, commercials, eventos, playlists = run->event_run] {
    return look_up_break(home, commercials, eventos, playlists);
  });
  BreakFiles found = co_await looking;
  run->opening = std::move(found.opening);
  run->closing = std::move(found.closing);
  // What airs, in order, as far as files go: each file is prepared while the one before it airs, so the
  // items follow each other without the time it takes to open a source between them.
  const std::vector<Resolved> rc = std::move(found.commercials);
  const std::vector<Resolved> re = std::move(found.eventos);
  auto file_uri = [](const Resolved& r) { return r.kind == Kind::File ? path_to_uri(r.file) : std::string(); };
  auto next_of = [&](std::size_t from_commercial, std::size_t from_evento) {
    for (std::size_t i = from_commercial; i < rc.size(); ++i) {
      if (rc[i].kind != Kind::NotFound && rc[i].kind != Kind::Playlist) return file_uri(rc[i]);
    }
    if (from_commercial <= rc.size() && from_evento == 0 && run->closing &&
        std::any_of(rc.begin(), rc.end(),
                    [](const Resolved& r) { return r.kind != Kind::NotFound && r.kind != Kind::Playlist; })) {
      return path_to_uri(*run->closing);
    }
    for (std::size_t j = from_evento; j < re.size(); ++j) {
      if (re[j].kind != Kind::NotFound && re[j].kind != Kind::Playlist) return file_uri(re[j]);
    }
    return std::string();
  };
  if (song != SongExit::Gone) {
    // What enters over the song's fade, or as it ends, is opened while the song plays on to it.
    const bool ads_air = std::any_of(
        rc.begin(), rc.end(), [](const Resolved& r) { return r.kind != Kind::NotFound && r.kind != Kind::Playlist; });
    const std::string first = ads_air && run->opening ? path_to_uri(*run->opening) : next_of(0, 0);
    auto resume_at = std::make_shared<std::optional<std::size_t>>();
    co_await see_song_out(run, song, first, std::move(heard_out), heard_out_deck, resume_at);
    if (*resume_at) track_index = **resume_at;
  }
  for (std::size_t i = 0; i < commercials.size(); ++i) {
    if (run->stop.cancelled()) break;
    co_await play_item(run, com_list, commercials[i], true, rc[i], next_of(i, 0), next_of(i + 1, 0));
  }
  if (run->started > 0 && !run->stop.cancelled()) {
    co_await play_jingle(run, run->closing, next_of(rc.size() + 1, 0));
  }
  for (std::size_t j = 0; j < eventos.size(); ++j) {
    if (run->stop.cancelled()) break;
    co_await play_item(run, esp_list, eventos[j], false, re[j], std::string(), next_of(rc.size() + 1, j + 1));
  }

  // Nothing of the break aired (every item missing): the music still comes back alone, never over the fade.
  co_await until_song_gone(run->song_gone, run->stop);

  hand_back_after_break(run, track_index, run_item);
}

}  // namespace

Task play_commercials_then_track(std::vector<Commercial> commercials, std::vector<Commercial> eventos,
                                 SharedAppState state, std::size_t track_index) {
  log().info("play_commercials_then_track: {} comerciales, {} espera, track_index={}", commercials.size(),
             eventos.size(), track_index);
  CancelToken stop;
  std::uint64_t item = 0;
  {
    auto st = state->lock();
    if (!claim_break_run(*st)) {
      st->sequencer.deferred_start = track_index;
      log().info("play_commercials_then_track: tanda o eventos en curso; se aplaza hasta su final");
      co_return;
    }
    item = st->sequencer.take_air();
    stop = st->sequencer.automation_stop;
  }
  co_await run_break(std::move(commercials), std::move(eventos), state, track_index, stop, item);
}

bool claim_break_run(AppState& st) {
  if (st.sequencer.sequence_running || st.sequencer.break_running || st.sequencer.events_running) return false;
  st.sequencer.sequence_running = true;
  st.sequencer.break_running = true;
  return true;
}

Task play_claimed_break(std::vector<Commercial> commercials, std::vector<Commercial> eventos, SharedAppState state,
                        std::size_t track_index, std::uint64_t run_item, CancelToken stop) {
  log().info("play_commercials_then_track: {} comerciales, {} espera, track_index={}", commercials.size(),
             eventos.size(), track_index);
  co_await run_break(std::move(commercials), std::move(eventos), state, track_index, stop, run_item,
                     /*event_run=*/false, SongExit::UnderOpening);
}

Task play_pending_tanda(std::filesystem::path home, SharedAppState state) {
  // Read off the air's thread; named, not a temporary inside the co_await (GCC 12).
  auto reading =
      off_loop([list = pending_list_path(home, PendingList::Comerciales)] { return load_commercials(list); });
  auto commercials = co_await reading;
  if (commercials.empty()) co_return;
  CancelToken stop;
  std::uint64_t item = 0;
  {
    auto st = state->lock();
    if (!claim_break_run(*st)) {
      st->sequencer.tanda_deferred = true;
      log().info("play_pending_tanda: tanda o eventos en curso; la orden se aplaza hasta su final");
      co_return;
    }
    stop = st->sequencer.automation_stop;
    item = st->sequencer.take_air();
  }
  co_await run_break(std::move(commercials), {}, state, 0, stop, item, /*event_run=*/false, SongExit::FadeFirst);
}

Task play_break_over_held_start(SharedAppState state, std::uint64_t held_item) {
  const auto home = home_dir_or_root();
  // Read off the air's thread; named, not a temporary inside the co_await (GCC 12).
  auto reading = off_loop([home] {
    return std::pair{load_commercials(pending_list_path(home, PendingList::Comerciales)),
                     load_eventos(pending_list_path(home, PendingList::EventosEspera))};
  });
  auto lists = co_await reading;
  if (lists.first.empty() && lists.second.empty()) co_return;
  CancelToken stop;
  std::uint64_t item = 0;
  {
    auto st = state->lock();
    // Heard meanwhile, or another run took the air: the song's own start is past, and the next start's break test
    // finds the lists as they stand then.
    if (air_run(*st) != AirRun::Music || !unheard_start_held(*st, held_item) || !claim_break_run(*st)) co_return;
    stop = st->sequencer.automation_stop;
    item = st->sequencer.take_air();
  }
  // Taken back before anything else runs on the air, so it cannot be heard between the test above and this.
  ActiveDeck followed_deck = ActiveDeck::A;
  SharedElement followed = take_back_unheard_start(state, &followed_deck);
  log().info("play_commercials_then_track: {} comerciales, {} espera, la entrada retenida vuelve tras la tanda",
             lists.first.size(), lists.second.size());
  const SongExit exit = followed ? SongExit::HeardOut : SongExit::FadeFirst;
  co_await run_break(std::move(lists.first), std::move(lists.second), state, 0, stop, item, /*event_run=*/false, exit,
                     std::move(followed), followed_deck);
}

Task play_event_sections(std::vector<Commercial> commercials, std::vector<Commercial> eventos, SharedAppState state,
                         CancelToken stop, std::uint64_t run_item) {
  co_await run_break(std::move(commercials), std::move(eventos), state, 0, stop, run_item, /*event_run=*/true);
}

void start_break_run(const std::filesystem::path& home, const SharedAppState& state) {
  spawn(play_pending_tanda(home, state), air_context());
}

void interrupt_pautaje(const SharedAppState& state) {
  SharedElement taken;
  {
    auto st = state->lock();
    const bool active = st->sequencer.sequence_running || st->sequencer.break_running || st->sequencer.events_running;
    st->sequencer.automation_stop.cancel();
    st->sequencer.automation_stop = CancelToken{};
    if (active) {
      // Runs that watch the flags rather than a token see the stop too; they clear it at their end.
      st->sequencer.skip_requested = true;
      st->sequencer.stop_requested = true;
    }
    st->sequencer.tanda_deferred = false;
    st->sequencer.deferred_start.reset();
    st->sequencer.operator_choice.reset();
    taken = std::exchange(st->pipelines.comm, nullptr);
    st->sequencer.break_running = false;
    st->sequencer.events_running = false;
  }
  release_prepared_one_shot();
  if (taken) {
    if (GstBusPtr bus{gst_element_get_bus(taken.get())}) gst_bus_set_flushing(bus.get(), TRUE);
    shutdown_pipeline(std::move(taken));
  }
}

void on_back_to_program_clicked(const SharedAppState& state) {
  SharedElement taken;
  {
    auto st = state->lock();
    st->sequencer.stop_requested = true;
    st->sequencer.automation_stop.cancel();
    st->sequencer.automation_stop = CancelToken{};
    taken = std::exchange(st->pipelines.comm, nullptr);
  }
  release_prepared_one_shot();
  if (taken) shutdown_pipeline(std::move(taken));
}

}  // namespace ov
