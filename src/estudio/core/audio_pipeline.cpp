#include "estudio/core/audio_pipeline.hpp"

#include <gst/audio/audio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/gain_ramp.hpp"
#include "estudio/core/output_priority.hpp"
#include "ovpautaje/cue_pipeline.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

constexpr guint64 kLevelInterval = 50 * GST_MSECOND;
constexpr std::size_t kMaxChannels = 8;

GQuark pipeline_end_quark() {
  static const GQuark q = g_quark_from_static_string("ov-pipeline-end");
  return q;
}

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// Channel readings of the "rms" field, without allocating for the usual array forms.
// thread: any (the one-shot handler runs it on a streaming thread).
std::size_t read_rms(const GstStructure* s, double* out) {
  const GValue* v = gst_structure_get_value(s, "rms");
  std::size_t n = 0;
  if (v != nullptr && (GST_VALUE_HOLDS_ARRAY(v) || GST_VALUE_HOLDS_LIST(v))) {
    const bool array = GST_VALUE_HOLDS_ARRAY(v);
    const guint size = array ? gst_value_array_get_size(v) : gst_value_list_get_size(v);
    for (guint i = 0; i < size && n < kMaxChannels; ++i) {
      const GValue* item = array ? gst_value_array_get_value(v, i) : gst_value_list_get_value(v, i);
      if (G_VALUE_HOLDS_DOUBLE(item)) out[n++] = g_value_get_double(item);
    }
    return n;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (v != nullptr && G_VALUE_HOLDS(v, g_value_array_get_type())) {
    const auto* arr = static_cast<const GValueArray*>(g_value_get_boxed(v));
    for (guint i = 0; arr != nullptr && i < arr->n_values && n < kMaxChannels; ++i) {
      if (G_VALUE_HOLDS_DOUBLE(&arr->values[i])) out[n++] = g_value_get_double(&arr->values[i]);
    }
    return n;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  gchar* text = gst_structure_to_string(s);
  if (text == nullptr) return 0;
  for (double x : parse_level_field(text, "rms")) {
    if (n == kMaxChannels) break;
    out[n++] = x;
  }
  g_free(text);
  return n;
}

// Steps shared by both handlers. thread: main loop (decks) or streaming (one-shot). Only the meters'
// own lock is tried, so a state held by the main loop costs no reading.
void handle_level_message(GstMessage* msg, Guarded<MeterRecord>& meters) {
  const GstStructure* s = gst_message_get_structure(msg);
  if (s == nullptr || !gst_structure_has_name(s, "level")) return;
  double rms[kMaxChannels];
  const std::size_t n = read_rms(s, rms);
  if (n == 0) return;
  auto m = meters.try_lock();
  if (!m) return;  // the next reading comes 50 ms later
  apply_level_reading(*m, rms, n);
}

struct DeckWatch {
  std::weak_ptr<GuardedAppState> state;
  SharedMeters meters;
};

void record_end(GstElement* pipeline, GstMessage* msg, const std::weak_ptr<GuardedAppState>& weak) {
  const bool eos = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  std::string error_text;
  if (!eos) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    error_text = err != nullptr ? err->message : "error desconocido";
    log().debug("pipeline: error de {}: {} ({})", GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)), error_text,
                debug != nullptr ? debug : "");
    if (err != nullptr) g_error_free(err);
    g_free(debug);
  }
  if (auto* rec = static_cast<PipelineEnd*>(g_object_get_qdata(G_OBJECT(pipeline), pipeline_end_quark()))) {
    if (eos) rec->ended = true;
    if (!eos && !rec->error) rec->error = error_text;
  }
  const auto state = weak.lock();
  if (!state) return;
  {
    auto st = state->lock();  // main loop: no holder keeps this lock across a loop iteration
    for (ActiveDeck d : {ActiveDeck::A, ActiveDeck::B}) {
      if (st->decks.at(d).pipeline.get() != pipeline) continue;
      DeckBusRecord& rec = st->decks.at(d).bus;
      if (eos) rec.ended = true;
      if (!eos && !rec.error) rec.error = error_text;
    }
  }
  if (eos) log_track_ended_on_air(*state, pipeline);
}

