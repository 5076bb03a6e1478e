#include "estudio/core/decks.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "estudio/automation/automation_stubs.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/path_helpers.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/video/video_hooks.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

constexpr unsigned kStepMs = 50;
// A local file prerolls in tens of milliseconds; the wait only bounds a stalled device or mount.
constexpr GstClockTime kPrerollWait = 5 * GST_SECOND;
constexpr GstClockTime kPlayWait = 2 * GST_SECOND;

std::optional<double> query_secs(GstElement* pipeline, bool duration) {
  if (pipeline == nullptr) return std::nullopt;
  gint64 ns = 0;
  const bool ok = duration ? gst_element_query_duration(pipeline, GST_FORMAT_TIME, &ns)
                           : gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns);
  if (!ok || ns < 0) return std::nullopt;
  return static_cast<double>(ns) / GST_SECOND;
}

// Whole seconds played, when known and at least 1 s (the report's rule for a track that ends).
std::optional<double> played_whole_secs(GstElement* pipeline) {
  const auto pos = query_secs(pipeline, false);
  if (!pos || *pos < 1.0) return std::nullopt;
  return std::floor(*pos);
}

std::size_t clamp_index(std::size_t index, std::size_t size) { return size == 0 ? 0 : std::min(index, size - 1); }

bool is_stream_uri(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

bool is_folder_entry(std::string_view path) { return path.size() > 2 && path.ends_with("/*"); }

std::string message_error_text(GstMessage* msg) {
  GError* err = nullptr;
  gst_message_parse_error(msg, &err, nullptr);
  std::string text = err != nullptr ? err->message : "error desconocido";
  if (err != nullptr) g_error_free(err);
  return text;
}

std::string pending_error_text(GstBus* bus, std::string fallback) {
  if (bus == nullptr) return fallback;
  GstMessagePtr msg(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
  return msg ? message_error_text(msg.get()) : fallback;
}

// Whether a decoded pad of the pipeline's uridecodebin reached the audio chain.
bool audio_linked(GstElement* pipeline) {
  bool linked = false;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (!linked && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "uridecodebin") == 0) {
      GstIterator* pads = gst_element_iterate_src_pads(e);
      GValue pad = G_VALUE_INIT;
      while (!linked && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
        linked = gst_pad_is_linked(GST_PAD(g_value_get_object(&pad)));
        g_value_reset(&pad);
      }
      g_value_unset(&pad);
      gst_iterator_free(pads);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return linked;
}

// Prerolls the pipeline and sets it playing at `volume`; an error when it does not get there. Runs
// before any watch is on the bus, so this is the bus's only reader at that moment.
Status start_pipeline(GstElement* pipeline, double volume) {
  set_pipeline_volume(pipeline, volume);
  GstBusPtr bus(gst_element_get_bus(pipeline));
  GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) return make_error(pending_error_text(bus.get(), "no se pudo abrir"));
  if (ret == GST_STATE_CHANGE_ASYNC && bus) {
    GstMessagePtr msg(gst_bus_timed_pop_filtered(
        bus.get(), kPrerollWait, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR)));
    if (!msg) return make_error("no respondió a tiempo");
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) return make_error(message_error_text(msg.get()));
  }
  if (!audio_linked(pipeline)) return make_error("no contiene audio");
  ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (ret == GST_STATE_CHANGE_ASYNC) ret = gst_element_get_state(pipeline, nullptr, nullptr, kPlayWait);
  if (ret == GST_STATE_CHANGE_FAILURE) return make_error(pending_error_text(bus.get(), "no se pudo reproducir"));
  return {};
}

struct LoadedEntry {
  SharedElement pipeline;
  std::string path;  // the file that plays (a folder entry's random pick)
  std::string title;
};

