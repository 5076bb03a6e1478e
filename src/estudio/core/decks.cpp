#include "estudio/core/decks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "common/shared_file.hpp"
#include "estudio/core/air_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/deck_video.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "estudio/core/owed_lines.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

constexpr unsigned kStepMs = 50;
// A local file prerolls in tens of milliseconds, but seconds on a busy machine or a slow disk: the next item
// is asked for well before it is due, and its start is waited for while the item on air plays on. The limit
// only bounds a source that never delivers (a stalled mount), so the queue goes on.
constexpr auto kPrerollLimit = kSourceLimit;

std::size_t clamp_index(std::size_t index, std::size_t size) { return size == 0 ? 0 : std::min(index, size - 1); }

bool is_stream_uri(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

bool is_folder_entry(std::string_view path) { return path.size() > 2 && path.ends_with("/*"); }

struct LoadedEntry {
  SharedElement pipeline;
  std::string path;  // the file that plays (a folder entry's random pick)
  std::string title;
};

// The deck's slot emptied; a pipeline it held is released and the deck stopped.
void release_slot(AppState& st, ActiveDeck deck) {
  SharedElement old = std::exchange(st.decks.at(deck).pipeline, nullptr);
  if (!old) return;
  st.decks.at(deck).state = DeckState::Stopped;
  st.decks.at(deck).bus = {};
  shutdown_pipeline(std::move(old));
  log().info("Deck {}: pipeline liberado", deck_letter(deck));
}

// A local path that is not a regular file (a FIFO, a device, a folder) would block or fail in the
// source's open(); `stat` answers at once and never opens it. thread: any but the air's.
std::optional<std::string> refuse_local_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("no se encuentra (") + std::strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return std::string("no es un archivo normal");
  return std::nullopt;
}

// What a start finds on disk before it builds: the file a folder entry plays, and why a local file cannot play.
struct EntryLook {
  std::optional<std::string> pick;
  std::optional<std::string> refused;
};

// Whether `entry` must be looked at on disk before it is built: a folder's pick, or a local file not opened ahead
// (one opened ahead was looked at there).
bool entry_needs_look(const Track& entry) {
  if (is_folder_entry(entry.path)) return true;
  const std::string uri = path_to_uri(entry.path);
  return !uri.empty() && uri != "file://" && !is_stream_uri(uri) && !opened_ahead_as_file(entry.path);
}

// thread: any but the air's (it lists folders and stats files).
EntryLook look_at_entry(const Track& entry, const FolderPick& pick_from) {
  EntryLook out;
  std::string path = entry.path;
  if (is_folder_entry(entry.path)) {
    out.pick = pick_from ? pick_from(entry.path.substr(0, entry.path.size() - 2)) : std::nullopt;
    if (!out.pick) return out;
    path = *out.pick;
  }
  const std::string uri = path_to_uri(path);
  if (!uri.empty() && uri != "file://" && !is_stream_uri(uri) && !opened_ahead_as_file(path)) {
    out.refused = refuse_local_path(path);
  }
  return out;
}

// Builds `entry` (at `index` in the queue) for `deck`, not started, from values copied out of the state and what
// `look` found on disk, so the state is never held meanwhile and the air touches no file. thread: air.
std::optional<LoadedEntry> build_entry_from(const Track& entry, ActiveDeck deck, std::size_t index, double volume,
                                            const EntryLook& look) {
  LoadedEntry out{nullptr, entry.path, entry.title};
  if (is_folder_entry(entry.path)) {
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
  if (!is_stream_uri(uri)) note_length_file(out.pipeline.get(), out.path);
  log().info("Deck {}: pipeline creado OK", deck_letter(deck));
  return out;
}

void erase_entry(AppState& st, std::size_t index) {
  if (index >= st.sequencer.queue.size()) return;
  st.sequencer.queue.erase(st.sequencer.queue.begin() + static_cast<std::ptrdiff_t>(index));
  ++st.sequencer.queue_version;
}

struct EndedTrack {
  std::string path;
  double secs = 0;
};

// What a track aired when the rule itself took it off (its fade or its end reached): its length, or its
// position, rounded; a track of 0.6 s that played whole or faded at 0.95 s still aired a second.
std::optional<double> aired_secs_left_by_rule(GstElement* pipeline) {
  if (const auto secs = aired_secs(pipeline)) return secs;
  const auto pos = played_secs(pipeline);
  if (!pos || std::round(*pos) < 1.0) return std::nullopt;
  return std::round(*pos);
}

// The report line of the track on air, taken once (under the lock); written by `write_ended`.
std::optional<EndedTrack> take_ended_track(AppState& st, GstElement* on_air) {
  if (st.on_air.path.empty() || st.on_air.logged || on_air == nullptr) return std::nullopt;
  const auto secs = aired_secs(on_air);
  if (!secs) return std::nullopt;
  st.on_air.logged = true;
  return EndedTrack{st.on_air.path, *secs};
}

// Written off the air, in airing order: a slow report folder or music folder never holds the air.
void write_ended(const std::optional<EndedTrack>& ended, bool with_history) {
  if (!ended) return;
  post_song_report(ended->path, ended->secs, with_history);
}

// Whether a started item's sound has reached the output: it plays and the output has taken more than a moment of
// it. What the sound server already holds is heard even when the pipeline is let go at once: a soak heard 0.2 s of
// a song taken back 0.23 s after it began, which then aired again whole.
bool reached_output(GstElement* pipeline) {
  if (GST_STATE(pipeline) != GST_STATE_PLAYING) return false;
  const auto pos = query_secs(pipeline, false);
  if (!pos) return true;  // it plays; unknown how far, so taken as heard
  return *pos >= 0.05;
}

// A command (any start but one the item on air asked for by its own end, or one after a run off the decks) over a
// song whose fade-in still rises stops that rise where it stands: the song the operator skips is never heard to swell
// while what follows is made ready, and it fades out from there. Called locked.
void hold_rise_for_command(AppState& st, const StartRequest& req) {
  if (req.follows) return;
  const DeckRecord& deck = st.decks.at(st.decks.active);
  GstElement* p = deck.pipeline.get();
  if (p == nullptr || deck.pipeline == st.decks.fading_out || st.sequencer.own_end_item == deck.item) return;
  const auto rise = volume_rise_left(p);
  if (!rise) return;
  const double level = pipeline_volume(p, 0.0);
  set_pipeline_volume(p, level);
  st.decks.held_rise = HeldRise{deck.pipeline, level, rise->to, rise->seconds_left};
  log().info("Deck {}: la orden llega en su entrada; queda en {:.2f}", deck_letter(st.decks.active), level);
}

// Nothing took the held song out after all (its command started nothing): it rises on to its level over what was
// left of its rise. Called locked.
void resume_held_rise(AppState& st) {
  const auto held = std::exchange(st.decks.held_rise, std::nullopt);
  if (!held) return;
  const SharedElement p = held->pipeline.lock();
  // Taken off the air meanwhile, or already given another ramp (a fade): that one stands.
  if (!p || st.decks.at(st.decks.active).pipeline != p || volume_ramp_end(p.get())) return;
  ramp_pipeline_volume(p.get(), held->level, held->to, held->seconds_left);
}

}  // namespace