// thread: main loop. The bus's only reader.
gboolean on_deck_bus_message(GstBus* /*bus*/, GstMessage* msg, gpointer data) {
  auto* watch = static_cast<DeckWatch*>(data);
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ELEMENT:
      handle_level_message(msg, *watch->meters);
      break;
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
      if (auto* pipeline = message_pipeline(msg)) {
        record_end(pipeline, msg, watch->state);
        gst_object_unref(pipeline);
      }
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

// thread: streaming (whichever posts the message); never blocks.
void on_comm_sync_message(GstBus* /*bus*/, GstMessage* msg, gpointer data) {
  handle_level_message(msg, **static_cast<SharedMeters*>(data));
}

template <typename F>
void for_each_base_sink(GstElement* pipeline, F&& f) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        if (auto* e = GST_ELEMENT(g_value_get_object(&item));
            GST_OBJECT_FLAG_IS_SET(e, GST_ELEMENT_FLAG_SINK) && !GST_IS_BIN(e) &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(e), "sync") != nullptr) {
          f(e);
        }
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

// The message holds its source, so this needs no reference kept by the watch: a weak reference to a
// pipeline, cleared on the thread that releases it, raced the loop's reading of it inside GLib.
GstElement* message_pipeline(GstMessage* msg) {
  GstObject* top = GST_MESSAGE_SRC(msg) != nullptr ? GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(msg))) : nullptr;
  while (top != nullptr) {
    GstObject* parent = gst_object_get_parent(top);
    if (parent == nullptr) break;
    gst_object_unref(top);
    top = parent;
  }
  if (top != nullptr && !GST_IS_PIPELINE(top)) {
    gst_object_unref(top);
    return nullptr;
  }
  return top != nullptr ? GST_ELEMENT(top) : nullptr;
}

void play_on_arrival(GstElement* pipeline) {
  for_each_base_sink(pipeline, [](GstElement* sink) { g_object_set(sink, "sync", FALSE, nullptr); });
}

std::optional<double> output_delay_secs(GstElement* pipeline) {
  std::optional<double> delay;
  for_each_base_sink(pipeline, [&](GstElement* sink) {
    if (!GST_IS_AUDIO_BASE_SINK(sink)) return;
    gboolean sync = TRUE;
    gint64 buffer_us = 0;
    g_object_get(sink, "sync", &sync, "buffer-time", &buffer_us, nullptr);
    // A sink placed by the clock answers its position as heard. One that writes as samples come answers
    // what it took, and keeps its buffer full: it is heard a buffer later.
    if (!sync && buffer_us > 0) delay = std::max(delay.value_or(0.0), static_cast<double>(buffer_us) / 1e6);
  });
  return delay;
}

bool plays_sound_only(GstElement* pipeline) {
  bool sound = false;
  bool other = false;
  for_each_base_sink(pipeline, [&](GstElement* sink) {
    // Sound outputs are the sinks with an output buffer (GstAudioBaseSink's "buffer-time").
    (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-time") != nullptr ? sound : other) = true;
  });
  return sound && !other;
}

namespace {
struct PlayLater {
  SharedElement pipeline;
  std::function<void(GstElement*)> start;
};

std::atomic<std::int64_t> g_held_start_late_ns{0};

gboolean on_play_time(GstClock* clock, GstClockTime time, GstClockID /*id*/, gpointer data) {
  auto* later = static_cast<PlayLater*>(data);
  if (later->start) later->start(later->pipeline.get());
  if (clock != nullptr && GST_CLOCK_TIME_IS_VALID(time)) {
    const GstClockTime now = gst_clock_get_time(clock);
    const std::int64_t late = now > time ? static_cast<std::int64_t>(now - time) : 0;
    g_held_start_late_ns.store(late);
    // Whatever held it up (a lock, a slow state change) is heard as a gap between two items.
    if (late > 50 * static_cast<std::int64_t>(GST_MSECOND)) {
      log().warn("Inicio retenido: {:.3f} s tarde", static_cast<double>(late) / GST_SECOND);
    }
  }
  return TRUE;
}
}  // namespace

double last_held_start_lateness_secs() {
  return static_cast<double>(g_held_start_late_ns.load()) / static_cast<double>(GST_SECOND);
}

void start_play_clock() {
  GstClock* clock = gst_system_clock_obtain();
  GstClockID id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock));
  gst_clock_id_wait_async(
      id, [](GstClock*, GstClockTime, GstClockID, gpointer) -> gboolean { return TRUE; }, nullptr, nullptr);
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