// The deck's slot emptied; a pipeline it held is released and the deck stopped.
void release_slot(AppState& st, ActiveDeck deck) {
  SharedElement old = std::exchange(st.deck(deck), nullptr);
  if (!old) return;
  st.deck_state(deck) = kDeckStopped;
  st.deck_bus(deck) = {};
  shutdown_pipeline(std::move(old));
  log().info("Deck {}: pipeline liberado", deck_letter(deck));
}

// Builds entry `index` for `deck`. With `into_slot` the deck's previous pipeline is released and the new
// one stored in the slot; otherwise the slot is left alone (the caller swaps later).
std::optional<LoadedEntry> build_entry(AppState& st, ActiveDeck deck, std::size_t index, bool into_slot) {
  if (index >= st.queue.size()) return std::nullopt;
  const Track& entry = st.queue[index];
  LoadedEntry out{nullptr, entry.path, entry.title};
  if (is_folder_entry(entry.path)) {
    const std::string folder = entry.path.substr(0, entry.path.size() - 2);
    auto pick = random_file_from_dir(folder);
    if (!pick) {
      log().warn("Deck {}: carpeta sin audio '{}' en playlist[{}], saltando", deck_letter(deck), folder, index);
      return std::nullopt;
    }
    out.path = *pick;
    out.title = std::filesystem::path(*pick).stem().string();
  }
  const std::string uri = path_to_uri(out.path);
  if (uri.empty() || uri == "file://") {
    log().warn("Deck {}: ruta vacía en playlist[{}], saltando", deck_letter(deck), index);
    return std::nullopt;
  }
  if (into_slot) {
    release_slot(st, deck);
    if (st.deck(deck)) {
      log().error("Deck {}: slot no quedó vacío después de stop, abortando carga", deck_letter(deck));
      return std::nullopt;
    }
  }
  log().info("Deck {}: cargando '{}' desde {}", deck_letter(deck), out.title, uri);
  auto built =
      build_pipeline_tv(uri, nullptr, deck == ActiveDeck::A ? kVideoTargetDeckA : kVideoTargetDeckB, st.volume);
  if (!built) {
    log().error("Deck {}: error al crear pipeline: {}", deck_letter(deck), built.error());
    return std::nullopt;
  }
  store_deck_video(deck == ActiveDeck::B, built->picture);
  if (built->picture != nullptr) g_object_unref(built->picture);
  out.pipeline = share_element(std::move(built->pipeline));
  if (into_slot) {
    st.deck(deck) = out.pipeline;
    st.deck_bus(deck) = {};
  }
  log().info("Deck {}: pipeline creado OK", deck_letter(deck));
  return out;
}

void erase_entry(AppState& st, std::size_t index) {
  if (index >= st.queue.size()) return;
  st.queue.erase(st.queue.begin() + static_cast<std::ptrdiff_t>(index));
  ++st.queue_version;
}

// A pipeline that was loaded but never took the air goes away; the deck it sat in is stopped.
void discard_loaded(const SharedAppState& state, ActiveDeck deck, SharedElement pipeline) {
  {
    auto st = state->lock();
    if (st->deck(deck) == pipeline) {
      st->deck(deck).reset();
      st->deck_state(deck) = kDeckStopped;
      st->deck_bus(deck) = {};
    }
  }
  shutdown_pipeline(std::move(pipeline));
}

struct EndedTrack {
  std::string path;
  double secs = 0;
};

// The report line of the track on air, taken once (under the lock); written by `write_ended`.
std::optional<EndedTrack> take_ended_track(AppState& st, GstElement* on_air) {
  if (st.current_path.empty() || st.current_logged) return std::nullopt;
  const auto secs = played_whole_secs(on_air);
  if (!secs) return std::nullopt;
  st.current_logged = true;
  return EndedTrack{st.current_path, *secs};
}

void write_ended(const std::optional<EndedTrack>& ended, bool with_history) {
  if (!ended) return;
  log_parrilla(ended->path, ended->secs);
  if (with_history) log_historico(ended->path);
}

