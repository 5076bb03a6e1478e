#include "estudio/core/decks.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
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
#include "estudio/core/decks_parts.hpp"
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

// The deck's slot emptied; a pipeline it held is released and the deck stopped.
void release_slot(AppState& st, ActiveDeck deck) {
  SharedElement old = std::exchange(st.decks.at(deck).pipeline, nullptr);
  if (!old) return;
  st.decks.at(deck).state = DeckState::Stopped;
  st.decks.at(deck).bus = {};
  shutdown_pipeline(std::move(old));
  log().info("Deck {}: pipeline liberado", deck_letter(deck));
}

// What a track aired when the rule itself took it off (its fade or its end reached): its length, or its
// position, rounded; a track of 0.6 s that played whole or faded at 0.95 s still aired a second.
std::optional<double> aired_secs_left_by_rule(GstElement* pipeline) {
  if (const auto secs = aired_secs(pipeline)) return secs;
  const auto pos = played_secs(pipeline);
  if (!pos || std::round(*pos) < 1.0) return std::nullopt;
  return std::round(*pos);
}

}  // namespace

std::optional<EndedTrack> take_ended_track(AppState& st, GstElement* on_air) {
  if (st.on_air.path.empty() || st.on_air.logged || on_air == nullptr) return std::nullopt;
  const auto secs = aired_secs(on_air);
  if (!secs) return std::nullopt;
  st.on_air.logged = true;
  return EndedTrack{st.on_air.path, *secs};
}

void write_ended(const std::optional<EndedTrack>& ended, bool with_history) {
  if (!ended) return;
  post_song_report(ended->path, ended->secs, with_history);
}

bool reached_output(GstElement* pipeline) {
  if (GST_STATE(pipeline) != GST_STATE_PLAYING) return false;
  const auto pos = query_secs(pipeline, false);
  if (!pos) return true;  // it plays; unknown how far, so taken as heard
  return *pos >= 0.05;
}

bool unheard_start_held(const AppState& st, std::uint64_t item) {
  const auto& u = st.decks.unheard;
  if (!u || u->item != item) return false;
  const SharedElement incoming = u->incoming.lock();
  const auto& deck = st.decks.at(st.decks.active);
  return incoming && deck.pipeline == incoming && deck.item == item && !reached_output(incoming.get());
}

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

namespace {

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
// A fade ends that much before the track's length, which its last buffer may fall short of.
constexpr double kFadeEndSpare = 0.05;

}  // namespace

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