void play_held(GstElement* pipeline) {
  play_on_arrival(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

void play_after(SharedElement pipeline, double delay_secs, std::function<void(GstElement*)> start) {
  if (!pipeline) return;
  GstClock* clock = gst_system_clock_obtain();
  const double secs = std::isfinite(delay_secs) ? std::clamp(delay_secs, 0.0, 10.0) : 0.0;
  GstClockID id =
      gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + static_cast<GstClockTime>(secs * GST_SECOND));
  auto* later = new PlayLater{std::move(pipeline), std::move(start)};
  if (gst_clock_id_wait_async(id, on_play_time, later, [](gpointer p) { delete static_cast<PlayLater*>(p); }) !=
      GST_CLOCK_OK) {
    // No clock thread: play now rather than never (the entry frees `later` with the id).
    on_play_time(clock, GST_CLOCK_TIME_NONE, id, later);
  }
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

namespace {
// What the stream of silence found of its device. Written on its streaming thread, read by start workers.
struct OutputCheck {
  std::mutex mutex;
  std::condition_variable changed;
  OutputVerdict verdict = OutputVerdict::Unknown;
  // A check that once kept a start waiting its whole while is not waited for again: a server that never
  // answers would otherwise hold every start.
  bool waited_out = false;
  // Its stream was let go (the player's end releases every pipeline, this one too): nothing keeps the output
  // open any more, whatever the verdict says.
  std::atomic<bool> let_go{false};

  OutputVerdict verdict_now() {
    std::lock_guard lock(mutex);
    return verdict;
  }

  void found(OutputVerdict v) {
    {
      std::lock_guard lock(mutex);
      // An output that played and is lost later is lost; one that failed stays failed.
      if (verdict == OutputVerdict::Missing || (v == OutputVerdict::Plays && verdict != OutputVerdict::Unknown)) return;
      verdict = v;
    }
    changed.notify_all();
  }
};

// The stream of silence that keeps the main output open (see `keep_output_open`).
struct OutputKeeper {
  std::mutex mutex;
  std::optional<std::string> device;
  SharedElement pipeline;
  std::shared_ptr<OutputCheck> check;
};

OutputKeeper& output_keeper() {
  static auto* keeper = new OutputKeeper;  // for the life of the process, like the output itself
  return *keeper;
}
}  // namespace

void keep_output_open(const std::optional<std::string>& device) {
  OutputKeeper& k = output_keeper();
  std::lock_guard lock(k.mutex);
  if (k.pipeline && k.device == device && k.check->verdict_now() != OutputVerdict::Missing && !k.check->let_go.load())
    return;
  if (k.pipeline) shutdown_pipeline(std::exchange(k.pipeline, nullptr));
  auto sink = make_output_sink(device);
  if (!sink) return;
  GstElement* src = make("audiotestsrc");
  GstElement* caps = make("capsfilter");
  GstElementPtr pipeline = new_pipeline("ov-salida-abierta");
  if (src == nullptr || caps == nullptr || !pipeline) {
    for (GstElement* e : {src, caps, *sink})
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    return;
  }
  // 50 ms buffers: the stream only has to be there, at the output's own rate.
  gst_util_set_object_arg(G_OBJECT(src), "wave", "silence");
  g_object_set(src, "is-live", TRUE, "samplesperbuffer", 2400, nullptr);
  GstCapsPtr filter(gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2"));
  g_object_set(caps, "caps", filter.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, caps, *sink, nullptr);
  if (!gst_element_link_many(src, caps, *sink, nullptr)) return;
  // Nothing reads its bus but this: a lost sound server or device ends it, and the next build opens a new one.
  // Playing, it tells that the device is there; failing, that the server lacks it (it fails to negotiate).
  auto check = std::make_shared<OutputCheck>();
  GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  gst_bus_set_sync_handler(
      bus.get(),
      [](GstBus*, GstMessage* msg, gpointer data) -> GstBusSyncReply {
        auto& found = **static_cast<std::shared_ptr<OutputCheck>*>(data);
        follow_stream_status(msg);
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
          found.found(OutputVerdict::Missing);
        } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_STATE_CHANGED && GST_IS_PIPELINE(GST_MESSAGE_SRC(msg))) {
          GstState before = GST_STATE_NULL;
          GstState now = GST_STATE_NULL;
          gst_message_parse_state_changed(msg, &before, &now, nullptr);
          if (now == GST_STATE_PLAYING) found.found(OutputVerdict::Plays);
          // Nothing but a release sends it down.
          if (now < before) found.let_go.store(true);
        }
        return GST_BUS_DROP;
      },
      new std::shared_ptr<OutputCheck>(check),
      [](gpointer p) { delete static_cast<std::shared_ptr<OutputCheck>*>(p); });
  k.pipeline = share_element(std::move(pipeline));
  k.device = device;
  k.check = check;
  // Connecting to the sound server may take a moment: it is not the main loop's to wait for.
  if (!start_off_loop(k.pipeline)) gst_element_set_state(k.pipeline.get(), GST_STATE_PLAYING);
}

OutputVerdict main_output_verdict(const std::string& device, std::chrono::milliseconds wait) {
  std::shared_ptr<OutputCheck> check;
  {
    OutputKeeper& k = output_keeper();
    std::lock_guard lock(k.mutex);
    if (!k.check || k.device != device) return OutputVerdict::Unknown;
    check = k.check;
  }
  std::unique_lock lock(check->mutex);
  if (check->verdict == OutputVerdict::Unknown && !check->waited_out &&
      !check->changed.wait_for(lock, wait, [&] { return check->verdict != OutputVerdict::Unknown; })) {
    check->waited_out = true;
  }
  return check->verdict;
}

GstElement* element_made_by(GstElement* pipeline, const char* factory, bool recurse) {
  GstElement* found = nullptr;
  GstIterator* it = recurse ? gst_bin_iterate_recurse(GST_BIN(pipeline)) : gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), factory) == 0) found = GST_ELEMENT(gst_object_ref(e));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

