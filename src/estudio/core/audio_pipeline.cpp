#include "estudio/core/audio_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "estudio/core/decks.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

constexpr guint64 kLevelInterval = 50 * GST_MSECOND;
constexpr GstClockTime kShutdownWait = 30 * GST_SECOND;
constexpr std::size_t kMaxChannels = 8;

// Releases under way. A release whose thread stays stuck (a source blocked in a read that never
// returns keeps `set_state(NULL)` from finishing) is abandoned: no longer counted as in flight, only
// as abandoned; nothing ever waits for it.
struct ReleaseBook {
  std::mutex mutex;
  std::map<std::uint64_t, MonoTime> running;  // id → start; abandoned ones are erased
  std::uint64_t next_id = 0;
  std::size_t abandoned_total = 0;
};

ReleaseBook& release_book() {
  static auto* book = new ReleaseBook;  // never destroyed: detached release threads may outlive main
  return *book;
}

std::uint64_t begin_release() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  const std::uint64_t id = b.next_id++;
  b.running.emplace(id, MonoClock::now());
  return id;
}

void end_release(std::uint64_t id) {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  b.running.erase(id);
}

GQuark pipeline_end_quark() {
  static const GQuark q = g_quark_from_static_string("ov-pipeline-end");
  return q;
}

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// The output sink for a device line: pulsesink on a named device, autoaudiosink otherwise.
Result<GstElement*> make_sink(const std::optional<std::string>& device) {
  if (device && !device->empty()) {
    if (GstElement* pulse = make("pulsesink")) {
      g_object_set(pulse, "device", device->c_str(), nullptr);
      return pulse;
    }
  }
  if (GstElement* autosink = make("autoaudiosink")) return autosink;
  return make_error("no se pudo crear el elemento autoaudiosink");
}

// Links the first decoded pad that fits to the chain's first audioconvert (held weakly: a late pad of
// a pipeline being released finds it gone and does nothing).
// thread: streaming.
void on_pad_added(GstElement* /*decodebin*/, GstPad* pad, gpointer data) {
  auto* target = static_cast<GWeakRef*>(data);
  auto* convert = static_cast<GstElement*>(g_weak_ref_get(target));
  if (convert == nullptr) return;
  if (GstPad* sink = gst_element_get_static_pad(convert, "sink")) {
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);  // a video pad simply does not link
    gst_object_unref(sink);
  }
  gst_object_unref(convert);
}

void connect_decoder(GstElement* decodebin, GstElement* convert) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, convert);
  g_signal_connect_data(
      decodebin, "pad-added", G_CALLBACK(on_pad_added), ref,
      [](gpointer p, GClosure*) {
        auto* r = static_cast<GWeakRef*>(p);
        g_weak_ref_clear(r);
        delete r;
      },
      GConnectFlags{});
}

// Builds `elements` into a new pipeline, links all but the decoder, and connects the decoder.
// Every element is made before this is called; a null one fails the build (and all are dropped).
Result<GstElementPtr> assemble(std::string_view uri, std::vector<std::pair<const char*, GstElement*>> chain) {
  auto drop_all = [&chain] {
    for (auto& [name, e] : chain)
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
  };
  for (const auto& [name, e] : chain) {
    if (e == nullptr) {
      drop_all();
      return make_error(std::string("no se pudo crear el elemento ") + name);
    }
  }
  GstElementPtr pipeline = sink_element(gst_pipeline_new(nullptr));
  if (!pipeline) {
    drop_all();
    return make_error("no se pudo crear el pipeline");
  }
  for (const auto& [name, e] : chain) gst_bin_add(GST_BIN(pipeline.get()), e);
  for (std::size_t i = 2; i < chain.size(); ++i) {
    if (!gst_element_link(chain[i - 1].second, chain[i].second)) {
      return make_error(std::string("no se pudo enlazar ") + chain[i - 1].first + " con " + chain[i].first);
    }
  }
  const std::string uri_text(uri);
  g_object_set(chain[0].second, "uri", uri_text.c_str(), nullptr);
  connect_decoder(chain[0].second, chain[1].second);
  return pipeline;
}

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

// Steps shared by both handlers. thread: main loop (decks) or streaming (one-shot).
void handle_level_message(GstMessage* msg, GuardedAppState& state) {
  const GstStructure* s = gst_message_get_structure(msg);
  if (s == nullptr || !gst_structure_has_name(s, "level")) return;
  double rms[kMaxChannels];
  const std::size_t n = read_rms(s, rms);
  if (n == 0) return;
  auto st = state.try_lock();
  if (!st) return;  // the next reading comes 50 ms later
  apply_level_reading(*st, rms, n);
}