void drop_queue_line(const std::filesystem::path& queue_file, std::size_t index) {
  if (auto removed = remove_queue_line(queue_file, index); !removed) {
    log().warn("start_next_track: no se pudo quitar la línea {} de {}: {}", index, queue_file.string(),
               removed.error());
  }
}

// The crossfade's values, shared between its start and its timer.
struct CrossfadeRun {
  SharedAppState state;
  double target = 0;
  std::uint32_t steps = 1;
  std::uint32_t n = 0;
  std::mutex outgoing_mutex;  // taken before the state lock, never the other way round
  SharedElement outgoing;
  SharedElement incoming;
  bool incoming_is_b = false;
  bool outgoing_is_b = false;
  CancelToken cancel;
};

void release_crossfade_outgoing(CrossfadeRun& run) {
  std::lock_guard cell(run.outgoing_mutex);
  SharedElement out = std::exchange(run.outgoing, nullptr);
  if (!out) return;
  {
    auto st = run.state->lock();
    const ActiveDeck deck = run.outgoing_is_b ? ActiveDeck::B : ActiveDeck::A;
    if (st->deck(deck) == out) {
      st->deck(deck).reset();
      st->deck_state(deck) = kDeckStopped;
      st->deck_bus(deck) = {};
    }
  }
  shutdown_pipeline(std::move(out));
}

gboolean on_crossfade_tick(gpointer data) {
  auto& run = *static_cast<CrossfadeRun*>(data);
  if (run.cancel.cancelled()) {
    update_video_opacity(run.incoming_is_b, 1.0);
    release_crossfade_outgoing(run);
    return G_SOURCE_REMOVE;
  }
  ++run.n;
  {
    std::lock_guard cell(run.outgoing_mutex);
    if (run.outgoing) set_pipeline_volume(run.outgoing.get(), crossfade_out_volume(run.n, run.steps, run.target));
  }
  set_pipeline_volume(run.incoming.get(), crossfade_in_volume(run.n, run.steps, run.target));
  update_video_opacity(run.incoming_is_b, std::min(1.0, static_cast<double>(run.n) / run.steps));
  if (run.n < run.steps) return G_SOURCE_CONTINUE;
  update_video_opacity(run.incoming_is_b, 1.0);
  release_crossfade_outgoing(run);
  return G_SOURCE_REMOVE;
}

enum class Attempt { Started, Dropped, Handed };