void use_automatic_output_if_missing(GstElement* pipeline, std::chrono::milliseconds wait) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline) || GST_STATE(pipeline) != GST_STATE_NULL) return;
  GstElementPtr sink(element_made_by(pipeline, "pulsesink"));
  if (!sink) return;
  gchar* named = nullptr;
  g_object_get(sink.get(), "device", &named, nullptr);
  const std::string device = named != nullptr ? named : "";
  g_free(named);
  if (device.empty() || main_output_verdict(device, wait) != OutputVerdict::Missing) return;
  GstPadPtr input(gst_element_get_static_pad(sink.get(), "sink"));
  GstPadPtr feed(input ? gst_pad_get_peer(input.get()) : nullptr);
  GstElementPtr upstream(feed ? gst_pad_get_parent_element(feed.get()) : nullptr);
  GstElement* automatic = make("autoaudiosink");
  if (!upstream || automatic == nullptr) {
    if (automatic != nullptr) gst_object_unref(gst_object_ref_sink(automatic));
    return;
  }
  gst_element_unlink(upstream.get(), sink.get());
  gst_bin_remove(GST_BIN(pipeline), sink.get());
  gst_bin_add(GST_BIN(pipeline), automatic);
  if (!gst_element_link(upstream.get(), automatic)) {
    log().error("Salida principal '{}' no disponible, y la salida automática no pudo enlazarse", device);
    return;
  }
  // Told once per device: every item would say it again.
  static std::mutex told_mutex;
  static std::string told;
  std::lock_guard lock(told_mutex);
  if (told != device) {
    told = device;
    log().warn("Salida principal '{}' no disponible en el servidor de sonido: se reproduce por la salida automática",
               device);
  }
}

namespace {
struct MainOutput {
  std::mutex mutex;
  // The settings file the device was read from: a snapshot of another file (another home, as each test has)
  // is not this one's.
  std::filesystem::path file;
  std::optional<std::optional<std::string>> device;  // none: not handed over yet
};
MainOutput& main_output() {
  static auto* out = new MainOutput;  // read by builders on any thread until the process ends
  return *out;
}
}  // namespace

std::optional<std::string> main_output_device() {
  const auto file = ondivo_config_path();
  if (file) {
    MainOutput& m = main_output();
    std::lock_guard lock(m.mutex);
    if (m.device && m.file == *file) return *m.device;
  }
  return read_device_config().first;
}

void set_main_output_device(std::optional<std::string> device) {
  auto file = ondivo_config_path();
  if (!file) return;
  MainOutput& m = main_output();
  std::lock_guard lock(m.mutex);
  m.file = std::move(*file);
  m.device = std::move(device);
}