bool unheard_start_held(const AppState& st, std::uint64_t item) {
  const auto& u = st.decks.unheard;
  if (!u || u->item != item) return false;
  const SharedElement incoming = u->incoming.lock();
  const auto& deck = st.decks.at(st.decks.active);
  return incoming && deck.pipeline == incoming && deck.item == item && !reached_output(incoming.get());
}

namespace {

// A started entry that was never heard goes back into the queue at `at`, in memory and in the file (after its
// removal, in order on the file worker), and the queue goes on there. Called locked.
void return_unheard_entry(AppState& st, const SharedAppState& state, const UnheardStart& u, std::size_t at) {
  auto& queue = st.sequencer.queue;
  at = std::min(at, queue.size());
  QueueFileEdit edit;
  edit.place = queue_place(queue, at);
  if (auto line = format_queue_line(u.entry)) edit.lines = std::move(*line);
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), u.entry);
  ++st.sequencer.queue_version;
  st.sequencer.current_index = at;
  if (!edit.lines.empty()) post_queue_edit(st, state, u.queue_file, std::move(edit), "start_next_track");
  log().info("start_next_track: '{}' no llegó a sonar; vuelve a la cola", u.entry.title);
}

// A start not heard yet leaves the air: its pipeline comes out of its slot (the caller releases it, so it never
// sounds and writes no report or history line), the item it followed is on air again until it is heard out (its
// fade or play-out writes its line), and its entry goes back where it stood. Nothing when there is none or it is
// heard already. Called locked.
struct TakenBack {
  SharedElement dropped;
  SharedElement followed;
  ActiveDeck followed_deck = ActiveDeck::A;
  std::size_t index = 0;  // where its entry went back
};
std::optional<TakenBack> take_unheard_off_air(AppState& st, const SharedAppState& state) {
  auto& decks = st.decks;
  if (!decks.unheard) return std::nullopt;
  UnheardStart u = std::move(*decks.unheard);
  decks.unheard.reset();
  const ActiveDeck deck = decks.active;
  const SharedElement incoming = u.incoming.lock();
  if (!incoming || decks.at(deck).pipeline != incoming || decks.at(deck).item != u.item ||
      reached_output(incoming.get())) {
    return std::nullopt;
  }
  TakenBack out;
  out.dropped = std::exchange(decks.at(deck).pipeline, nullptr);
  decks.at(deck).state = DeckState::Stopped;
  decks.at(deck).bus = {};
  out.followed = u.outgoing.lock();
  out.followed_deck = u.outgoing_deck;
  if (out.followed && decks.at(u.outgoing_deck).pipeline == out.followed) decks.active = u.outgoing_deck;
  st.on_air.title = u.before_title;
  st.on_air.path = u.before_path;
  st.on_air.started = u.before_started;
  st.on_air.logged = true;
  out.index = std::min(u.index, st.sequencer.queue.size());
  return_unheard_entry(st, state, u, u.index);
  return out;
}

// The crossfade's values, shared between its start and its timer. The gains themselves ramp on each
// pipeline's stream time (see gain_ramp.hpp); the timer only follows the picture's opacity and releases
// the outgoing pipeline once its ramp has run out.
struct CrossfadeRun {
  SharedAppState state;
  double seconds = 0;
  // Wall seconds after which an outgoing pipeline that stopped answering is released all the same.
  double give_up_after = 0;
  MonoTime began = MonoClock::now();
  std::optional<double> out_ramp_end;  // the outgoing pipeline's stream time at which it is silent
  std::mutex outgoing_mutex;           // taken before the state lock, never the other way round
  SharedElement outgoing;
  SharedElement incoming;
  bool incoming_is_b = false;
  bool outgoing_is_b = false;
  CancelToken cancel;  // a newer start: the picture is its; this fade still runs out on its own
  bool picture_done = false;
  // The outgoing track's report line rides on its pipeline (`owe_report_line`), written when it leaves the air with
  // the seconds it really aired, or at the player's end should that come first.
};

// Ends the fade of the outgoing pipeline (silent by then) and releases it.
void release_crossfade_outgoing(CrossfadeRun& run) {
  std::lock_guard cell(run.outgoing_mutex);
  SharedElement out = std::exchange(run.outgoing, nullptr);
  if (!out) return;
  const auto owed = take_owed_line(out.get());
  std::optional<double> secs;
  if (owed) secs = aired_secs_left_by_rule(out.get());
  {
    auto st = run.state->lock();
    const ActiveDeck deck = run.outgoing_is_b ? ActiveDeck::B : ActiveDeck::A;
    if (st->decks.at(deck).pipeline == out) {
      st->decks.at(deck).pipeline.reset();
      st->decks.at(deck).state = DeckState::Stopped;
      st->decks.at(deck).bus = {};
    }
    if (st->decks.fading_out == out) st->decks.fading_out.reset();
  }
  if (owed && secs) post_owed_line(*owed, *secs);
  ramp_out_and_release(std::move(out), 0.0);
}

// Whether the outgoing pipeline's ramp has run out: its stream time passed the ramp's end, its stream
// ended, or (a pipeline that stopped answering) well after the fade's length.
bool crossfade_done(CrossfadeRun& run) {
  std::lock_guard cell(run.outgoing_mutex);
  if (!run.outgoing) return true;
  GstElement* out = run.outgoing.get();
  if (pipeline_ended(out)) return true;
  const auto pos = query_secs(out, false);
  if (pos && run.out_ramp_end && *pos >= *run.out_ramp_end) return true;
  const double wall = std::chrono::duration<double>(MonoClock::now() - run.began).count();
  return wall > run.give_up_after;
}

