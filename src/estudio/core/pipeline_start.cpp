#include "estudio/core/pipeline_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/off_loop.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "ovpautaje/duracion_audio.hpp"

namespace ov {
namespace {

constexpr GstClockTime kPlayWait = 1 * GST_SECOND;
// How long a start waits, once, to learn whether the main output device is there: the stream that keeps it open
// tells within milliseconds when the sound server answers.
constexpr auto kOutputCheckWait = std::chrono::seconds(2);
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

// --- Files opened ahead of their start ---

// Formats whose demuxers play as well from a descriptor (pushed, seekable) as from the file's own source.
bool plays_from_descriptor(std::string_view path) {
  std::string ext = std::filesystem::path(std::string(path)).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".wav" || ext == ".mp3" || ext == ".ogg" || ext == ".flac";
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

FileId file_id(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct OpenedAhead {
  std::string path;
  MonoTime asked = MonoClock::now();
  bool done = false;
  bool dropped = false;  // evicted while its open was still under way: the opener closes what it gets
  int fd = -1;
  std::int64_t us = 0;
  FileId id;
};

struct AheadCache {
  std::mutex mutex;
  std::condition_variable opened;
  std::vector<std::shared_ptr<OpenedAhead>> entries;
};

AheadCache& ahead_cache() {
  static auto* cache = new AheadCache;  // for the life of the process: openers may outlive any owner
  return *cache;
}

// At most this many files are held open ahead, each for at most `kAheadKeep`: the next entry changes as the queue does.
constexpr std::size_t kAheadMax = 4;
constexpr auto kAheadKeep = std::chrono::minutes(10);

// Called with the cache locked.
void drop_ahead(const std::shared_ptr<OpenedAhead>& e) {
  if (!e->done) {
    e->dropped = true;
  } else if (e->fd >= 0) {
    ::close(std::exchange(e->fd, -1));
  }
}

// The descriptor opened ahead for `path`, waiting for an open still under way (up to `wait`); -1 when there is
// none, or the file at `path` is no longer the one opened. thread: a start worker.
int take_opened_ahead(const std::string& path, std::chrono::nanoseconds wait, std::int64_t& us) {
  AheadCache& cache = ahead_cache();
  std::unique_lock lock(cache.mutex);
  auto it = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const auto& e) { return e->path == path; });
  if (it == cache.entries.end()) return -1;
  const std::shared_ptr<OpenedAhead> e = *it;
  cache.entries.erase(it);
  if (!cache.opened.wait_for(lock, wait, [&] { return e->done; })) {
    e->dropped = true;
    return -1;
  }
  const int fd = std::exchange(e->fd, -1);
  lock.unlock();
  if (fd < 0) return -1;
  struct stat now {};
  // `stat` never opens the file: a file replaced since is opened afresh.
  if (::stat(path.c_str(), &now) != 0 || !(file_id(now) == e->id)) {
    ::close(fd);
    return -1;
  }
  us = e->us;
  return fd;
}

void close_fd_note(gpointer p) { ::close(static_cast<int>(GPOINTER_TO_INT(p)) - 1); }

GQuark fd_quark() {
  static const GQuark q = g_quark_from_static_string("ov-source-fd");
  return q;
}

// The pipeline's file decoder, when it has one (the decks' own builder makes one).
GstElement* find_uridecodebin(GstElement* pipeline) { return element_made_by(pipeline, "uridecodebin", true); }

// Opens the pipeline's file once, for both its header length and its source: on a slow disk or share every
// open can take seconds, and the file source alone opens a file three times (two probes and its own start).
// A file opened ahead is taken as it is. Anything else reads its header by its name.
// thread: a start worker (the open and the header read block on the file).
void open_length_file(GstElement* pipeline, GstClockTime wait) {
  LengthNote* note = length_note(pipeline);
  if (note == nullptr || note->us.load() >= 0) return;
  GstElement* decoder = plays_from_descriptor(note->path) ? find_uridecodebin(pipeline) : nullptr;
  if (decoder == nullptr) {
    note->us.store(static_cast<std::int64_t>(leer_duracion_us(note->path)));
    return;
  }
  std::int64_t us = -1;
  int fd = take_opened_ahead(note->path, std::chrono::nanoseconds(wait), us);
  if (fd < 0) fd = ::open(note->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The file source reports why it cannot open it.
    note->us.store(0);
    gst_object_unref(decoder);
    return;
  }
  if (us < 0) us = static_cast<std::int64_t>(leer_duracion_us_fd(fd, note->path));
  note->us.store(us);
  const std::string uri = "fd://" + std::to_string(fd);
  g_object_set(decoder, "uri", uri.c_str(), nullptr);
  // Closed with the pipeline; stored plus one, as a null pointer reads as nothing stored.
  g_object_set_qdata_full(G_OBJECT(pipeline), fd_quark(), GINT_TO_POINTER(fd + 1), close_fd_note);
  gst_object_unref(decoder);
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
// Whether an item of `level`'s crossfade is too short to be faded in, by its length when that is known.
bool plays_whole(ShortItemLevel& level, std::optional<double> length) {
  level.duration = length;
  return length && track_exit_rule(length, level.crossfade_secs) == TrackExit::PlayToEnd;
}

// The pipeline's ASYNC_DONE within `wait`, or why not.
Status await_preroll(GstBus* bus, GstClockTime wait) {
  if (bus == nullptr) return {};
  GstMessagePtr msg(
      gst_bus_timed_pop_filtered(bus, wait, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR)));
  if (!msg) return make_error("no entregó audio a tiempo");
  if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) return make_error(message_error_text(msg.get()));
  return {};
}

Status start_pipeline(GstElement* pipeline, double volume, GstClockTime preroll_wait, bool play,
                      ShortItemLevel* level) {
  use_automatic_output_if_missing(pipeline, kOutputCheckWait);
  open_length_file(pipeline, preroll_wait);
  // An item too short to crossfade is never faded in. Decided before its preroll when its header tells its length:
  // what it prerolls is processed at the volume it starts with, and is the first thing heard of it.
  if (level != nullptr && plays_whole(*level, exact_length_secs(pipeline))) {
    volume = level->full_volume;
    level->started_full = true;
  }
  set_pipeline_volume(pipeline, volume);
  GstBusPtr bus(gst_element_get_bus(pipeline));
  GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) return make_error(pending_error_text(bus.get(), "no se pudo abrir"));
  if (ret == GST_STATE_CHANGE_ASYNC) {
    if (Status s = await_preroll(bus.get(), preroll_wait); !s) return s;
  }
  if (!audio_linked(pipeline)) return make_error("no contiene audio");
  if (level != nullptr && !level->started_full) {
    // Otherwise its length is known once it prerolled. One whose length is not known yet (a stream, a file whose
    // header tells none) is faded in like any other.
    if (plays_whole(*level, item_length_secs(pipeline))) {
      set_pipeline_volume(pipeline, level->full_volume);
      level->started_full = true;
      // Prerolled again from its start, so that what it heard first is not what it prerolled at no level.
      if (gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                  static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0)) {
        if (Status s = await_preroll(bus.get(), preroll_wait); !s) return s;
      }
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

void open_ahead(const std::string& path) {
  if (path.empty() || !plays_from_descriptor(path) || path.starts_with("http")) return;
  AheadCache& cache = ahead_cache();
  auto e = std::make_shared<OpenedAhead>();
  e->path = path;
  {
    std::lock_guard lock(cache.mutex);
    const auto now = MonoClock::now();
    std::erase_if(cache.entries, [&](const auto& old) {
      const bool stale = now - old->asked > kAheadKeep;
      if (stale) drop_ahead(old);
      return stale;
    });
    if (std::any_of(cache.entries.begin(), cache.entries.end(), [&](const auto& old) { return old->path == path; })) {
      return;
    }
    if (cache.entries.size() >= kAheadMax) {
      drop_ahead(cache.entries.front());
      cache.entries.erase(cache.entries.begin());
    }
    cache.entries.push_back(e);
  }
  try {
    // Nothing comes back to the loop: the start that wants the file waits on the cache for it.
    run_off_loop<bool>(
        {},
        [e] {
          const int fd = ::open(e->path.c_str(), O_RDONLY | O_CLOEXEC);
          struct stat st {};
          FileId id;
          std::int64_t us = 0;
          const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
          if (regular) {
            id = file_id(st);
            us = static_cast<std::int64_t>(leer_duracion_us_fd(fd, e->path));
          }
          AheadCache& c = ahead_cache();
          std::lock_guard lock(c.mutex);
          e->done = true;
          if (regular && !e->dropped) {
            e->fd = fd;
            e->id = id;
            e->us = us;
          } else if (fd >= 0) {
            ::close(fd);
          }
          c.opened.notify_all();
          return true;
        },
        [](bool) {});
  } catch (const std::system_error& err) {
    std::lock_guard lock(cache.mutex);
    std::erase(cache.entries, e);
    log().warn("open_ahead: sin hilo para abrir '{}' ({})", path, err.what());
  }
}

bool opened_ahead_as_file(const std::string& path) {
  AheadCache& cache = ahead_cache();
  std::lock_guard lock(cache.mutex);
  return std::any_of(cache.entries.begin(), cache.entries.end(),
                     [&](const auto& e) { return e->path == path && e->done && !e->dropped && e->fd >= 0; });
}

void rewind_source(GstElement* pipeline) {
  if (pipeline == nullptr) return;
  const int stored = GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(pipeline), fd_quark()));
  if (stored > 0) ::lseek(stored - 1, 0, SEEK_SET);
}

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

