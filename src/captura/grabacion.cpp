/*
 * Builds the recording pipeline for one PulseAudio source, turns its bus messages into meter
 * values and callbacks, and finds the sources and a free file name for a take. Sound flows through
 * the linked elements on the streaming thread, while level, end-of-stream and error messages
 * travel over the bus to a single watch on the main loop. Loss of the source crosses three
 * threads: PulseAudio's notification sets an atomic flag and posts a message, the streaming thread
 * reads the flag and drops buffers, and the main loop reports the message. The watch can only be
 * attached once the pipeline exists, and is detached before the pipeline is released.
 */
#include "captura/grabacion.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/process.hpp"
#include "common/text.hpp"
#include "common/vu_leds.hpp"

namespace ov::captura {
namespace {

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// Why an element cannot be made: GStreamer only says so on its log, so name what is missing.
std::string missing(const char* factory) {
  return std::string(factory) + ": no se encontró el elemento \"" + factory + "\" (¿falta su plugin?)";
}

// Heap-allocated and owned by the bus watch, whose destroy callback deletes it. The shared pointer
// keeps the meter state alive for as long as messages can still arrive.
struct Watch {
  std::shared_ptr<RecState> state;
  RecEvents events;
};

// Each branch returns G_SOURCE_CONTINUE, so the watch outlives errors and end-of-stream and goes
// only when it is removed.
gboolean on_bus_message(GstBus*, GstMessage* msg, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ELEMENT: {
      const GstStructure* s = gst_message_get_structure(msg);
      // The loss notice and the meter readings both arrive as element messages, so the structure's
      // name tells them apart.
      if (s != nullptr && gst_structure_has_name(s, kSourceLostMessage)) {
        const gchar* current = gst_structure_get_string(s, "current");
        if (watch->events.on_source_lost) watch->events.on_source_lost(current != nullptr ? current : "");
        break;
      }
      if (s == nullptr || !gst_structure_has_name(s, "level")) break;
      const GValue* rms = gst_structure_get_value(s, "rms");
      if (rms == nullptr) break;
      // The level element posts a GValueArray (deprecated in GLib, still what it sends).
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (G_VALUE_TYPE(rms) != g_value_array_get_type()) break;
      auto* array = static_cast<GValueArray*>(g_value_get_boxed(rms));
      if (array == nullptr) break;
      double values[2] = {0, 0};
      // Readings beyond two channels are cut to the first two. With one channel, values[1] stays
      // 0, and passing n = 1 keeps that 0 from reaching the right meter.
      const std::size_t n = std::min<std::size_t>(array->n_values, 2);
      for (std::size_t i = 0; i < n; ++i) values[i] = g_value_get_double(g_value_array_get_nth(array, i));
      G_GNUC_END_IGNORE_DEPRECATIONS
      apply_level_reading(*watch->state, values, n);
      break;
    }
    case GST_MESSAGE_EOS:
      if (watch->events.on_eos) watch->events.on_eos();
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(msg, &error, nullptr);
      // The text is copied before the error is freed, because the callback runs after that.
      const std::string text = error != nullptr ? error->message : "error desconocido";
      g_clear_error(&error);
      if (watch->events.on_error) watch->events.on_error(text);
      break;
    }
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

// Shared by the source's notify handler (PulseAudio's thread) and its pad probe (the streaming thread).
struct SourceWatch {
  // Set before the handler and the probe are installed and not changed afterwards, so both threads
  // read it without a lock; only the flag needs to be atomic.
  std::string requested;
  std::atomic<bool> lost{false};
};

// thread: PulseAudio's mainloop thread; never blocks (posting to a bus only queues).
void on_current_device(GObject* object, GParamSpec* /*pspec*/, gpointer data) {
  SourceWatch* watch = static_cast<std::shared_ptr<SourceWatch>*>(data)->get();
  gchar* current = nullptr;
  g_object_get(object, "current-device", &current, nullptr);
  // The exchange comes last, so a missing or unchanged name leaves the flag alone. The first
  // different name sets it and posts one message; later moves, even back to the requested source,
  // post nothing and leave the take cut off.
  if (current != nullptr && watch->requested != current && !watch->lost.exchange(true)) {
    GstStructure* s = gst_structure_new(kSourceLostMessage, "current", G_TYPE_STRING, current, nullptr);
    // The message takes over the structure and the bus takes over the message, so only the string
    // from g_object_get is left to free here.
    gst_element_post_message(GST_ELEMENT(object), gst_message_new_element(GST_OBJECT(object), s));
  }
  g_free(current);
}

// thread: streaming. Another source's sound never enters the take.
GstPadProbeReturn drop_after_loss(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer data) {
  return static_cast<std::shared_ptr<SourceWatch>*>(data)->get()->lost.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void watch_source(GstElement* src, const std::string& requested) {
  auto watch = std::make_shared<SourceWatch>();
  watch->requested = requested;
  // One reference each for the signal and the probe; each drops its own when the source goes.
  g_signal_connect_data(
      src, "notify::current-device", G_CALLBACK(on_current_device), new std::shared_ptr<SourceWatch>(watch),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<SourceWatch>*>(p); }, GConnectFlags{});
  if (GstPad* pad = gst_element_get_static_pad(src, "src")) {
    // The mask covers buffers and buffer lists but not events, so an end-of-stream still gets
    // through after a loss and can close the file.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &drop_after_loss, new std::shared_ptr<SourceWatch>(std::move(watch)),
                      [](gpointer p) { delete static_cast<std::shared_ptr<SourceWatch>*>(p); });
    gst_object_unref(pad);
  }
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

void apply_level_reading(RecState& state, const double* rms_db, std::size_t count) {
  if (count == 0) return;
  // Skipping a reading is harmless: the next one overwrites both values anyway.
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  state.left = meter_from_db(rms_db[0]);
  state.right = meter_from_db(count > 1 ? rms_db[1] : rms_db[0]);
}

Result<GstElementPtr> build_pipeline(const std::string& source, const std::string& path) {
  GstElementPtr pipeline = sink_element(gst_pipeline_new("ov-captura"));
  if (!pipeline) return make_error("pipeline: no se pudo crear");
  GstElement* src = make("pulsesrc");
  if (src == nullptr) return make_error(missing("pulsesrc"));
  // Until added to the bin, each element is floating: sink what we keep so an early return frees it.
  GstElementPtr src_hold = sink_element(src);
  GstElementPtr caps_hold = sink_element(make("capsfilter"));
  if (!caps_hold) return make_error(missing("capsfilter"));
  GstElementPtr convert = sink_element(make("audioconvert"));
  if (!convert) return make_error(missing("audioconvert"));
  GstElementPtr resample = sink_element(make("audioresample"));
  if (!resample) return make_error(missing("audioresample"));
  GstElementPtr level = sink_element(make("level"));
  if (level) {
    // The interval is in nanoseconds: 50'000'000 is 50 ms, or 20 readings a second.
    g_object_set(level.get(), "interval", static_cast<guint64>(50'000'000), "peak-ttl", static_cast<guint64>(0),
                 "post-messages", TRUE, nullptr);
  } else {
    // Without meters the take still records.
    level = sink_element(make("identity"));
    if (!level) return make_error(missing("identity"));
  }
  // No fallback here: an unencoded stream in a file named .mp3 would be a take nobody can play.
  GstElementPtr encoder = sink_element(make("lamemp3enc"));
  if (!encoder) return make_error(missing("lamemp3enc"));
  GstElementPtr sink = sink_element(make("filesink"));
  if (!sink) return make_error(missing("filesink"));

  g_object_set(src_hold.get(), "device", source.c_str(), nullptr);
  watch_source(src_hold.get(), source);
  // Two channels whatever the source has: a mono microphone is heard on both sides of the file.
  GstCapsPtr caps(gst_caps_from_string("audio/x-raw,channels=2"));
  // Only the channel count is fixed; sample format and rate stay open for negotiation with the
  // elements downstream.
  g_object_set(caps_hold.get(), "caps", caps.get(), nullptr);
  // "target" is an enum property, set here by its nickname. The bitrate and CBR settings below
  // count only when the target is bitrate rather than quality.
  gst_util_set_object_arg(G_OBJECT(encoder.get()), "target", "bitrate");
  g_object_set(encoder.get(), "cbr", TRUE, "bitrate", 192, nullptr);
  g_object_set(sink.get(), "location", path.c_str(), nullptr);

  GstElement* chain[] = {src_hold.get(), caps_hold.get(), convert.get(), resample.get(),
                         level.get(),    encoder.get(),   sink.get()};
  // Elements must share a bin before they can be linked, so all are added first. The bin takes its
  // own reference, and the local holders drop theirs on return.
  for (GstElement* e : chain) {
    if (!gst_bin_add(GST_BIN(pipeline.get()), e)) {
      return make_error(std::string("add_many: no se pudo añadir ") + GST_OBJECT_NAME(e));
    }
  }
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return make_error(std::string("link_many: no se pudo enlazar ") + GST_OBJECT_NAME(chain[i]) + " con " +
                        GST_OBJECT_NAME(chain[i + 1]));
    }
  }
  return pipeline;
}