gboolean on_crossfade_tick(gpointer data) {
  auto& run = *static_cast<CrossfadeRun*>(data);
  if (!run.picture_done) {
    const double wall = std::chrono::duration<double>(MonoClock::now() - run.began).count();
    const double shown = run.cancel.cancelled() || !(run.seconds > 0) ? 1.0 : std::min(1.0, wall / run.seconds);
    deck_picture_opacity(run.incoming_is_b ? ActiveDeck::B : ActiveDeck::A, shown);
    run.picture_done = shown >= 1.0;
  }
  // The sound leaves when its ramp has run out (or its track ended); the pictures still cross for the
  // crossfade's whole length.
  if (crossfade_done(run)) release_crossfade_outgoing(run);
  bool sound_left = false;
  {
    std::lock_guard cell(run.outgoing_mutex);
    sound_left = !run.outgoing;
  }
  return sound_left && run.picture_done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The most the output's buffer is taken to hold (a position read just after a start can lag far behind).
constexpr double kMaxAhead = 1.0;
// How far beyond the near-end lead a track may still be from its fade and play on to it.
constexpr double kHoldSlack = 0.5;
// A command's start lets an item that plays to its end finish when no more than this is left of it.
constexpr double kCommandPlayOutSecs = 0.45;
// A fade ends that much before the track's length, which its last buffer may fall short of.
constexpr double kFadeEndSpare = 0.05;

// Starts a deck's item that was held prerolled, `delay` seconds from now, timed off the air's loop, unless
// it left its deck meanwhile (a newer start, a stop, a hand-over that plays it out). An item with a picture
// starts at once: its picture keeps step with the clock. The clock thread takes the state's lock, which is
// only ever held over memory work (see app_state.hpp): a start falls due on time whatever the disk does.
// thread: air.
void start_held_item(const SharedAppState& state, ActiveDeck deck, const SharedElement& pipeline, double delay) {
  if (!plays_sound_only(pipeline.get())) {
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    return;
  }
  std::weak_ptr<GuardedAppState> weak = state;
  play_after(pipeline, delay, [weak, deck](GstElement* p) {
    const auto shared = weak.lock();
    if (!shared) return;
    auto st = shared->lock();  // held while it starts: a release cannot come in between
    if (st->decks.at(deck).pipeline.get() == p && GST_STATE(p) != GST_STATE_PLAYING) play_held(p);
  });
}

// Starts the crossfade; `report` is the outgoing track's report line to write when it leaves. With
// `incoming_full` the incoming item (too short to crossfade) is already at its level and is not faded in.
void begin_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                     double seconds, double target_volume, std::optional<EndedTrack> report, bool history,
                     bool incoming_full = false) {
  auto* run = new CrossfadeRun;
  note_release_work(+1);  // it may still write the outgoing track's report line: counted until it is done
  run->state = state;
  run->seconds = seconds;
  run->outgoing = std::move(outgoing);
  run->incoming = std::move(incoming);
  run->outgoing_is_b = outgoing_is_b;
  run->incoming_is_b = !outgoing_is_b;
  if (report) owe_report_line(run->outgoing.get(), OwedLine{report->path, ReportKind::Song, history});
  {
    auto st = state->lock();
    st->decks.fade_cancel.cancel();
    st->decks.fade_cancel = run->cancel;
    st->decks.fading_out = run->outgoing;
  }
  const double out_from = std::min(target_volume, pipeline_volume(run->outgoing.get(), target_volume));
  // The outgoing track fades out whole before its own end: never over more than what is left of it.
  double ramp = seconds;
  double hold = 0;  // seconds of its stream it plays on at its level before the fade
  const auto out_length = item_length_secs(run->outgoing.get());
  const auto out_at = volume_stream_time(run->outgoing.get());
  if (out_length && out_at && *out_length > *out_at) {
    const double left = *out_length - *out_at;
    ramp = std::min(ramp, left);
    // The near-end ask comes early on purpose (the next item prerolls meanwhile): a track asked for then
    // plays on, and its fade ends with it, instead of losing what the ask was early.
    if (left - ramp <= kCrossfadeLead + kHoldSlack) hold = std::max(0.0, left - ramp - kFadeEndSpare);
  }
  // A short song may be asked for while its own fade-in still runs: it rises to its level first, and its
  // fade-out begins only then (shortened to what is left), instead of freezing at the level it had reached.
  const auto rise_end = volume_ramp_end(run->outgoing.get());
  const double rising = rise_end && out_at && *rise_end > *out_at ? *rise_end - *out_at : 0.0;
  if (rising > 0 && out_from < target_volume - 1e-3 && hold < rising) {
    if (out_length && out_at && *out_length > *out_at) {
      ramp = std::min(ramp, std::max(0.1, *out_length - *out_at - rising - kFadeEndSpare));
    }
    hold = rising;
    ramp_pipeline_volume_through(run->outgoing.get(), {{0.0, out_from}, {rising, target_volume}, {rising + ramp, 0.0}});
  } else {
    ramp_pipeline_volume(run->outgoing.get(), out_from, 0.0, ramp, hold);
  }
  run->out_ramp_end = volume_ramp_end(run->outgoing.get());
  // The volume element works ahead of what the listener hears by the output's buffer: the fade is heard
  // that much later than it begins in the stream.
  // The sound server says how much it holds; a pipeline that plays its samples as they come (a held
  // start) reports what it processed as its position, so the position alone would not tell.
  double until_heard = hold;
  if (const auto held_back = output_delay_secs(run->outgoing.get())) {
    until_heard += std::min(*held_back, kMaxAhead);
  } else if (const auto heard = query_secs(run->outgoing.get(), false); heard && out_at && *out_at > *heard) {
    until_heard += std::min(*out_at - *heard, kMaxAhead);
  }
  log().debug(
      "crossfade: quedan {:.2f} s (procesado {:.2f}, en la salida {:.2f}), rampa {:.2f} s tras {:.2f} s; entra en "
      "{:.2f} s",
      out_length && out_at ? *out_length - *out_at : -1.0, out_at.value_or(-1.0),
      output_delay_secs(run->outgoing.get()).value_or(-1.0), ramp, hold, until_heard);
  run->give_up_after = until_heard + std::max(seconds, 0.0) + 2.0;
  if (incoming_full) {
    set_pipeline_volume(run->incoming.get(), target_volume);
  } else {
    // The incoming item rises over the whole crossfade, also where the outgoing one has less left to fade.
    ramp_pipeline_volume(run->incoming.get(), 0.0, target_volume, seconds);
  }
  if (plays_sound_only(run->incoming.get())) {
    // The incoming item (held prerolled) starts as the fade is heard: nothing of its beginning passes at
    // level 0.
    start_held_item(state, outgoing_is_b ? ActiveDeck::A : ActiveDeck::B, run->incoming, until_heard);
  } else {
    // A picture keeps step with the clock: the item starts now and its rise waits for the fade instead.
    if (!incoming_full) {
      ramp_pipeline_volume(run->incoming.get(), 0.0, target_volume, seconds,
                           std::min({until_heard, kMaxAhead, ramp / 2}));
    }
    gst_element_set_state(run->incoming.get(), GST_STATE_PLAYING);
  }
  {
    auto st = state->lock();
    st->decks.at(st->decks.active).state = DeckState::Playing;
  }
  add_air_timeout(kStepMs, on_crossfade_tick, run, [](gpointer p) {
    auto* r = static_cast<CrossfadeRun*>(p);
    // The air's loop went (the player ended) before the fade ran out: the outgoing track is billed for what it
    // aired and let go all the same.
    if (r->outgoing) {
      bill_owed_line(r->outgoing.get());
      shutdown_pipeline(std::move(r->outgoing));
    }
    delete r;
    note_release_work(-1);
  });
}