namespace {

GQuark reached_quark() {
  static const GQuark q = g_quark_from_static_string("ov-position-reached");
  return q;
}

// Keeps the furthest position read of the pipeline (nanoseconds, in the pointer itself): a position asked once the
// item has ended or is being released may no longer be answered.
void note_position(GstElement* pipeline, gint64 ns) {
  for (;;) {
    gpointer old = g_object_get_qdata(G_OBJECT(pipeline), reached_quark());
    if (static_cast<gint64>(GPOINTER_TO_SIZE(old)) >= ns) return;
    if (g_object_replace_qdata(G_OBJECT(pipeline), reached_quark(), old, GSIZE_TO_POINTER(static_cast<gsize>(ns)),
                               nullptr, nullptr)) {
      return;
    }
  }
}

}  // namespace

std::optional<double> query_secs(GstElement* pipeline, bool duration) {
  if (pipeline == nullptr) return std::nullopt;
  gint64 ns = 0;
  const bool ok = duration ? gst_element_query_duration(pipeline, GST_FORMAT_TIME, &ns)
                           : gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns);
  if (!ok || ns < 0) return std::nullopt;
  if (!duration) note_position(pipeline, ns);
  return static_cast<double>(ns) / GST_SECOND;
}

std::optional<double> played_secs(GstElement* pipeline) {
  if (pipeline == nullptr) return std::nullopt;
  (void)query_secs(pipeline, false);
  const auto ns = static_cast<gint64>(GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(pipeline), reached_quark())));
  if (ns <= 0) return std::nullopt;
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
void load_plugins() {
  for (const char* name : {"coreelements",
                           "playback",
                           "typefindfunctions",
                           "audioconvert",
                           "audioresample",
                           "volume",
                           "level",
                           "pulseaudio",
                           "autodetect",
                           "wavparse",
                           "audioparsers",
                           "mpg123",
                           "ogg",
                           "vorbis",
                           "flac",
                           "isomp4",
                           "libav",
                           "opus",
                           "app",
                           "videoconvertscale",
                           "compositor",
                           "videotestsrc",
                           "audiotestsrc"}) {
    if (GstPlugin* plugin = gst_plugin_load_by_name(name)) gst_object_unref(plugin);
  }
}

void warm_up_plugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    start_play_clock();
    try {
      static auto* loader = new std::thread(load_plugins);
      // A plugin still loading while the process tears its libraries down aborts it inside GObject: an
      // early quit waits for the loads (a second or two at most) before anything is unloaded.
      std::atexit([] { loader->join(); });
    } catch (const std::system_error& e) {
      log().warn("start_next_track: sin hilo para precargar decodificadores ({})", e.what());
    }
  });
}

}  // namespace ov