// One pass of the track start for the entry at `index` (step order of `start_next_track`).
Attempt start_entry(const SharedAppState& state, std::size_t index, const std::filesystem::path& queue_file) {
  Track entry;
  {
    auto st = state->lock();
    if (index >= st->queue.size()) return Attempt::Handed;
    entry = st->queue[index];
    if (is_hora_marker(entry.path)) {
      drop_queue_line(queue_file, index);
      erase_entry(*st, index);
      st.unlock();
      spawn(play_hora_then_next(state, index));
      return Attempt::Handed;
    }
  }
  const std::string uri = path_to_uri(entry.path);
  drop_queue_line(queue_file, index);
  if (is_stream_uri(uri)) {
    spawn(play_stream_entry(state, entry.duration, entry.title, index, uri));
    return Attempt::Handed;
  }

  auto st = state->lock();
  const double volume = st->volume;
  const double xfade = st->crossfade_secs;
  const ActiveDeck on_air = st->active_deck;
  const ActiveDeck target = other_deck(on_air);
  auto loaded = build_entry(*st, target, index, /*into_slot=*/true);
  if (!loaded) {
    log().warn("start_next_track: track[{}] no pudo cargarse, saltando", index);
    erase_entry(*st, index);
    return Attempt::Dropped;
  }
  SharedElement incoming = loaded->pipeline;
  SharedElement outgoing = st->deck(on_air);
  st.unlock();

  const bool hard = outgoing && is_hard_switch(query_secs(outgoing.get(), true), xfade);
  const bool fade_in = outgoing && !hard;
  if (auto started = start_pipeline(incoming.get(), fade_in ? 0.0 : volume); !started) {
    log().warn("Deck {}: '{}' no se pudo reproducir: {}", deck_letter(target), loaded->path, started.error());
    log().warn("start_next_track: track[{}] no pudo cargarse, saltando", index);
    discard_loaded(state, target, incoming);
    erase_entry(*state->lock(), index);
    return Attempt::Dropped;
  }

  // The new track plays: only now does it take the air.
  std::optional<EndedTrack> ended;
  std::string sweeper_folder;
  {
    auto on = state->lock();
    ended = take_ended_track(*on, on->deck(on_air).get());
    on->current_index = index;
    on->advance_pending = false;
    if (!entry.title.empty()) {
      on->current_title = loaded->title;
      on->current_path = loaded->path;
      on->current_logged = false;
      on->track_started = MonoClock::now();
    }
    erase_entry(*on, index);
    on->current_index = clamp_index(index, on->queue.size());
    on->active_deck = target;
    if (should_play_auto_pisador(*on, on->current_path)) {
      sweeper_folder = pisador_dir_hora_actual();
      if (sweeper_folder.empty()) sweeper_folder = read_ondivo_config().pisador_dir;
    }
  }
  write_ended(ended, true);
  if (!sweeper_folder.empty()) spawn(play_auto_pisador(sweeper_folder, state));

  attach_level_watch(incoming.get(), state);
  if (fade_in) {
    do_crossfade(outgoing, incoming, state, on_air == ActiveDeck::B, xfade, volume);
    return Attempt::Started;
  }
  {
    auto on = state->lock();
    if (outgoing && on->deck(on_air) == outgoing) {
      on->deck(on_air).reset();
      on->deck_state(on_air) = kDeckStopped;
      on->deck_bus(on_air) = {};
    }
    on->deck_state(target) = kDeckPlaying;
  }
  if (outgoing) shutdown_pipeline(outgoing);
  set_video_deck_active(target == ActiveDeck::B);
  return Attempt::Started;
}

}  // namespace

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

bool is_hard_switch(std::optional<double> outgoing_duration_secs, double crossfade_secs) {
  if (!outgoing_duration_secs || *outgoing_duration_secs < 1.0) return false;
  return std::floor(*outgoing_duration_secs) <= crossfade_secs + 1;
}

bool is_hora_marker(std::string_view path) {
  if (path == "Hora") return true;
  std::string stem = std::filesystem::path(std::string(path)).stem().string();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return stem == "hora";
}