// A track that plays to its end while the next one already starts: released once its stream has ended
// (or, should the end never come, at `deadline`), its report line then written with what it aired.
struct PlayOut {
  SharedElement pipeline;  // owes its report line (`owe_report_line`) until it is written
  MonoTime deadline;
  double volume = 0;
};

void release_when_ended(SharedElement pipeline, double max_wait_secs, std::string report_path, bool history,
                        double volume) {
  if (!report_path.empty())
    owe_report_line(pipeline.get(), OwedLine{std::move(report_path), ReportKind::Song, history});
  auto* out = new PlayOut{
      std::move(pipeline),
      MonoClock::now() + std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(max_wait_secs)),
      volume};
  note_release_work(+1);
  add_air_timeout(
      10,
      [](gpointer p) -> gboolean {
        auto& o = *static_cast<PlayOut*>(p);
        const bool ended = pipeline_ended(o.pipeline.get());
        if (!ended && MonoClock::now() < o.deadline) return G_SOURCE_CONTINUE;
        if (const auto owed = take_owed_line(o.pipeline.get())) {
          if (const auto secs = aired_secs_left_by_rule(o.pipeline.get())) post_owed_line(*owed, *secs);
        }
        ramp_out_and_release(std::move(o.pipeline), ended ? 0.0 : o.volume);
        return G_SOURCE_REMOVE;
      },
      out,
      [](gpointer p) {
        auto* o = static_cast<PlayOut*>(p);
        // A loop torn down meanwhile (the player ended) still bills and releases it.
        if (o->pipeline) bill_owed_line(o->pipeline.get());
        shutdown_pipeline(std::move(o->pipeline));
        delete o;
        note_release_work(-1);
      });
}

// Commits a new track that plays: it takes the air, the track it replaces leaves it (crossfaded out,
// or ramped out within 100 ms), and the report line of that track is written with what it aired.
void commit_start(const SharedAppState& state, const StartRequest& req, const Track& entry, const LoadedEntry& loaded,
                  ActiveDeck target, bool started_faded, bool incoming_full, bool held,
                  const std::filesystem::path& queue_file) {
  SharedElement incoming = loaded.pipeline;
  SharedElement outgoing;
  SharedElement displaced;  // what sat in the target slot (not a crossfade's: that one leaves by itself)
  double displaced_level = 0;
  std::optional<EndedTrack> ended;
  bool fade = false;
  bool play_out = false;
  double play_out_wait = 0;
  double play_out_left = 0;  // of the outgoing's stream, when it plays to its end
  double xfade = 0;
  double volume = 0;
  ActiveDeck on_air = ActiveDeck::A;
  const bool from_queue = !req.deck.has_value();
  {
    auto on = state->lock();
    volume = on->settings.volume;
    xfade = on->settings.crossfade_secs;
    on_air = on->decks.active;
    const bool same_deck = target == on_air;
    outgoing = same_deck ? nullptr : on->decks.at(on_air).pipeline;
    SharedElement old = std::exchange(on->decks.at(target).pipeline, incoming);
    if (old && old != on->decks.fading_out) {
      displaced = old;
      displaced_level = pipeline_ended(old.get()) ? 0.0 : pipeline_volume(old.get(), volume);
    }
    on->decks.at(target).bus = {};
    SharedElement leaving = same_deck ? old : outgoing;
    if (outgoing) {
      const bool out_ended = pipeline_ended(outgoing.get()) || on->decks.at(on_air).bus.ended;
      const auto d = item_length_secs(outgoing.get());
      // A track that started at full level is never pulled down to fade in.
      fade = (started_faded || incoming_full) && !out_ended &&
             (!d || track_exit_rule(d, xfade) == TrackExit::CrossfadeOut);
      const auto p = query_secs(outgoing.get(), false);
      // Advanced by its own near end it ends on its own, nothing is cut; a command's start cuts it unless it is at
      // its very end anyway.
      // After a run off the decks the song before it is already on its way out (faded under the run): it is not
      // waited for.
      const bool asked_by_it =
          on->sequencer.own_end_item != 0 && on->sequencer.own_end_item == on->decks.at(on_air).item;
      const double play_out_within = asked_by_it ? kPlayToEndLead + 0.2 : kCommandPlayOutSecs;
      if (!req.follows && !fade && !out_ended && d && p && *d - *p <= play_out_within) {
        play_out = true;
        play_out_wait = std::max(0.0, *d - *p) + 0.5;
        // When it will have been heard out: a sink placed by the clock answers its position as heard, one that
        // writes as samples come answers what it took and is heard its buffer later. The new output is heard a
        // little after its own start, so it is started that much earlier.
        play_out_left = std::max(0.0, *d - *p + output_delay_secs(outgoing.get()).value_or(0.0) - kOutputStartSecs);
      }
    }
    // Whatever crossfade still runs gives way: its outgoing track ramps out from where it is.
    on->decks.fade_cancel.cancel();
    if ((fade || play_out) && !on->on_air.path.empty() && !on->on_air.logged) {
      // Its line is written when it leaves the air, with what it aired by then.
      on->on_air.logged = true;
      ended = EndedTrack{on->on_air.path, 0};
    } else if (!fade && !play_out) {
      ended = take_ended_track(*on, leaving.get());
    }
    on->decks.at(target).stopped_after = false;
    // The song a command held in its rise leaves from where it stands, with what replaces it.
    on->decks.held_rise.reset();
    post_line_removal(*on, state, queue_file, req.index, entry.path);
    erase_entry(*on, req.index);
    on->sequencer.current_index = clamp_index(req.index, on->sequencer.queue.size());
    // The operator's command overtook a start not heard yet: that entry is no airing and comes next, after this one.
    // An item shorter than the lead asks for what follows it as it starts: that start follows it, it is heard
    // whole and is an airing like any other.
    if (on->decks.unheard && leaving && on->sequencer.own_end_item != on->decks.unheard->item) {
      const SharedElement unheard = on->decks.unheard->incoming.lock();
      if (unheard == leaving && !reached_output(unheard.get())) {
        return_unheard_entry(*on, state, *on->decks.unheard, from_queue ? req.index : on->sequencer.current_index);
      }
    }
    on->decks.at(target).item = on->sequencer.take_air();
    on->sequencer.queue_dry = false;
    // Held until what it follows is heard out: until then a run or a command that takes the air gives it back.
    on->decks.unheard.reset();
    if ((fade || held) && plays_sound_only(incoming.get())) {
      UnheardStart u;
      u.item = on->decks.at(target).item;
      u.incoming = incoming;
      if (fade || play_out) u.outgoing = outgoing;
      u.outgoing_deck = on_air;
      u.entry = entry;
      u.index = req.index;
      u.queue_file = queue_file;
      u.before_title = on->on_air.title;
      u.before_path = on->on_air.path;
      u.before_started = on->on_air.started;
      on->decks.unheard = std::move(u);
    }
    if (!from_queue || !entry.title.empty()) {
      on->on_air.title = loaded.title;
      on->on_air.path = loaded.path;
      on->on_air.logged = false;
      on->on_air.started = MonoClock::now();
    }
    on->decks.active = target;
    if (!fade && outgoing && on->decks.at(on_air).pipeline == outgoing) {
      on->decks.at(on_air).pipeline.reset();
      on->decks.at(on_air).state = DeckState::Stopped;
      on->decks.at(on_air).bus = {};
    }
    if (!fade) on->decks.at(target).state = DeckState::Playing;
    if (on->decks.start_generation == req.generation) {
      on->decks.track_starting = false;
      on->sequencer.advance_pending = false;
    }
  }
  attach_level_watch(incoming.get(), state);
  if (displaced) ramp_out_and_release(displaced, displaced_level);
  if (fade) {
    begin_crossfade(outgoing, incoming, state, on_air == ActiveDeck::B, xfade, volume, ended, from_queue,
                    incoming_full);
    return;
  }
  set_pipeline_volume(incoming.get(), volume);
  if (held) start_held_item(state, target, incoming, play_out ? play_out_left : 0);
  if (play_out) {
    release_when_ended(outgoing, play_out_wait, ended ? ended->path : std::string(), from_queue,
                       pipeline_volume(outgoing.get(), volume));
  } else {
    write_ended(ended, from_queue);
    if (outgoing) {
      ramp_out_and_release(outgoing, pipeline_ended(outgoing.get()) ? 0.0 : pipeline_volume(outgoing.get(), volume));
    }
  }
  deck_picture_on_air(target);
}

}  // namespace

