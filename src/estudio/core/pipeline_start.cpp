#include "estudio/core/pipeline_start.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "ovpautaje/duracion_audio.hpp"

namespace ov {
namespace {

constexpr GstClockTime kPlayWait = 1 * GST_SECOND;
// A pipeline leaving the air is ramped to silence, never stopped at its level.
constexpr unsigned kRampOutMs = 100;

std::atomic<std::size_t> g_ramps{0};

struct LengthNote {
  std::string path;
  std::atomic<std::int64_t> us{-1};  // -1 not read yet, 0 unknown
};

GQuark length_quark() {
  static const GQuark q = g_quark_from_static_string("ov-length-file");
  return q;
}

LengthNote* length_note(GstElement* pipeline) {
  return pipeline == nullptr ? nullptr
                             : static_cast<LengthNote*>(g_object_get_qdata(G_OBJECT(pipeline), length_quark()));
}

// thread: a start worker (the header read blocks on the file).
void read_length_file(GstElement* pipeline) {
  LengthNote* note = length_note(pipeline);
  if (note == nullptr || note->us.load() >= 0) return;
  note->us.store(static_cast<std::int64_t>(leer_duracion_us(note->path)));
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

// Prerolls the pipeline and sets it playing at `volume`; an error when it does not get there within
// `preroll_wait`. Runs before any watch is on the bus, so this is the bus's only reader.
// thread: a start worker (the state changes open the source, which may block).
Status start_pipeline(GstElement* pipeline, double volume, GstClockTime preroll_wait, bool play,
                      ShortItemLevel* level) {
  set_pipeline_volume(pipeline, volume);
  read_length_file(pipeline);
  GstBusPtr bus(gst_element_get_bus(pipeline));
  GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) return make_error(pending_error_text(bus.get(), "no se pudo abrir"));
  if (ret == GST_STATE_CHANGE_ASYNC && bus) {
    GstMessagePtr msg(gst_bus_timed_pop_filtered(
        bus.get(), preroll_wait, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR)));
    if (!msg) return make_error("no entregó audio a tiempo");
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) return make_error(message_error_text(msg.get()));
  }
  if (!audio_linked(pipeline)) return make_error("no contiene audio");
  if (level != nullptr) {
    // Its length is known once it prerolled: an item too short to crossfade is never faded in. One whose length
    // is not known yet (a stream, a file whose header tells none) is faded in like any other.
    level->duration = item_length_secs(pipeline);
    if (level->duration && track_exit_rule(level->duration, level->crossfade_secs) == TrackExit::PlayToEnd) {
      set_pipeline_volume(pipeline, level->full_volume);
      level->started_full = true;
    }
  }
  if (!play) return {};
  ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (ret == GST_STATE_CHANGE_ASYNC) ret = gst_element_get_state(pipeline, nullptr, nullptr, kPlayWait);
  if (ret == GST_STATE_CHANGE_FAILURE) return make_error(pending_error_text(bus.get(), "no se pudo reproducir"));
  return {};
}

// One start worker's hand-over. The worker writes `result` and `done`; the main loop either reads
// them or gives up, after which the worker alone releases the pipeline.
struct PrerollJob {
  SharedElement pipeline;
  double volume = 0;
  bool play = true;
  std::shared_ptr<ShortItemLevel> level;
  std::mutex mutex;
  bool done = false;
  bool given_up = false;
  Status result;
};

std::atomic<std::size_t> g_start_workers{0};

// thread: its own.
void run_preroll_job(const std::shared_ptr<PrerollJob>& job, GstClockTime wait) {
  Status result = start_pipeline(job->pipeline.get(), job->volume, wait, job->play, job->level.get());
  bool given_up = false;
  {
    std::lock_guard lock(job->mutex);
    job->done = true;
    job->result = std::move(result);
    given_up = job->given_up;
  }
  if (given_up) shutdown_pipeline(job->pipeline);
  job->pipeline.reset();
}

}  // namespace

void note_length_file(GstElement* pipeline, std::string path) {
  if (pipeline == nullptr || path.empty()) return;
  auto* note = new LengthNote;
  note->path = std::move(path);
  g_object_set_qdata_full(G_OBJECT(pipeline), length_quark(), note,
                          [](gpointer p) { delete static_cast<LengthNote*>(p); });
}

std::optional<double> exact_length_secs(GstElement* pipeline) {
  if (const LengthNote* note = length_note(pipeline)) {
    if (const auto us = note->us.load(); us > 0) return static_cast<double>(us) / 1e6;
  }
  return std::nullopt;
}

std::optional<double> item_length_secs(GstElement* pipeline) {
  if (const auto exact = exact_length_secs(pipeline)) return exact;
  return query_secs(pipeline, true);
}