Result<GstElementPtr> build_pipeline(std::string_view uri, SharedDsp dsp, double volume) {
  const auto device = main_output_device();
  keep_output_open(device);
  auto sink = make_output_sink(device);
  if (!sink) return Error{sink.error()};
  GstElement* level = make("level");
  if (level != nullptr) {
    g_object_set(level, "interval", kLevelInterval, "peak-ttl", guint64{0}, "post-messages", TRUE, nullptr);
  } else {
    level = make("identity");
  }
  GstElement* caps = make("capsfilter");
  if (caps != nullptr) {
    GstCapsPtr filter(gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved"));
    g_object_set(caps, "caps", filter.get(), nullptr);
  }
  GstElement* vol = make("volume");
  if (vol != nullptr) g_object_set(vol, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
  auto built = assemble_pipeline(uri, {{"uridecodebin", make("uridecodebin")},
                                       {"audioconvert", make("audioconvert")},
                                       {"audioresample", make("audioresample")},
                                       {"volume", vol},
                                       {"level", level},
                                       {"capsfilter", caps},
                                       {"audioconvert", make("audioconvert")},
                                       {"audioresample", make("audioresample")},
                                       {"sink", *sink}});
  if (!built) return built;
  GstPad* src = gst_element_get_static_pad(caps, "src");
  install_dsp_probe(src, std::move(dsp));
  gst_object_unref(src);
  feed_output_first(built->get());
  return built;
}

void set_pipeline_volume(GstElement* pipeline, double volume) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return;
  // A ramp still bound would override the value at the next buffer: the level set here replaces it.
  ramp_pipeline_volume(pipeline, volume, volume, 0);
}

void attach_level_watch(GstElement* pipeline, const SharedAppState& state) {
  if (pipeline == nullptr) return;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return;
  auto* watch = new DeckWatch{state, state->meters()};
  const GDestroyNotify free_watch = [](gpointer p) { delete static_cast<DeckWatch*>(p); };
  const guint id = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_deck_bus_message, watch, free_watch);
  if (id == 0) {  // the bus already has a watch; a refused watch's destroy notify is never called
    free_watch(watch);
    return;
  }
  g_object_set_qdata_full(G_OBJECT(pipeline), pipeline_end_quark(), new PipelineEnd{},
                          [](gpointer p) { delete static_cast<PipelineEnd*>(p); });
}

void attach_level_watch_comm(GstElement* pipeline, const SharedAppState& state) {
  if (pipeline == nullptr) return;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return;
  gst_bus_enable_sync_message_emission(bus.get());
  g_signal_connect_data(
      bus.get(), "sync-message::element", G_CALLBACK(on_comm_sync_message), new SharedMeters(state->meters()),
      [](gpointer p, GClosure*) { delete static_cast<SharedMeters*>(p); }, GConnectFlags{});
}

const PipelineEnd* watched_pipeline_end(GstElement* pipeline) {
  if (pipeline == nullptr) return nullptr;
  return static_cast<const PipelineEnd*>(g_object_get_qdata(G_OBJECT(pipeline), pipeline_end_quark()));
}

std::vector<double> parse_level_field(std::string_view text, std::string_view field) {
  const std::string pattern = std::string(field) + "=(double)";
  const auto at = text.find(pattern);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + pattern.size());
  std::size_t end = rest.size();
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) {
        end = i;
        break;
      }
      if (depth == 1) {
        end = i + 1;
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      end = i;
      break;
    }
  }
  const std::string_view value = rest.substr(0, end);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<double> out;
  std::size_t i = 0;
  while (i < value.size()) {
    const bool starts = is_digit(value[i]) || (value[i] == '-' && i + 1 < value.size() && is_digit(value[i + 1]));
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < value.size() && (is_digit(value[j]) || value[j] == '.')) ++j;
    const std::string run(value.substr(i, j - i));
    if (auto parsed = parse_decimal(run)) out.push_back(*parsed);  // "1.2.3" does not read and is skipped
    i = j;
  }
  return out;
}

void apply_level_reading(MeterRecord& meters, const double* rms_db, std::size_t count) {
  if (count == 0) return;
  const double left = rms_db[0];
  const double right = count > 1 ? rms_db[1] : rms_db[0];
  if (meters.vu_on) {
    meters.vu_left = meter_from_db(left);
    meters.vu_right = meter_from_db(right);
  }
  meters.rms_db_left = left;
  meters.rms_db_right = right;
  meters.last_level_at = MonoClock::now();
}

}  // namespace ov