// The started (or dropped) entry's line leaves the queue file on the file worker, under the file's lock,
// in the order the entries left the queue; the queue is not reloaded until it is gone. The line is found by
// the entry's path and which of the entries with that path it is, so a repeated jingle elsewhere in the
// queue stays. Called locked, while the entry still stands at `index`.
void post_line_removal(AppState& st, const SharedAppState& state, const std::filesystem::path& queue_file,
                       std::size_t index, std::string path) {
  const auto& queue = st.sequencer.queue;
  QueueFileEdit edit;
  if (index < queue.size() && queue[index].path == path) {
    edit.remove.push_back(queue_entry_ref(queue, index));
  } else {
    edit.remove.push_back({std::move(path), 0});
  }
  post_queue_edit(st, state, queue_file, std::move(edit), "start_next_track");
}

// Nothing more to play: said once, until entries arrive (the main tick starts them then). Called locked.
void note_queue_dry(AppState& st) {
  if (st.sequencer.queue_dry) return;
  st.sequencer.queue_dry = true;
  log().info("Cola vacía: el aire espera nuevas entradas");
}

bool start_is_current(const SharedAppState& state, std::uint64_t generation) {
  return state->lock()->decks.start_generation == generation;
}

void finish_start(const SharedAppState& state, std::uint64_t generation, bool handed) {
  auto st = state->lock();
  if (st->decks.start_generation != generation) return;
  st->decks.track_starting = false;
  if (!handed) {
    st->sequencer.advance_pending = false;
    resume_held_rise(*st);
  } else {
    // The run it went to fades the held song out from where it stands.
    st->decks.held_rise.reset();
  }
}

StartRequest open_start(const SharedAppState& state, std::size_t index, std::optional<ActiveDeck> deck,
                        FolderPick pick_folder, std::shared_ptr<FollowGate> follows) {
  warm_up_plugins();
  StartRequest req{index, deck, 0, std::move(pick_folder), std::move(follows)};
  auto st = state->lock();
  req.generation = ++st->decks.start_generation;
  st->decks.track_starting = true;
  hold_rise_for_command(*st, req);
  if (req.follows) {
    req.follows->generation = req.generation;
    st->decks.run_start = req.generation;
  }
  return req;
}

Task until_gate_open(SharedAppState state, StartRequest req, std::shared_ptr<bool> current) {
  *current = true;
  if (!req.follows) co_return;
  // The run opens it at its end or withdraws the start; the bound only keeps a run that vanished from leaving the
  // air's starts blocked for good.
  const auto deadline = MonoClock::now() + std::chrono::minutes(10);
  while (!req.follows->open && MonoClock::now() < deadline) {
    if (!start_is_current(state, req.generation)) {
      *current = false;
      co_return;
    }
    co_await sleep_ms(5);
  }
  *current = start_is_current(state, req.generation);
}