namespace {

// How the outgoing track of a crossfade leaves: its level ramps to silence over `ramp` seconds of its stream, after
// `hold` seconds at its level.
struct OutgoingRamp {
  double ramp = 0;
  double hold = 0;
  std::optional<double> length;  // of the outgoing track
  std::optional<double> at;      // where its volume element stood in its stream as the ramp was set
};

// Ramps the outgoing track out from `out_from`, whole before its own end, and says how. thread: air.
OutgoingRamp ramp_outgoing(GstElement* outgoing, double seconds, double out_from, double target_volume, bool own_end) {
  OutgoingRamp r{seconds, 0, item_length_secs(outgoing), volume_stream_time(outgoing)};
  const auto& out_length = r.length;
  const auto& out_at = r.at;
  // The outgoing track fades out whole before its own end: never over more than what is left of it.
  if (out_length && out_at && *out_length > *out_at) {
    const double left = *out_length - *out_at;
    r.ramp = std::min(r.ramp, left);
    // The near-end ask comes early on purpose (the next item prerolls meanwhile): a track asked for then
    // plays on, and its fade ends with it, instead of losing what the ask was early. An operator's command near
    // the end is no such ask: the song fades at once (a soak heard a Next do nothing for 2.5 s, until the song's
    // own fade point).
    if (own_end && left - r.ramp <= kCrossfadeLead + kHoldSlack) {
      r.hold = std::max(0.0, left - r.ramp - kFadeEndSpare);
    }
  }
  // A short song may be asked for while its own fade-in still runs: it rises to its level first, and its
  // fade-out begins only then (shortened to what is left), instead of freezing at the level it had reached.
  const auto rise_end = volume_ramp_end(outgoing);
  const double rising = rise_end && out_at && *rise_end > *out_at ? *rise_end - *out_at : 0.0;
  if (rising > 0 && out_from < target_volume - 1e-3 && r.hold < rising) {
    if (out_length && out_at && *out_length > *out_at) {
      r.ramp = std::min(r.ramp, std::max(0.1, *out_length - *out_at - rising - kFadeEndSpare));
    }
    r.hold = rising;
    ramp_pipeline_volume_through(outgoing, {{0.0, out_from}, {rising, target_volume}, {rising + r.ramp, 0.0}});
  } else {
    ramp_pipeline_volume(outgoing, out_from, 0.0, r.ramp, r.hold);
  }
  return r;
}

// Seconds until the outgoing track's fade is heard: its hold, and what the output holds ahead of the listener. The
// volume element works ahead of what the listener hears by the output's buffer: the fade is heard that much later
// than it begins in the stream. The sound server says how much it holds; a pipeline that plays its samples as they
// come (a held start) reports what it processed as its position, so the position alone would not tell.
double until_fade_heard(GstElement* outgoing, const OutgoingRamp& r) {
  double until_heard = r.hold;
  const auto& out_at = r.at;
  if (const auto held_back = output_delay_secs(outgoing)) {
    until_heard += std::min(*held_back, kMaxAhead);
  } else if (const auto heard = query_secs(outgoing, false); heard && out_at && *out_at > *heard) {
    until_heard += std::min(*out_at - *heard, kMaxAhead);
  }
  const auto& out_length = r.length;
  log().debug(
      "crossfade: quedan {:.2f} s (procesado {:.2f}, en la salida {:.2f}), rampa {:.2f} s tras {:.2f} s; entra en "
      "{:.2f} s",
      out_length && out_at ? *out_length - *out_at : -1.0, out_at.value_or(-1.0),
      output_delay_secs(outgoing).value_or(-1.0), r.ramp, r.hold, until_heard);
  return until_heard;
}

// Brings the incoming item in as the fade of the outgoing one is heard, `until_heard` seconds from now.
void bring_in(const CrossfadeRun& run, double seconds, double target_volume, bool incoming_full, double until_heard,
              double ramp) {
  GstElement* incoming = run.incoming.get();
  if (incoming_full) {
    set_pipeline_volume(incoming, target_volume);
  } else {
    // The incoming item rises over the whole crossfade, also where the outgoing one has less left to fade.
    ramp_pipeline_volume(incoming, 0.0, target_volume, seconds);
  }
  if (plays_sound_only(incoming)) {
    // The incoming item (held prerolled) starts as the fade is heard: nothing of its beginning passes at
    // level 0.
    start_held_item(run.state, run.incoming_is_b ? ActiveDeck::B : ActiveDeck::A, run.incoming, until_heard);
    return;
  }
  // A picture keeps step with the clock: the item starts now and its rise waits for the fade instead.
  if (!incoming_full) {
    ramp_pipeline_volume(incoming, 0.0, target_volume, seconds, std::min({until_heard, kMaxAhead, ramp / 2}));
  }
  gst_element_set_state(incoming, GST_STATE_PLAYING);
}

}  // namespace

void begin_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                     double seconds, double target_volume, std::optional<EndedTrack> report, bool history,
                     bool incoming_full, bool own_end) {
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
  const OutgoingRamp ramp = ramp_outgoing(run->outgoing.get(), seconds, out_from, target_volume, own_end);
  run->out_ramp_end = volume_ramp_end(run->outgoing.get());
  // An operator's command is answered at once: what follows starts now, rising from silence, rather than as the
  // outgoing song's fade comes out of the output's buffer (up to its 0.2 s), which would have it heard only then.
  const double until_heard = own_end ? until_fade_heard(run->outgoing.get(), ramp) : ramp.hold;
  run->give_up_after = until_heard + std::max(seconds, 0.0) + 2.0;
  bring_in(*run, seconds, target_volume, incoming_full, until_heard, ramp.ramp);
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

namespace {

// A track that plays to its end while the next one already starts: released once its stream has ended
// (or, should the end never come, at `deadline`), its report line then written with what it aired.
struct PlayOut {
  SharedElement pipeline;  // owes its report line (`owe_report_line`) until it is written
  MonoTime deadline;
  double volume = 0;
};

}  // namespace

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
      supersede_start(decks);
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
  bool asked_by_it = false;  // the song asked for what follows by its own near end
  {
    auto st = state->lock();
    deck = st->decks.active;
    pipeline = st->decks.at(deck).pipeline;
    if (pipeline && (st->decks.at(deck).bus.ended || st->decks.at(deck).bus.error)) pipeline.reset();
    asked_by_it = st->sequencer.own_end_item != 0 && st->sequencer.own_end_item == st->decks.at(deck).item;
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
  // Only the song's own early ask plays on to its fade point; a run an operator's command began (a Next with a break
  // or an event waiting, the break card) fades it at once (a soak heard such a Next do nothing for 2.6 s).
  if (asked_by_it && until_due > 0 && until_due <= asked_ahead) {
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