unsigned attach_level_watch(GstElement* pipeline, std::shared_ptr<RecState> state, RecEvents events) {
  if (pipeline == nullptr) return 0;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return 0;
  auto* watch = new Watch{std::move(state), std::move(events)};
  // On success the watch owns the object and frees it through the callback. An id of 0 means
  // nothing was installed and the callback will not run, hence the delete below.
  const guint id = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, &on_bus_message, watch,
                                          [](gpointer p) { delete static_cast<Watch*>(p); });
  if (id == 0) delete watch;
  return id;
}

void detach_level_watch(GstElement* pipeline) {
  if (pipeline == nullptr) return;
  GstBusPtr bus(gst_element_get_bus(pipeline));
  // Removing the watch also runs its destroy callback, which releases the state and the event
  // callbacks.
  if (bus) gst_bus_remove_watch(bus.get());
}

std::vector<PulseSource> parse_pulse_sources(std::string_view raw) {
  const std::string text = to_valid_utf8(raw);
  std::vector<PulseSource> out;
  std::string name;
  std::string description;
  // Strips the label as often as it is repeated: "Name: Name: mic" gives "mic".
  const auto rest_after = [](std::string_view line, std::string_view label) {
    while (line.starts_with(label)) line = trim_unicode(line.substr(label.size()));
    return std::string(trim_unicode(line));
  };
  std::size_t pos = 0;
  // Using <= gives an empty text one pass over an empty line; the last line sets pos to size + 1,
  // which ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    // A source is stored when its description arrives, paired with the latest name: "Name: mic_a"
    // then "Description: Mesa" gives {mic_a, Mesa}. A description before any name is ignored, and
    // a name without a description is not listed.
    if (line.starts_with("Name:")) {
      name = rest_after(line, "Name:");
      description.clear();
    } else if (line.starts_with("Description:")) {
      description = rest_after(line, "Description:");
      if (!name.empty()) out.push_back({name, description});
    }
    pos = end + 1;
  }
  return out;
}

std::vector<PulseSource> list_pulse_sources() {
  RunOptions options;
  options.timeout = std::chrono::seconds(5);
  // A set LC_ALL would win over LANG and translate the labels we look for.
  options.env = {{"LANG", "C"}, {"LC_ALL", "C"}};
  auto result = run_capture({"pactl", "list", "sources"}, options);
  if (!result.ok()) return {};
  return parse_pulse_sources(result->out);
}

std::filesystem::path recording_path(const std::filesystem::path& folder, const CivilTime& t) {
  const std::string stem = "Ondivo-rec-" + std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + "-" +
                           two(t.hour) + "-" + two(t.minute);
  std::filesystem::path path = folder / (stem + ".mp3");
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a name in use. If the
  // plain name and "-2" exist, the loop stops at "-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(path, ec)); ++n) {
    path = folder / (stem + "-" + std::to_string(n) + ".mp3");
  }
  return path;
}

}  // namespace ov::captura