Task start_file_entry(SharedAppState state, StartRequest req, std::filesystem::path queue_file,
                      std::shared_ptr<StartOutcome> outcome) {
  *outcome = StartOutcome::Nothing;
  Track entry;
  std::optional<LoadedEntry> loaded;
  ActiveDeck target = ActiveDeck::A;
  double start_volume = 0;
  bool fade_wanted = false;
  bool hold_wanted = false;
  auto level = std::make_shared<ShortItemLevel>();
  const bool from_queue = !req.deck.has_value();
  double volume = 0;
  SharedElement given_back;
  bool nothing_there = false;
  {
    auto st = state->lock();
    // A command that overtakes a start not heard yet takes that one off the air before this one is chosen a deck:
    // left in its slot it would sound as the outgoing side of this start's crossfade and be billed, then air again.
    // An item shorter than the lead asks for what follows it as it starts: that start follows it and stays.
    if (st->decks.unheard && st->sequencer.own_end_item != st->decks.unheard->item) {
      if (auto taken = take_unheard_off_air(*st, state)) {
        given_back = std::move(taken->dropped);
        if (taken->index <= req.index) ++req.index;
      }
    }
    nothing_there = req.index >= st->sequencer.queue.size();
    if (!nothing_there) {
      entry = st->sequencer.queue[req.index];
      target = req.deck.value_or(other_deck(st->decks.active));
      volume = st->settings.volume;
    }
  }
  if (given_back) shutdown_pipeline(std::move(given_back));
  if (nothing_there) co_return;
  EntryLook look;
  if (entry_needs_look(entry)) {
    // Looked at off the air's thread: a slow disk delays this start, never what airs meanwhile. Named, not a
    // temporary inside the co_await (GCC 12).
    auto looking = off_loop([entry, pick = req.pick_folder] { return look_at_entry(entry, pick); });
    look = co_await looking;
    auto st = state->lock();
    if (st->decks.start_generation != req.generation) co_return;
    if (req.index >= st->sequencer.queue.size() || st->sequencer.queue[req.index].path != entry.path) {
      // The queue changed meanwhile: the start looks again at what stands there now.
      *outcome = StartOutcome::Dropped;
      co_return;
    }
    target = req.deck.value_or(other_deck(st->decks.active));
    volume = st->settings.volume;
  }
  // Built with the state let go (nothing else runs on the air meanwhile: there is no suspension before the
  // state is taken again).
  loaded = build_entry_from(entry, target, req.index, volume, look);
  {
    auto st = state->lock();
    const ActiveDeck on_air = st->decks.active;
    if (!loaded) {
      if (from_queue) {
        log().warn("start_next_track: track[{}] no pudo cargarse, saltando", req.index);
      } else {
        log().error("play_track_to_deck: pipeline no disponible");
      }
      post_line_removal(*st, state, queue_file, req.index, entry.path);
      erase_entry(*st, req.index);
      *outcome = StartOutcome::Dropped;
      co_return;
    }
    // Faded in when a track that crossfades out is on air; otherwise in at once at full level.
    SharedElement out = target == on_air ? nullptr : st->decks.at(on_air).pipeline;
    bool fade = false;
    const bool out_playing = out && !pipeline_ended(out.get()) && !st->decks.at(on_air).bus.ended;
    if (out_playing) {
      const auto d = item_length_secs(out.get());
      fade = !d || track_exit_rule(d, st->settings.crossfade_secs) == TrackExit::CrossfadeOut;
    }
    // What follows a run off the decks enters alone at its level, whatever the song before that run still does.
    fade_wanted = fade && req.follows == nullptr;
    // After an item that plays to its end the next one is held as well, and starts as that one ends: asked
    // for early, it would otherwise be heard over the other's last moments. So does one that follows a run.
    hold_wanted = out_playing || req.follows != nullptr;
    start_volume = fade_wanted ? 0.0 : st->settings.volume;
    level->crossfade_secs = st->settings.crossfade_secs;
    level->full_volume = st->settings.volume;
  }

  auto result = std::make_shared<Status>();
  // Named, not a temporary inside the co_await: GCC 12 released such a temporary shared_ptr once too often
  // across the suspension, freeing `level` while the start still read it.
  std::shared_ptr<ShortItemLevel> level_for_start = fade_wanted ? level : nullptr;
  // An item to fade in is held prerolled: the crossfade starts it as the fade of the one on air is heard.
  co_await start_pipeline_off_loop(loaded->pipeline, start_volume, kPrerollLimit, result, /*play=*/!hold_wanted,
                                   std::move(level_for_start));
  if (!*result) {
    log().warn("Deck {}: '{}' no se pudo reproducir: {}", deck_letter(target), loaded->path, result->error());
    if (from_queue) {
      log().warn("start_next_track: track[{}] no pudo cargarse, saltando", req.index);
    } else {
      log().error("play_track_to_deck: pipeline no disponible");
    }
    auto st = state->lock();
    post_line_removal(*st, state, queue_file, req.index, entry.path);
    erase_entry(*st, req.index);
    *outcome = StartOutcome::Dropped;
    co_return;
  }
  auto current = std::make_shared<bool>(true);
  if (req.follows) {
    // Prerolled ahead of the run it follows: it takes the air as that run ends.
    co_await until_gate_open(state, req, current);
  }
  if (!*current || !start_is_current(state, req.generation)) {
    // A newer start took over while this one prerolled: it never reaches the air.
    shutdown_pipeline(loaded->pipeline);
    co_return;
  }
  const bool incoming_full = fade_wanted && level->started_full;
  commit_start(state, req, entry, *loaded, target, start_volume == 0.0 && fade_wanted && !incoming_full, incoming_full,
               /*held=*/hold_wanted, queue_file);
  *outcome = StartOutcome::Started;
}

std::optional<double> aired_secs(GstElement* pipeline) {
  if (pipeline == nullptr) return std::nullopt;
  // What its stream really played, by its own position: a header's or a container's length can be far off (an Ogg
  // file's was read as a second for several).
  const auto secs = played_secs(pipeline);
  if (!secs) return std::nullopt;
  // Played whole, a short item still aired its rounded second.
  if (pipeline_ended(pipeline) ? std::round(*secs) < 1.0 : *secs < 1.0) return std::nullopt;
  return std::round(*secs);
}

TrackExit track_exit_rule(std::optional<double> duration_secs, double crossfade_secs) {
  const double xf = std::isfinite(crossfade_secs) ? std::max(crossfade_secs, 0.0) : 0.0;
  if (!duration_secs || !std::isfinite(*duration_secs) || *duration_secs < 1.0) return TrackExit::PlayToEnd;
  const double d = *duration_secs;
  // Its fade-out must not begin before its own fade-in has ended, nor cut an item of a few seconds.
  return d > xf + 1 && d >= 2 * xf ? TrackExit::CrossfadeOut : TrackExit::PlayToEnd;
}