std::optional<double> query_secs(GstElement* pipeline, bool duration) {
  if (pipeline == nullptr) return std::nullopt;
  gint64 ns = 0;
  const bool ok = duration ? gst_element_query_duration(pipeline, GST_FORMAT_TIME, &ns)
                           : gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns);
  if (!ok || ns < 0) return std::nullopt;
  return static_cast<double>(ns) / GST_SECOND;
}

bool pipeline_ended(GstElement* pipeline) {
  const PipelineEnd* rec = watched_pipeline_end(pipeline);
  return rec != nullptr && (rec->ended || rec->error);
}

// The volume of the pipeline's first "volume" element (the one `set_pipeline_volume` sets).
double pipeline_volume(GstElement* pipeline, double fallback) {
  if (pipeline == nullptr) return fallback;
  double v = fallback;
  bool found = false;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "volume") == 0) {
      g_object_get(e, "volume", &v, nullptr);
      found = true;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return v;
}
std::string message_error_text(GstMessage* msg) {
  GError* err = nullptr;
  gst_message_parse_error(msg, &err, nullptr);
  std::string text = err != nullptr ? err->message : "error desconocido";
  if (err != nullptr) g_error_free(err);
  return text;
}

void ramp_out_and_release(SharedElement pipeline, double from) {
  if (!pipeline) return;
  if (from <= 0.0) {
    set_pipeline_volume(pipeline.get(), 0.0);
    shutdown_pipeline(std::move(pipeline), kDrainMs);
    return;
  }
  // The ramp runs on the pipeline's own stream time; the release only has to come after it.
  ramp_pipeline_volume(pipeline.get(), from, 0.0, kRampOutMs / 1000.0);
  shutdown_pipeline(std::move(pipeline), kRampOutMs + kDrainMs);
}

Task start_pipeline_off_loop(SharedElement pipeline, double volume, std::chrono::milliseconds limit,
                             std::shared_ptr<Status> result, bool play, std::shared_ptr<ShortItemLevel> level) {
  auto job = std::make_shared<PrerollJob>();
  job->pipeline = pipeline;
  job->level = std::move(level);
  job->volume = volume;
  job->play = play;
  const auto wait = static_cast<GstClockTime>(limit.count()) * GST_MSECOND;
  try {
    g_start_workers.fetch_add(1);
    std::thread([job, wait] {
      run_preroll_job(job, wait);
      g_start_workers.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    g_start_workers.fetch_sub(1);
    *result = make_error(std::string("no se pudo crear hilo: ") + e.what());
    job->pipeline.reset();
    shutdown_pipeline(std::move(pipeline));
    co_return;
  }
  // The worker's own wait ends at `limit`; a source blocked inside its open() may hold it longer, so
  // the main loop stops waiting a little later and leaves the pipeline to the worker.
  const auto deadline = MonoClock::now() + limit + std::chrono::milliseconds(250);
  for (;;) {
    co_await sleep_ms(5);
    std::lock_guard lock(job->mutex);
    if (job->done) {
      *result = std::move(job->result);
      // A pipeline that did not get to play never reaches the air.
      if (!*result) shutdown_pipeline(std::move(pipeline));
      co_return;
    }
    if (MonoClock::now() >= deadline) {
      job->given_up = true;
      *result = make_error("no respondió a tiempo");
      co_return;
    }
  }
}

std::size_t start_workers_in_flight() { return g_start_workers.load(); }

void note_release_work(int delta) { g_ramps.fetch_add(static_cast<std::size_t>(delta)); }

std::size_t engine_work_in_flight() { return g_start_workers.load() + g_ramps.load() + shutdowns_in_flight(); }

// The first use of a decoder loads its plugin, and while one thread loads a plugin every other thread
// that makes an element waits for it: the main loop would, building the next deck. The plugins a
// start needs are loaded once, early, on a thread of their own.
void warm_up_plugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    start_play_clock();
    try {
      static auto* loader = new std::thread([] {
        for (const char* name : {"coreelements", "playback", "typefindfunctions", "audioconvert", "audioresample",
                                 "volume", "level", "pulseaudio", "autodetect", "wavparse", "audioparsers", "mpg123",
                                 "ogg", "vorbis", "flac", "isomp4", "libav", "opus"}) {
          if (GstPlugin* plugin = gst_plugin_load_by_name(name)) gst_object_unref(plugin);
        }
      });
      // A plugin still loading while the process tears its libraries down aborts it inside GObject: an
      // early quit waits for the loads (a second or two at most) before anything is unloaded.
      std::atexit([] { loader->join(); });
    } catch (const std::system_error& e) {
      log().warn("start_next_track: sin hilo para precargar decodificadores ({})", e.what());
    }
  });
}

}  // namespace ov