struct DeckWatch {
  std::weak_ptr<GuardedAppState> state;
  GWeakRef pipeline;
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
      if (st->deck(d).get() != pipeline) continue;
      DeckBusRecord& rec = st->deck_bus(d);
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
      if (const auto state = watch->state.lock()) handle_level_message(msg, *state);
      break;
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
      if (auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&watch->pipeline))) {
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
  if (const auto state = static_cast<std::weak_ptr<GuardedAppState>*>(data)->lock()) handle_level_message(msg, *state);
}

void release_now(const SharedElement& pipeline) {
  GstElement* e = pipeline.get();
  gst_element_set_state(e, GST_STATE_NULL);
  gst_element_get_state(e, nullptr, nullptr, kShutdownWait);
  if (GstBus* bus = gst_element_get_bus(e)) {
    gst_bus_set_flushing(bus, TRUE);
    // The watch's source holds the bus (and its wake-up descriptors) until it is removed.
    if (g_object_get_qdata(G_OBJECT(e), pipeline_end_quark()) != nullptr) gst_bus_remove_watch(bus);
    gst_object_unref(bus);
  }
}

}  // namespace

Result<GstElementPtr> build_pipeline(std::string_view uri, SharedDsp dsp, double volume) {
  auto sink = make_sink(read_device_config().first);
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
  auto built = assemble(uri, {{"uridecodebin", make("uridecodebin")},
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
  return built;
}

Result<GstElementPtr> build_pipeline_cue(std::string_view uri) {
  auto sink = make_sink(read_device_config().second);
  if (!sink) return Error{sink.error()};
  GstElement* vol = make("volume");
  if (vol != nullptr) g_object_set(vol, "volume", 1.0, nullptr);
  return assemble(uri, {{"uridecodebin", make("uridecodebin")},
                        {"audioconvert", make("audioconvert")},
                        {"audioresample", make("audioresample")},
                        {"volume", vol},
                        {"sink", *sink}});
}

void shutdown_pipeline(SharedElement pipeline) { shutdown_pipeline(std::move(pipeline), 0); }

void shutdown_pipeline(SharedElement pipeline, unsigned delay_ms) {
  if (!pipeline) return;
  const std::uint64_t id = begin_release();
  try {
    // The thread gets its own reference: a closure that took ours would drop it, still playing, when the
    // thread cannot start.
    std::thread([p = pipeline, id, delay_ms]() mutable {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      release_now(p);
      p.reset();
      end_release(id);
    }).detach();
  } catch (const std::system_error& e) {
    // Stopping it here may stall the main loop, but leaving it playing on air would be worse.
    log().error("shutdown_pipeline: no se pudo crear hilo ({}); liberando en el hilo principal", e.what());
    release_now(pipeline);
    end_release(id);
  }
}

void shutdown_pipeline(GstElementPtr pipeline) { shutdown_pipeline(share_element(std::move(pipeline))); }

std::size_t shutdowns_in_flight() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  return b.running.size();
}

std::size_t abandon_stuck_releases(MonoTime now) {
  auto& b = release_book();
  std::size_t newly = 0;
  std::size_t total = 0;
  {
    std::lock_guard lock(b.mutex);
    for (auto it = b.running.begin(); it != b.running.end();) {
      if (now - it->second >= std::chrono::nanoseconds(kShutdownWait)) {
        it = b.running.erase(it);
        ++newly;
      } else {
        ++it;
      }
    }
    b.abandoned_total += newly;
    total = b.abandoned_total;
  }
  if (newly > 0) {
    log().warn("shutdown_pipeline: {} liberación(es) sin terminar tras 30 s, abandonada(s) ({} en total)", newly,
               total);
  }
  return newly;
}

std::size_t releases_abandoned() {
  auto& b = release_book();
  std::lock_guard lock(b.mutex);
  return b.abandoned_total;
}

void set_pipeline_volume(GstElement* pipeline, double volume) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return;
  const double v = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "volume") == 0) g_object_set(e, "volume", v, nullptr);
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void attach_level_watch(GstElement* pipeline, const SharedAppState& state) {
  if (pipeline == nullptr) return;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return;
  auto* watch = new DeckWatch{state, {}};
  g_weak_ref_init(&watch->pipeline, pipeline);
  const GDestroyNotify free_watch = [](gpointer p) {
    auto* w = static_cast<DeckWatch*>(p);
    g_weak_ref_clear(&w->pipeline);
    delete w;
  };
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
      bus.get(), "sync-message::element", G_CALLBACK(on_comm_sync_message), new std::weak_ptr<GuardedAppState>(state),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<GuardedAppState>*>(p); }, GConnectFlags{});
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

void apply_level_reading(AppState& state, const double* rms_db, std::size_t count) {
  if (count == 0) return;
  const double left = rms_db[0];
  const double right = count > 1 ? rms_db[1] : rms_db[0];
  if (state.vu_on) {
    state.vu_left = meter_from_db(left);
    state.vu_right = meter_from_db(right);
  }
  state.rms_db_left = left;
  state.rms_db_right = right;
  state.last_level_at = MonoClock::now();
}

}  // namespace ov