double crossfade_lead() { return kCrossfadeLead; }

bool should_advance(const DeckClock& clock, double crossfade_secs) {
  if (clock.ended || clock.failed) return true;
  if (!clock.position || !clock.duration) return false;
  if (track_exit_rule(clock.duration, crossfade_secs) != TrackExit::CrossfadeOut) {
    // Played to its end: the next one is started just before, so that it follows at once.
    return *clock.position > 0 && *clock.duration - *clock.position <= kPlayToEndLead;
  }
  const double xf = std::isfinite(crossfade_secs) ? std::max(crossfade_secs, 0.0) : 0.0;
  // Never before its own fade-in has passed through it (by its stream, not the clock: a song held for its
  // crossfade starts seconds after it took the air): the next crossfade would cut that rise short.
  return *clock.position > xf && clock.since_start > 0.5 &&
         *clock.duration - *clock.position <= std::max(xf, 0.1) + crossfade_lead();
}

DeckClock read_deck_clock(AppState& state, ActiveDeck deck) {
  DeckClock c;
  GstElement* p = state.decks.at(deck).pipeline.get();
  const DeckBusRecord& bus = state.decks.at(deck).bus;
  c.ended = bus.ended;
  c.failed = bus.error.has_value();
  c.since_start = std::chrono::duration<double>(MonoClock::now() - state.on_air.started).count();
  if (p != nullptr) {
    c.position = query_secs(p, false);
    c.duration = item_length_secs(p);
  }
  return c;
}

std::uint32_t crossfade_steps(double seconds) {
  return std::max<std::uint32_t>(1, saturating_count<std::uint32_t>(seconds * 20));
}

double crossfade_out_volume(std::uint32_t n, std::uint32_t steps, double target) {
  const double step = target / std::max<std::uint32_t>(steps, 1);
  return std::max(0.0, target - n * step);
}

double crossfade_in_volume(std::uint32_t n, std::uint32_t steps, double target) {
  const double step = target / std::max<std::uint32_t>(steps, 1);
  return std::min(target, n * step);
}

bool is_hora_marker(std::string_view path) {
  if (path == "Hora") return true;
  std::string stem = std::filesystem::path(std::string(path)).stem().string();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return stem == "hora";
}

void log_track_ended_on_air(GuardedAppState& state, GstElement* pipeline) {
  std::optional<EndedTrack> ended;
  {
    auto st = state.lock();
    if (pipeline == nullptr || st->decks.at(st->decks.active).pipeline.get() != pipeline) return;
    ended = take_ended_track(*st, pipeline);
  }
  write_ended(ended, true);
}

void do_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                  double seconds, double target_volume) {
  begin_crossfade(std::move(outgoing), std::move(incoming), std::move(state), outgoing_is_b, seconds, target_volume,
                  std::nullopt, true);
}

void action_play(AppState& state, ActiveDeck deck) {
  const SharedElement& p = state.decks.at(deck).pipeline;
  if (!p) return;
  std::optional<double> resume_at;
  if (state.decks.at(deck).state == DeckState::Paused) {
    resume_at = query_secs(p.get(), false);
    const double secs = std::floor(resume_at.value_or(0.0));
    state.on_air.started =
        MonoClock::now() - std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(secs));
    state.decks.at(deck).silence_since.reset();
    state.meters->lock()->last_level_at = MonoClock::now();
  }
  // Resumed where it stood with a flushing seek: the sound server's clock of a stream corked for a while
  // could stand still once uncorked, and the position read from it stayed at 0 while the sound played.
  // The seek waits for the streaming thread, which a slow file can hold: it runs off the main loop.
  const auto play = [resume_at](GstElement* e) {
    if (resume_at) {
      // That flush can in turn leave the clock run away for good: a sound-only deck plays as its samples come
      // (see the deck seek).
      if (plays_sound_only(e)) play_on_arrival(e);
      gst_element_seek_simple(e, GST_FORMAT_TIME,
                              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                              static_cast<gint64>(*resume_at * GST_SECOND));
    }
    return gst_element_set_state(e, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  };
  StartOptions options;
  options.change = play;
  if (!start_off_loop(p, std::move(options))) play(p.get());
  state.decks.at(deck).state = DeckState::Playing;
  state.decks.active = deck;
}

void action_stop(AppState& state, ActiveDeck deck) { release_slot(state, deck); }

Task wait_pipeline_eos(SharedElement pipeline, SharedAppState state) {
  if (!pipeline) co_return;
  GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  for (;;) {
    co_await sleep_ms(kStepMs);
    if (state->lock()->sequencer.stop_requested) co_return;
    if (const PipelineEnd* rec = watched_pipeline_end(pipeline.get())) {
      if (rec->error) {
        log().error("Pipeline EOS-wait error: {}", *rec->error);
        co_return;
      }
      if (rec->ended) co_return;
      continue;
    }
    if (!bus) continue;
    while (GstMessagePtr msg{gst_bus_pop(bus.get())}) {
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) co_return;
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        log().error("Pipeline EOS-wait error: {}", message_error_text(msg.get()));
        co_return;
      }
    }
  }
}

// Completes once `pipeline` (the item an unheard start followed) is heard out: its fade is about to end, its stream
// ended, or it left its deck; its own fade or play-out releases it and writes its report line.
Task until_heard_out(SharedAppState state, SharedElement pipeline, ActiveDeck deck, std::shared_ptr<bool> gone) {
  const auto length = item_length_secs(pipeline.get());
  const auto at = query_secs(pipeline.get(), false);
  const double left = length && at ? std::max(0.0, *length - *at) : 0.0;
  const auto deadline =
      MonoClock::now() + std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(left + 2.0));
  const auto in_slot = [&] {
    auto st = state->lock();
    return st->decks.at(deck).pipeline == pipeline || st->decks.fading_out == pipeline;
  };
  // Fading in its slot, it is gone once its crossfade released it; played out, once it ends.
  const bool fading = in_slot();
  while (MonoClock::now() < deadline) {
    if (fading && !in_slot()) break;
    if (pipeline_ended(pipeline.get())) break;
    const auto pos = query_secs(pipeline.get(), false);
    std::optional<double> silent_at = volume_ramp_end(pipeline.get());
    if (!silent_at || (length && *length < *silent_at)) silent_at = length;
    if (pos && silent_at && *pos >= *silent_at - kOutputStartSecs) break;
    co_await sleep_ms(10);
  }
  if (gone) *gone = true;
}