Status remove_queue_line(const std::filesystem::path& queue_file, std::size_t index) {
  std::error_code ec;
  if (!std::filesystem::exists(queue_file, ec)) return {};
  auto text = read_text_file(queue_file);
  if (!text) return Error{text.error()};
  std::string& s = *text;
  std::size_t pos = 0;
  std::size_t accepted = 0;
  while (pos < s.size()) {
    const std::size_t nl = s.find('\n', pos);
    const std::size_t line_end = nl == std::string::npos ? s.size() : nl;
    std::string_view line(s.data() + pos, line_end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (parse_queue_line(line)) {
      if (accepted == index) {
        s.erase(pos, (nl == std::string::npos ? s.size() : nl + 1) - pos);
        return write_file_atomic(queue_file, s);
      }
      ++accepted;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return {};
}

void log_track_ended_on_air(GuardedAppState& state, GstElement* pipeline) {
  std::optional<EndedTrack> ended;
  {
    auto st = state.lock();
    if (pipeline == nullptr || st->deck(st->active_deck).get() != pipeline) return;
    ended = take_ended_track(*st, pipeline);
  }
  write_ended(ended, true);
}

bool load_track_to_deck(AppState& state, ActiveDeck deck, std::size_t index) {
  return build_entry(state, deck, index, /*into_slot=*/true).has_value();
}

void start_next_track(SharedAppState state, std::size_t index) {
  const auto data = data_dir();
  if (!data) {
    log().error("start_next_track: {}", data.error());
    return;
  }
  const auto tmp = *data / "tmp";
  const auto queue_file = tmp / "playlist4";
  bool break_checked = false;
  for (;;) {
    // A marker is handed over before the break test; the break test reads the lists once per call.
    bool marker = false;
    {
      auto st = state->lock();
      marker = index < st->queue.size() && is_hora_marker(st->queue[index].path);
    }
    if (!marker && !break_checked) {
      break_checked = true;
      auto commercials = load_commercials(tmp / "comercialeslist4");
      auto eventos = load_eventos(tmp / "eventos-esperalist");
      if (!commercials.empty() || !eventos.empty()) {
        spawn(play_commercials_then_track(std::move(commercials), std::move(eventos), state, index));
        return;
      }
    }
    if (start_entry(state, index, queue_file) != Attempt::Dropped) return;
    auto st = state->lock();
    index = clamp_index(index, st->queue.size());
  }
}

void play_track_to_deck(SharedAppState state, std::size_t index, ActiveDeck deck) {
  const auto data = data_dir();
  if (!data) {
    log().error("play_track_to_deck: {}", data.error());
    return;
  }
  const auto queue_file = *data / "tmp" / "playlist4";
  auto st = state->lock();
  if (index >= st->queue.size()) return;
  const double volume = st->volume;
  const double xfade = st->crossfade_secs;
  const ActiveDeck on_air = st->active_deck;
  const bool same_deck = deck == on_air;
  // On the deck on air the new track is built aside, so the track on air plays on if it fails.
  auto loaded = build_entry(*st, deck, index, /*into_slot=*/!same_deck);
  if (!loaded) {
    log().error("play_track_to_deck: pipeline no disponible");
    erase_entry(*st, index);
    if (auto saved = save_playlist_to_file(st->queue, queue_file); !saved) {
      log().warn("play_track_to_deck: {}", saved.error());
    }
    return;
  }
  SharedElement incoming = loaded->pipeline;
  SharedElement outgoing = st->deck(on_air);
  st.unlock();

  const bool hard = !same_deck && outgoing && is_hard_switch(query_secs(outgoing.get(), true), xfade);
  const bool fade_in = !same_deck && outgoing && !hard;
  if (auto started = start_pipeline(incoming.get(), fade_in ? 0.0 : volume); !started) {
    log().warn("Deck {}: '{}' no se pudo reproducir: {}", deck_letter(deck), loaded->path, started.error());
    log().error("play_track_to_deck: pipeline no disponible");
    if (same_deck) {
      shutdown_pipeline(incoming);
    } else {
      discard_loaded(state, deck, incoming);
    }
    auto after = state->lock();
    erase_entry(*after, index);
    if (auto saved = save_playlist_to_file(after->queue, queue_file); !saved) {
      log().warn("play_track_to_deck: {}", saved.error());
    }
    return;
  }

  std::optional<EndedTrack> ended;
  {
    auto on = state->lock();
    ended = take_ended_track(*on, on->deck(on_air).get());
    on->stopped_after(deck) = false;
    erase_entry(*on, index);
    on->current_index = clamp_index(index, on->queue.size());
    on->current_title = loaded->title;
    on->current_path = loaded->path;
    on->current_logged = false;
    on->track_started = MonoClock::now();
    if (auto saved = save_playlist_to_file(on->queue, queue_file); !saved) {
      log().warn("play_track_to_deck: {}", saved.error());
    }
    on->active_deck = deck;
    if (same_deck) {
      on->deck(deck) = incoming;
      on->deck_bus(deck) = {};
    }
  }
  write_ended(ended, false);

  attach_level_watch(incoming.get(), state);
  if (fade_in) {
    do_crossfade(outgoing, incoming, state, on_air == ActiveDeck::B, xfade, volume);
    return;
  }
  {
    auto on = state->lock();
    if (!same_deck && outgoing && on->deck(on_air) == outgoing) {
      on->deck(on_air).reset();
      on->deck_state(on_air) = kDeckStopped;
      on->deck_bus(on_air) = {};
    }
    on->deck_state(deck) = kDeckPlaying;
  }
  if (outgoing) shutdown_pipeline(outgoing);
  set_video_deck_active(deck == ActiveDeck::B);
}

void do_crossfade(SharedElement outgoing, SharedElement incoming, SharedAppState state, bool outgoing_is_b,
                  double seconds, double target_volume) {
  auto* run = new CrossfadeRun;
  run->state = state;
  run->target = target_volume;
  run->steps = crossfade_steps(seconds);
  run->outgoing = std::move(outgoing);
  run->incoming = std::move(incoming);
  run->outgoing_is_b = outgoing_is_b;
  run->incoming_is_b = !outgoing_is_b;
  {
    auto st = state->lock();
    st->fade_cancel.cancel();
    st->fade_cancel = run->cancel;
  }
  set_pipeline_volume(run->incoming.get(), 0.0);
  gst_element_set_state(run->incoming.get(), GST_STATE_PLAYING);
  {
    auto st = state->lock();
    st->deck_state(st->active_deck) = kDeckPlaying;
  }
  g_timeout_add_full(G_PRIORITY_DEFAULT, kStepMs, on_crossfade_tick, run,
                     [](gpointer p) { delete static_cast<CrossfadeRun*>(p); });
}

void action_play(AppState& state, ActiveDeck deck) {
  const SharedElement& p = state.deck(deck);
  if (!p) return;
  if (state.deck_state(deck) == kDeckPaused) {
    const double secs = std::floor(query_secs(p.get(), false).value_or(0.0));
    state.track_started =
        MonoClock::now() - std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(secs));
    state.silence_since(deck).reset();
    state.last_level_at = MonoClock::now();
  }
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  state.deck_state(deck) = kDeckPlaying;
  state.active_deck = deck;
}

void action_stop(AppState& state, ActiveDeck deck) { release_slot(state, deck); }

Task wait_pipeline_eos(SharedElement pipeline, SharedAppState state) {
  if (!pipeline) co_return;
  GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  for (;;) {
    co_await sleep_ms(kStepMs);
    if (state->lock()->stop_requested) co_return;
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

Task fadeout_active_deck(SharedAppState state, double seconds) {
  SharedElement pipeline;
  double volume = 0;
  ActiveDeck deck = ActiveDeck::A;
  {
    auto st = state->lock();
    deck = st->active_deck;
    pipeline = st->deck(deck);
    volume = st->volume;
  }
  if (!pipeline) co_return;
  const std::uint32_t steps = crossfade_steps(seconds);
  for (std::uint32_t n = 1; n <= steps; ++n) {
    set_pipeline_volume(pipeline.get(), crossfade_out_volume(n, steps, volume));
    co_await sleep_ms(kStepMs);
  }
  std::optional<EndedTrack> cut;
  {
    auto st = state->lock();
    if (st->deck(deck) == pipeline) {
      // Still the track on air unless another one started meanwhile (which logged this one).
      if (st->active_deck == deck) cut = take_ended_track(*st, pipeline.get());
      st->deck(deck).reset();
      st->deck_state(deck) = kDeckStopped;
      st->deck_bus(deck) = {};
    }
  }
  write_ended(cut, true);
  shutdown_pipeline(std::move(pipeline));
}

void on_startup_timer(SharedAppState state) {
  bool any = false;
  {
    auto st = state->lock();
    any = !st->queue.empty();
  }
  if (any) start_next_track(std::move(state), 0);
}

guint add_startup_timer(SharedAppState state) {
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, 0,
      [](gpointer p) -> gboolean {
        on_startup_timer(*static_cast<SharedAppState*>(p));
        return G_SOURCE_REMOVE;
      },
      new SharedAppState(std::move(state)), [](gpointer p) { delete static_cast<SharedAppState*>(p); });
}

}  // namespace ov
