// The start of a queue entry on a deck: looked at on disk and built off the air's way, prerolled on a worker, and
// committed as it plays, the track on air leaving as its rule says. What the start shares with the crossfade and the
// fades is in decks_parts.hpp.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstring>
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
#include "estudio/core/gain_ramp.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/core/queue_lines.hpp"

namespace ov {
namespace {

std::size_t clamp_index(std::size_t index, std::size_t size) { return size == 0 ? 0 : std::min(index, size - 1); }

void erase_entry(AppState& st, std::size_t index) {
  if (index >= st.sequencer.queue.size()) return;
  st.sequencer.queue.erase(st.sequencer.queue.begin() + static_cast<std::ptrdiff_t>(index));
  ++st.sequencer.queue_version;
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

// A command's start lets an item that plays to its end finish when no more than this is left of it.
constexpr double kCommandPlayOutSecs = 0.45;

// How the track on air leaves as a new one takes the air: crossfaded out, played to its end while the new one
// follows, or ramped out within 100 ms.
struct Leaving {
  SharedElement outgoing;  // the other deck's track (none when the new one replaces what its own deck held)
  bool fade = false;
  bool play_out = false;
  bool own_end = false;  // the track on air asked for this start by its own near end
  double play_out_wait = 0;
  double play_out_left = 0;  // of the outgoing's stream, when it plays to its end
};

// Decides how `outgoing`, on air on `on_air`, leaves for a start that was `started_faded` (or is `incoming_full`).
// Called locked.
Leaving plan_leaving(const AppState& st, const StartRequest& req, SharedElement outgoing, ActiveDeck on_air,
                     bool started_faded, bool incoming_full, double xfade) {
  Leaving out{std::move(outgoing)};
  if (!out.outgoing) return out;
  GstElement* leaving = out.outgoing.get();
  const bool out_ended = pipeline_ended(leaving) || st.decks.at(on_air).bus.ended;
  const auto d = item_length_secs(leaving);
  // A track that started at full level is never pulled down to fade in.
  out.fade =
      (started_faded || incoming_full) && !out_ended && (!d || track_exit_rule(d, xfade) == TrackExit::CrossfadeOut);
  const auto p = query_secs(leaving, false);
  // Advanced by its own near end it ends on its own, nothing is cut; a command's start cuts it unless it is at
  // its very end anyway.
  // After a run off the decks the song before it is already on its way out (faded under the run): it is not
  // waited for.
  const bool asked_by_it = st.sequencer.own_end_item != 0 && st.sequencer.own_end_item == st.decks.at(on_air).item;
  out.own_end = asked_by_it;
  const double play_out_within = asked_by_it ? kPlayToEndLead + 0.2 : kCommandPlayOutSecs;
  if (!req.follows && !out.fade && !out_ended && d && p && *d - *p <= play_out_within) {
    out.play_out = true;
    out.play_out_wait = std::max(0.0, *d - *p) + 0.5;
    // When it will have been heard out: a sink placed by the clock answers its position as heard, one that
    // writes as samples come answers what it took and is heard its buffer later. The new output is heard a
    // little after its own start, so it is started that much earlier.
    out.play_out_left = std::max(0.0, *d - *p + output_delay_secs(leaving).value_or(0.0) - kOutputStartSecs);
  }
  return out;
}

// The started entry leaves the queue (and its line the queue file); a start not heard yet that the operator's
// command overtook goes back to the queue, to come next after this one. Called locked.
void take_entry_off_queue(AppState& st, const SharedAppState& state, const StartRequest& req, const Track& entry,
                          const SharedElement& leaving, const std::filesystem::path& queue_file) {
  post_line_removal(st, state, queue_file, req.index, entry.path);
  erase_entry(st, req.index);
  st.sequencer.current_index = clamp_index(req.index, st.sequencer.queue.size());
  // The operator's command overtook a start not heard yet: that entry is no airing and comes next, after this one.
  // An item shorter than the lead asks for what follows it as it starts: that start follows it, it is heard
  // whole and is an airing like any other.
  if (st.decks.unheard && leaving && st.sequencer.own_end_item != st.decks.unheard->item) {
    const SharedElement unheard = st.decks.unheard->incoming.lock();
    if (unheard == leaving && !reached_output(unheard.get())) {
      return_unheard_entry(st, state, *st.decks.unheard, req.deck ? st.sequencer.current_index : req.index);
    }
  }
}

// The new start, until what it follows is heard out: a run or a command that takes the air meanwhile gives it back.
// Called locked, once it holds its deck and before the track on air changes.
void note_unheard_start(AppState& st, const StartRequest& req, const Track& entry, const SharedElement& incoming,
                        ActiveDeck target, ActiveDeck on_air, const Leaving& leaving,
                        const std::filesystem::path& queue_file) {
  UnheardStart u;
  u.item = st.decks.at(target).item;
  u.incoming = incoming;
  if (leaving.fade || leaving.play_out) u.outgoing = leaving.outgoing;
  u.outgoing_deck = on_air;
  u.entry = entry;
  u.index = req.index;
  u.queue_file = queue_file;
  u.before_title = st.on_air.title;
  u.before_path = st.on_air.path;
  u.before_started = st.on_air.started;
  st.decks.unheard = std::move(u);
}

// After the state is let go: the track on air leaves as planned, the new one comes in, and the report line of the
// one that left is written with what it aired.
void send_off(const SharedAppState& state, const StartRequest& req, const SharedElement& incoming, ActiveDeck target,
              ActiveDeck on_air, const Leaving& leaving, const std::optional<EndedTrack>& ended, bool held,
              double xfade, double volume, bool incoming_full) {
  const bool from_queue = !req.deck.has_value();
  const SharedElement& outgoing = leaving.outgoing;
  if (leaving.fade) {
    begin_crossfade(outgoing, incoming, state, on_air == ActiveDeck::B, xfade, volume, ended, from_queue, incoming_full,
                    leaving.own_end);
    return;
  }
  set_pipeline_volume(incoming.get(), volume);
  if (held) start_held_item(state, target, incoming, leaving.play_out ? leaving.play_out_left : 0);
  if (leaving.play_out) {
    release_when_ended(outgoing, leaving.play_out_wait, ended ? ended->path : std::string(), from_queue,
                       pipeline_volume(outgoing.get(), volume));
  } else {
    write_ended(ended, from_queue);
    if (outgoing) {
      ramp_out_and_release(outgoing, pipeline_ended(outgoing.get()) ? 0.0 : pipeline_volume(outgoing.get(), volume));
    }
  }
  deck_picture_on_air(target);
}

// Commits a new track that plays: it takes the air, the track it replaces leaves it (crossfaded out,
// or ramped out within 100 ms), and the report line of that track is written with what it aired.
void commit_start(const SharedAppState& state, const StartRequest& req, const Track& entry, const LoadedEntry& loaded,
                  ActiveDeck target, bool started_faded, bool incoming_full, bool held,
                  const std::filesystem::path& queue_file) {
  SharedElement incoming = loaded.pipeline;
  Leaving leaving;
  SharedElement displaced;  // what sat in the target slot (not a crossfade's: that one leaves by itself)
  double displaced_level = 0;
  std::optional<EndedTrack> ended;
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
    SharedElement old = std::exchange(on->decks.at(target).pipeline, incoming);
    if (old && old != on->decks.fading_out) {
      displaced = old;
      displaced_level = pipeline_ended(old.get()) ? 0.0 : pipeline_volume(old.get(), volume);
    }
    on->decks.at(target).bus = {};
    leaving = plan_leaving(*on, req, same_deck ? nullptr : on->decks.at(on_air).pipeline, on_air, started_faded,
                           incoming_full, xfade);
    const bool cut = !leaving.fade && !leaving.play_out;
    // Whatever crossfade still runs gives way: its outgoing track ramps out from where it is.
    on->decks.fade_cancel.cancel();
    if (!cut && !on->on_air.path.empty() && !on->on_air.logged) {
      // Its line is written when it leaves the air, with what it aired by then.
      on->on_air.logged = true;
      ended = EndedTrack{on->on_air.path, 0};
    } else if (cut) {
      ended = take_ended_track(*on, (same_deck ? old : leaving.outgoing).get());
    }
    on->decks.at(target).stopped_after = false;
    // The song a command held in its rise leaves from where it stands, with what replaces it.
    on->decks.held_rise.reset();
    take_entry_off_queue(*on, state, req, entry, same_deck ? old : leaving.outgoing, queue_file);
    on->decks.at(target).item = on->sequencer.take_air();
    on->sequencer.queue_dry = false;
    on->decks.unheard.reset();
    if ((leaving.fade || held) && plays_sound_only(incoming.get())) {
      note_unheard_start(*on, req, entry, incoming, target, on_air, leaving, queue_file);
    }
    if (!from_queue || !entry.title.empty()) {
      on->on_air.title = loaded.title;
      on->on_air.path = loaded.path;
      on->on_air.logged = false;
      on->on_air.started = MonoClock::now();
    }
    on->decks.active = target;
    if (!leaving.fade && leaving.outgoing && on->decks.at(on_air).pipeline == leaving.outgoing) {
      on->decks.at(on_air).pipeline.reset();
      on->decks.at(on_air).state = DeckState::Stopped;
      on->decks.at(on_air).bus = {};
    }
    if (!leaving.fade) on->decks.at(target).state = DeckState::Playing;
    if (on->decks.start_generation == req.generation) {
      on->decks.track_starting = false;
      on->sequencer.advance_pending = false;
    }
  }
  attach_level_watch(incoming.get(), state);
  if (displaced) ramp_out_and_release(displaced, displaced_level);
  send_off(state, req, incoming, target, on_air, leaving, ended, held, xfade, volume, incoming_full);
}

// What a start finds in the state as it begins: the entry at its index, the deck it goes to and the level, once a
// start not heard yet that it overtakes is off the air (`given_back`, for the caller to release).
struct StartPick {
  Track entry;
  ActiveDeck target = ActiveDeck::A;
  double volume = 0;
  bool nothing_there = false;
  SharedElement given_back;
};

// Called locked; moves `req.index` on when the entry given back went in before it.
StartPick pick_entry(AppState& st, const SharedAppState& state, StartRequest& req) {
  StartPick out;
  // A command that overtakes a start not heard yet takes that one off the air before this one is chosen a deck:
  // left in its slot it would sound as the outgoing side of this start's crossfade and be billed, then air again.
  // An item shorter than the lead asks for what follows it as it starts: that start follows it and stays.
  if (st.decks.unheard && st.sequencer.own_end_item != st.decks.unheard->item) {
    if (auto taken = take_unheard_off_air(st, state)) {
      out.given_back = std::move(taken->dropped);
      if (taken->index <= req.index) ++req.index;
    }
  }
  out.nothing_there = req.index >= st.sequencer.queue.size();
  if (!out.nothing_there) {
    out.entry = st.sequencer.queue[req.index];
    out.target = req.deck.value_or(other_deck(st.decks.active));
    out.volume = st.settings.volume;
  }
  return out;
}

// An entry that cannot play is dropped: said, and its line leaves the queue (and the queue file).
void drop_entry(const SharedAppState& state, const StartRequest& req, const Track& entry,
                const std::filesystem::path& queue_file) {
  if (!req.deck) {
    log().warn("start_next_track: track[{}] no pudo cargarse, saltando", req.index);
  } else {
    log().error("play_track_to_deck: pipeline no disponible");
  }
  auto st = state->lock();
  post_line_removal(*st, state, queue_file, req.index, entry.path);
  erase_entry(*st, req.index);
}

// How a built entry comes in: faded in when a track that crossfades out is on air, otherwise at once at full level;
// held prerolled (and started as what it follows is heard out) whenever something still plays before it.
struct Entrance {
  bool fade_wanted = false;
  bool hold_wanted = false;
  double start_volume = 0;
};

// Called locked; fills `level` with what an item too short to crossfade needs to know.
Entrance choose_entrance(const AppState& st, const StartRequest& req, ActiveDeck target, ShortItemLevel& level) {
  const ActiveDeck on_air = st.decks.active;
  SharedElement out = target == on_air ? nullptr : st.decks.at(on_air).pipeline;
  bool fade = false;
  const bool out_playing = out && !pipeline_ended(out.get()) && !st.decks.at(on_air).bus.ended;
  if (out_playing) {
    const auto d = item_length_secs(out.get());
    fade = !d || track_exit_rule(d, st.settings.crossfade_secs) == TrackExit::CrossfadeOut;
  }
  Entrance in;
  // What follows a run off the decks enters alone at its level, whatever the song before that run still does.
  in.fade_wanted = fade && req.follows == nullptr;
  // After an item that plays to its end the next one is held as well, and starts as that one ends: asked
  // for early, it would otherwise be heard over the other's last moments. So does one that follows a run.
  in.hold_wanted = out_playing || req.follows != nullptr;
  in.start_volume = in.fade_wanted ? 0.0 : st.settings.volume;
  level.crossfade_secs = st.settings.crossfade_secs;
  level.full_volume = st.settings.volume;
  return in;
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
  supersede_start(st->decks);
  req.generation = st->decks.start_generation;
  st->decks.track_starting = true;
  hold_rise_for_command(*st, req);
  if (req.follows) {
    req.follows->generation = req.generation;
    st->decks.run_start = req.generation;
    st->decks.run_gate = req.follows;
  }
  return req;
}

void open_gate(FollowGate& gate) {
  gate.open = true;
  if (gate.wake) std::exchange(gate.wake, nullptr)();
}

void supersede_start(DeckPair& decks) {
  ++decks.start_generation;
  if (const auto gate = decks.run_gate.lock(); gate && gate->wake) std::exchange(gate->wake, nullptr)();
}

namespace {

// The start waiting at a gate, resumed once: by the gate (`FollowGate::wake`) or by the bound, whichever comes first.
struct GateWait {
  std::coroutine_handle<> handle;
  GMainContext* context = nullptr;
  GSource* bound = nullptr;  // the bound's timeout, until it fires or is given up
  bool resumed = false;
};

// Resumes the waiting start from its own loop, never inside the caller (which may hold the state's lock).
void resume_gate_wait(const std::shared_ptr<GateWait>& wait) {
  if (std::exchange(wait->resumed, true)) return;
  if (GSource* bound = std::exchange(wait->bound, nullptr)) {
    g_source_destroy(bound);
    g_source_unref(bound);
  }
  post_to_context(wait->context, [h = wait->handle] { h.resume(); });
}

// Suspends until the gate wakes its start or `bound_ms` pass. thread: air.
struct GateAwaiter {
  std::shared_ptr<FollowGate> gate;
  guint bound_ms = 0;
  bool await_ready() const noexcept { return gate->open; }
  void await_suspend(std::coroutine_handle<> h) {
    auto wait = std::make_shared<GateWait>();
    wait->handle = h;
    wait->context = g_main_context_get_thread_default();
    gate->wake = [wait] { resume_gate_wait(wait); };
    GSource* bound = g_timeout_source_new(bound_ms);
    g_source_set_callback(
        bound,
        [](gpointer data) -> gboolean {
          const auto& w = *static_cast<std::shared_ptr<GateWait>*>(data);
          // Firing, the timeout is let go by its own return; only the pointer to it is dropped.
          if (GSource* self = std::exchange(w->bound, nullptr)) g_source_unref(self);
          resume_gate_wait(w);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<GateWait>(wait),
        [](gpointer data) { delete static_cast<std::shared_ptr<GateWait>*>(data); });
    wait->bound = bound;  // the reference made with it is kept until it fires or is given up
    g_source_attach(bound, wait->context);
  }
  void await_resume() const noexcept {}
};

}  // namespace

Task until_gate_open(SharedAppState state, StartRequest req, std::shared_ptr<bool> current) {
  *current = true;
  if (!req.follows) co_return;
  // The run opens it at its end or withdraws the start, and either wakes it; the bound only keeps a run that
  // vanished from leaving the air's starts blocked for good.
  const auto deadline = MonoClock::now() + std::chrono::minutes(10);
  while (!req.follows->open && start_is_current(state, req.generation)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - MonoClock::now());
    if (left.count() <= 0) break;
    co_await GateAwaiter{req.follows, static_cast<guint>(left.count())};
  }
  req.follows->wake = nullptr;
  *current = start_is_current(state, req.generation);
}

namespace {

// A built entry ready to take the air (prerolled, held or playing), the deck it goes to and how it comes in.
struct ReadyEntry {
  std::optional<LoadedEntry> loaded;
  ActiveDeck target = ActiveDeck::A;
  std::shared_ptr<ShortItemLevel> level = std::make_shared<ShortItemLevel>();
  Entrance in;
  bool queue_changed = false;  // the entry left its place meanwhile: the start looks again at what stands there
};

// The entry that comes next, taken as it was prepared ahead (`keep_next_prerolled`), when it is this start's and comes
// in as a crossfade's incoming item does (prepared at no level and held): waited for while it is still on its way,
// rather than built a second time. Nothing otherwise.
Task take_prepared(SharedAppState state, StartRequest req, Track entry, std::shared_ptr<ReadyEntry> ready) {
  const auto deadline = MonoClock::now() + kPrerollLimit;
  for (bool waited = false;; waited = true) {
    {
      auto st = state->lock();
      if (st->decks.start_generation != req.generation) co_return;
      if (waited && (req.index >= st->sequencer.queue.size() || st->sequencer.queue[req.index].path != entry.path)) {
        ready->queue_changed = true;
        co_return;
      }
      ShortItemLevel unused;
      const Entrance in = choose_entrance(*st, req, ready->target, unused);
      if (!in.fade_wanted || !in.hold_wanted) co_return;
      if (auto sb = take_standby(*st, entry, ready->target)) {
        std::string title =
            entry_is_folder(entry.path) ? std::filesystem::path(sb->played_path).stem().string() : entry.title;
        ready->loaded = LoadedEntry{std::move(sb->pipeline), sb->played_path, std::move(title)};
        ready->level = std::move(sb->level);
        ready->in = in;
        log().info("Deck {}: cargando '{}' (preparado)", deck_letter(ready->target), ready->loaded->title);
        co_return;
      }
      if (!standby_on_its_way(*st, entry, ready->target)) co_return;
    }
    if (MonoClock::now() >= deadline) co_return;
    co_await sleep_ms(5);
  }
}

// The entry looked at on disk off the air, built, and prerolled on a worker by the start itself; one that cannot play
// is dropped.
Task load_entry(SharedAppState state, StartRequest req, StartPick pick, std::filesystem::path queue_file,
                std::shared_ptr<ReadyEntry> ready, std::shared_ptr<StartOutcome> outcome) {
  const Track& entry = pick.entry;
  EntryLook look;
  if (entry_needs_look(entry)) {
    // Looked at off the air's thread: a slow disk delays this start, never what airs meanwhile. Named, not a
    // temporary inside the co_await (GCC 12).
    auto looking = off_loop([entry, chooser = req.pick_folder] { return look_at_entry(entry, chooser); });
    look = co_await looking;
    auto st = state->lock();
    if (st->decks.start_generation != req.generation) co_return;
    if (req.index >= st->sequencer.queue.size() || st->sequencer.queue[req.index].path != entry.path) {
      // The queue changed meanwhile: the start looks again at what stands there now.
      *outcome = StartOutcome::Dropped;
      co_return;
    }
    pick.target = req.deck.value_or(other_deck(st->decks.active));
    pick.volume = st->settings.volume;
  }
  ready->target = pick.target;
  // Built with the state let go (nothing else runs on the air meanwhile: there is no suspension before the
  // state is taken again).
  std::optional<LoadedEntry> loaded = build_entry_from(entry, pick.target, req.index, pick.volume, look);
  if (!loaded) {
    drop_entry(state, req, entry, queue_file);
    *outcome = StartOutcome::Dropped;
    co_return;
  }
  {
    auto st = state->lock();
    ready->in = choose_entrance(*st, req, pick.target, *ready->level);
  }
  auto result = std::make_shared<Status>();
  // Named, not a temporary inside the co_await: GCC 12 released such a temporary shared_ptr once too often
  // across the suspension, freeing `level` while the start still read it.
  std::shared_ptr<ShortItemLevel> level_for_start = ready->in.fade_wanted ? ready->level : nullptr;
  // An item to fade in is held prerolled: the crossfade starts it as the fade of the one on air is heard.
  co_await start_pipeline_off_loop(loaded->pipeline, ready->in.start_volume, kPrerollLimit, result,
                                   /*play=*/!ready->in.hold_wanted, std::move(level_for_start));
  if (!*result) {
    log().warn("Deck {}: '{}' no se pudo reproducir: {}", deck_letter(pick.target), loaded->path, result->error());
    drop_entry(state, req, entry, queue_file);
    *outcome = StartOutcome::Dropped;
    co_return;
  }
  ready->loaded = std::move(loaded);
}

}  // namespace

Task start_file_entry(SharedAppState state, StartRequest req, std::filesystem::path queue_file,
                      std::shared_ptr<StartOutcome> outcome) {
  *outcome = StartOutcome::Nothing;
  StartPick pick;
  {
    auto st = state->lock();
    pick = pick_entry(*st, state, req);
  }
  if (pick.given_back) shutdown_pipeline(std::move(pick.given_back));
  if (pick.nothing_there) co_return;
  const Track entry = pick.entry;
  auto ready = std::make_shared<ReadyEntry>();
  ready->target = pick.target;
  co_await take_prepared(state, req, entry, ready);
  if (ready->queue_changed) {
    *outcome = StartOutcome::Dropped;
    co_return;
  }
  if (!ready->loaded) {
    co_await load_entry(state, req, std::move(pick), queue_file, ready, outcome);
    if (!ready->loaded) co_return;
  }
  const LoadedEntry& loaded = *ready->loaded;
  auto current = std::make_shared<bool>(true);
  if (req.follows) {
    // Prerolled ahead of the run it follows: it takes the air as that run ends.
    co_await until_gate_open(state, req, current);
  }
  if (!*current || !start_is_current(state, req.generation)) {
    // A newer start took over while this one prerolled: it never reaches the air.
    shutdown_pipeline(loaded.pipeline);
    co_return;
  }
  const Entrance& in = ready->in;
  const bool incoming_full = in.fade_wanted && ready->level->started_full;
  commit_start(state, req, entry, loaded, ready->target, in.start_volume == 0.0 && in.fade_wanted && !incoming_full,
               incoming_full, /*held=*/in.hold_wanted, queue_file);
  *outcome = StartOutcome::Started;
  // What follows it is prepared at once: a Next early in its fade-in only has to set that playing.
  keep_next_prerolled(state, req.pick_folder);
}

}  // namespace ov