SharedElement take_back_unheard_start(const SharedAppState& state, ActiveDeck* followed_deck) {
  SharedElement dropped;
  SharedElement followed;
  {
    auto st = state->lock();
    auto& decks = st->decks;
    if (decks.track_starting && decks.start_generation != decks.run_start) {
      // Still opening: it never took the air, and its entry never left the queue.
      ++decks.start_generation;
      decks.track_starting = false;
      st->sequencer.advance_pending = false;
      log().info("start_next_track: el arranque en curso cede el aire");
    }
    auto taken = take_unheard_off_air(*st, state);
    if (!taken) return nullptr;
    dropped = std::move(taken->dropped);
    followed = std::move(taken->followed);
    if (followed_deck != nullptr) *followed_deck = taken->followed_deck;
  }
  shutdown_pipeline(std::move(dropped));
  return followed;
}

Task fadeout_active_deck(SharedAppState state, double seconds, std::shared_ptr<bool> gone) {
  // A start that is not heard yet is no airing: it goes back to the queue, and what it followed is heard out.
  ActiveDeck followed_deck = ActiveDeck::A;
  if (SharedElement followed = take_back_unheard_start(state, &followed_deck)) {
    co_await until_heard_out(state, std::move(followed), followed_deck, gone);
    co_return;
  }
  SharedElement pipeline;
  double volume = 0;
  ActiveDeck deck = ActiveDeck::A;
  bool ended = false;
  {
    auto st = state->lock();
    deck = st->decks.active;
    pipeline = st->decks.at(deck).pipeline;
    volume = st->settings.volume;
    ended = st->decks.at(deck).bus.ended || st->decks.at(deck).bus.error.has_value();
  }
  if (!pipeline) {
    if (gone) *gone = true;
    co_return;
  }
  ended = ended || pipeline_ended(pipeline.get());
  if (!ended) {
    // The ramp runs on the deck's own stream time; the loop only notices that it has run out.
    ramp_pipeline_volume(pipeline.get(), pipeline_volume(pipeline.get(), volume), 0.0, seconds);
    const auto ramp_end = volume_ramp_end(pipeline.get());
    // Heard to silence at the ramp's end, or at the item's own end when that comes first (a fade that began a
    // moment after the crossfade point runs past it).
    std::optional<double> silent_at = ramp_end;
    if (const auto length = item_length_secs(pipeline.get()); silent_at && length) {
      silent_at = std::min(*silent_at, *length);
    }
    const auto deadline = MonoClock::now() + std::chrono::duration_cast<MonoClock::duration>(
                                                 std::chrono::duration<double>(std::max(seconds, 0.0) + 1.0));
    while (ramp_end && MonoClock::now() < deadline) {
      if (pipeline_ended(pipeline.get())) break;
      const auto pos = query_secs(pipeline.get(), false);
      if (pos && *pos >= *ramp_end) break;
      // What follows may start now: its output takes as long to be heard as the fade has left.
      if (gone && pos && *pos >= *silent_at - kOutputStartSecs) *gone = true;
      co_await sleep_ms(10);
    }
  }
  std::optional<EndedTrack> cut;
  {
    auto st = state->lock();
    if (st->decks.at(deck).pipeline == pipeline) {
      // Still the track on air unless another one started meanwhile (which logged this one).
      if (st->decks.active == deck) cut = take_ended_track(*st, pipeline.get());
      st->decks.at(deck).pipeline.reset();
      st->decks.at(deck).state = DeckState::Stopped;
      st->decks.at(deck).bus = {};
    }
  }
  write_ended(cut, true);
  shutdown_pipeline(std::move(pipeline), kDrainMs);
  if (gone) *gone = true;
}

}  // namespace ov

namespace ov {
namespace {

Task fade_out_and_mark(SharedAppState state, double seconds, std::shared_ptr<bool> gone) {
  co_await fadeout_active_deck(std::move(state), seconds, gone);
  *gone = true;
}

}  // namespace

Task begin_song_fade(SharedAppState state, double seconds, CancelToken stop, std::shared_ptr<bool> gone) {
  SharedElement pipeline;
  ActiveDeck deck = ActiveDeck::A;
  {
    auto st = state->lock();
    deck = st->decks.active;
    pipeline = st->decks.at(deck).pipeline;
    if (pipeline && (st->decks.at(deck).bus.ended || st->decks.at(deck).bus.error)) pipeline.reset();
  }
  if (!pipeline || pipeline_ended(pipeline.get())) {
    // Nothing left to hear: the slot is emptied all the same, so what follows starts alone at its level.
    co_await fadeout_active_deck(state, 0);
    *gone = true;
    co_return;
  }
  const double xf = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  const auto length = item_length_secs(pipeline.get());
  const bool crossfades = track_exit_rule(length, xf) == TrackExit::CrossfadeOut;
  // Where its fade is due: the crossfade's length before its end, or its end itself.
  const double lead = crossfades ? xf : 0.0;
  const auto pos = query_secs(pipeline.get(), false);
  const double until_due = length && pos ? *length - *pos - lead : 0.0;
  const double asked_ahead = crossfades ? kCrossfadeLead + kHoldSlack : kPlayToEndLead + kHoldSlack;
  if (until_due > 0 && until_due <= asked_ahead) {
    const auto deadline = MonoClock::now() + std::chrono::duration_cast<MonoClock::duration>(
                                                 std::chrono::duration<double>(until_due + 1.0));
    while (MonoClock::now() < deadline && !stop.cancelled()) {
      {
        auto st = state->lock();
        if (st->decks.at(st->decks.active).pipeline != pipeline) break;  // taken off the air meanwhile
        if (st->decks.at(deck).bus.ended || st->decks.at(deck).bus.error) break;
      }
      if (pipeline_ended(pipeline.get())) break;
      const auto at = query_secs(pipeline.get(), false);
      if (at && *length - *at <= lead) break;
      co_await sleep_ms(10);
    }
  }
  // A short item, already at or near its end, ramps out within 100 ms rather than stopping dead.
  spawn(fade_out_and_mark(std::move(state), crossfades ? xf : 0.1, std::move(gone)), air_context());
}

Task until_song_gone(std::shared_ptr<bool> gone, CancelToken stop) {
  while (gone && !*gone && !stop.cancelled()) co_await sleep_ms(10);
}

}  // namespace ov
