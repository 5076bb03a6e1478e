/*
 * Moves the level of the "volume" elements in a GStreamer pipeline along timed control points, and
 * reports how far such a ramp has got. The public functions collect those elements, work on each
 * in turn and release it. A ramp starts at the element's own stream time, which a pad probe
 * records from the streaming thread, and it runs through a control binding on the "volume"
 * property. The ramp end and the recorded time live as object data on the element, so later
 * queries can read them without any table kept here.
 */
#include "estudio/core/gain_ramp.hpp"

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace ov {
namespace {

// Stored on the volume element beside its binding: where the ramp ends, in stream-time nanoseconds.
constexpr const char* kRampEndKey = "ov-ramp-end-ns";

// Looks only at direct children of the bin, not inside nested bins. Each returned element carries
// a reference that the caller must drop; a null or non-bin pipeline gives an empty list.
std::vector<GstElement*> volume_elements(GstElement* pipeline) {
  std::vector<GstElement*> out;
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return out;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "volume") == 0) {
          out.push_back(GST_ELEMENT(gst_object_ref(e)));
        }
        // Resetting the value drops the iterator's reference, which is why the vector takes its
        // own above.
        g_value_reset(&item);
        break;
      }
      // The bin changed during the walk, so iteration starts over. What was gathered is released
      // first, otherwise elements would be listed twice and their extra references leaked.
      case GST_ITERATOR_RESYNC:
        for (GstElement* e : out) gst_object_unref(e);
        out.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

// NaN needs its own case because std::clamp would pass it through; here it becomes silence.
// Infinities clamp to 0 or 1.
double clamp_level(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Where the volume element stands in its stream: the end of the last buffer it let through, recorded by a
// probe on its source pad. The pipeline's position is what the output plays, which lags (or, around a
// start, leads) what the element processes; a ramp must begin at the element's own time.
constexpr const char* kLastTimeKey = "ov-ramp-last-ns";

// Atomic because the probe writes from the streaming thread while callers read from theirs.
// Relaxed order is enough, as no other data is published with the value.
struct LastTime {
  std::atomic<GstClockTime> ns{GST_CLOCK_TIME_NONE};
};

GstPadProbeReturn note_last_time(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buf == nullptr || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  GstClockTime end = GST_BUFFER_PTS(buf) + (GST_BUFFER_DURATION_IS_VALID(buf) ? GST_BUFFER_DURATION(buf) : 0);
  // Buffer timestamps are relative to the segment, while control points are in stream time. With a
  // segment starting at 10 s and stream time 0, a buffer ending at 12.02 s is recorded as 2.02 s.
  // If the end has no stream time in the segment, the raw timestamp stays.
  if (GstEvent* seg_event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
    const GstSegment* seg = nullptr;
    gst_event_parse_segment(seg_event, &seg);
    const guint64 st = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, end);
    if (st != GST_CLOCK_TIME_NONE) end = st;
    gst_event_unref(seg_event);
  }
  static_cast<LastTime*>(data)->ns.store(end, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// The first call on an element installs the probe; later calls find the stored record and add no
// second one. The element's object data owns the record.
LastTime* last_time_of(GstElement* volume) {
  if (auto* lt = static_cast<LastTime*>(g_object_get_data(G_OBJECT(volume), kLastTimeKey))) return lt;
  auto* lt = new LastTime;
  g_object_set_data_full(G_OBJECT(volume), kLastTimeKey, lt, [](gpointer p) { delete static_cast<LastTime*>(p); });
  if (GstPad* pad = gst_element_get_static_pad(volume, "src")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, note_last_time, lt, nullptr);
    gst_object_unref(pad);
  }
  return lt;
}

// Falls back to the pipeline position, then to 0, until a buffer has passed the probe.
GstClockTime stream_position(GstElement* pipeline, GstElement* volume) {
  const GstClockTime seen = last_time_of(volume)->ns.load(std::memory_order_relaxed);
  if (seen != GST_CLOCK_TIME_NONE) return seen;
  gint64 ns = 0;
  if (gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns) && ns > 0) return static_cast<GstClockTime>(ns);
  return 0;
}

// Must precede setting a plain level, since a remaining binding would overwrite the property at
// its next sync. Clearing the end key makes the element read as having no ramp.
void unbind(GstElement* volume) {
  if (GstControlBinding* b = gst_object_get_control_binding(GST_OBJECT(volume), "volume")) {
    gst_object_remove_control_binding(GST_OBJECT(volume), b);
    gst_object_unref(b);
  }
  g_object_set_data(G_OBJECT(volume), kRampEndKey, nullptr);
}

}  // namespace

bool ramp_pipeline_volume(GstElement* pipeline, double from, double to, double seconds, double delay) {
  const auto volumes = volume_elements(pipeline);
  if (volumes.empty()) return false;
  from = clamp_level(from);
  to = clamp_level(to);
  // A zero, negative, NaN or infinite delay means no hold.
  const bool held = delay > 0 && std::isfinite(delay);
  // A cut held for a while is a ramp of a millisecond at the end of the hold.
  const bool instant = (!(seconds > 0) || !std::isfinite(seconds)) && !held;
  if (!instant && !(seconds > 0 && std::isfinite(seconds))) seconds = 0.001;
  for (GstElement* v : volumes) {
    // Also when only a level is set (every pipeline gets one before it starts): the element's time is
    // then followed from its first buffer.
    const GstClockTime at = stream_position(pipeline, v);
    const GstClockTime hold = held ? static_cast<GstClockTime>(delay * GST_SECOND) : GstClockTime{0};
    const GstClockTime start = instant ? 0 : at + hold;
    // With the element at 5 s, a delay of 3 and a duration of 2, the level stays at the start
    // value until 8 s and reaches the target at 10 s.
    const GstClockTime end = instant ? 0 : start + static_cast<GstClockTime>(seconds * GST_SECOND);
    unbind(v);
    if (instant) {
      g_object_set(v, "volume", to, nullptr);
    } else {
      GstControlSource* cs = gst_interpolation_control_source_new();
      g_object_set(cs, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
      auto* tv = GST_TIMED_VALUE_CONTROL_SOURCE(cs);
      // Two points with the same level make the hold a flat line; the slope begins only at the
      // second.
      if (hold > 0) gst_timed_value_control_source_set(tv, at, from);
      gst_timed_value_control_source_set(tv, start, from);
      gst_timed_value_control_source_set(tv, end, to);
      // Before its first processed buffer the element already holds the start level.
      g_object_set(v, "volume", from, nullptr);
      // Absolute binding uses the control values as the property's own values. The scaled kind
      // would map 0 to 1 over the property's whole range, which goes above 1.
      gst_object_add_control_binding(GST_OBJECT(v),
                                     gst_direct_control_binding_new_absolute(GST_OBJECT(v), "volume", cs));
      gst_object_unref(cs);
      // Stored +1 so that a ramp ending at stream time 0 still reads as present.
      g_object_set_data(G_OBJECT(v), kRampEndKey, GSIZE_TO_POINTER(static_cast<gsize>(end / GST_MSECOND) + 1));
    }
    gst_object_unref(v);
  }
  return true;
}

// Each point is a pair of seconds from the element's current time and a level. Empty points or no
// volume element return false and change nothing.
bool ramp_pipeline_volume_through(GstElement* pipeline, const std::vector<std::pair<double, double>>& points) {
  if (points.empty()) return false;
  const auto volumes = volume_elements(pipeline);
  if (volumes.empty()) return false;
  for (GstElement* v : volumes) {
    const GstClockTime at = stream_position(pipeline, v);
    unbind(v);
    GstControlSource* cs = gst_interpolation_control_source_new();
    g_object_set(cs, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* tv = GST_TIMED_VALUE_CONTROL_SOURCE(cs);
    GstClockTime last = at;
    for (const auto& [secs, level] : points) {
      const double s = std::isfinite(secs) ? std::max(secs, 0.0) : 0.0;
      // Times never run backwards: a point earlier than its predecessor moves up to it and
      // replaces its level. Offsets 0, 2, 1 land at 0, 2, 2, so the third level wins at 2 s.
      last = std::max(last, at + static_cast<GstClockTime>(s * GST_SECOND));
      gst_timed_value_control_source_set(tv, last, clamp_level(level));
    }
    g_object_set(v, "volume", clamp_level(points.front().second), nullptr);
    gst_object_add_control_binding(GST_OBJECT(v), gst_direct_control_binding_new_absolute(GST_OBJECT(v), "volume", cs));
    gst_object_unref(cs);
    g_object_set_data(G_OBJECT(v), kRampEndKey, GSIZE_TO_POINTER(static_cast<gsize>(last / GST_MSECOND) + 1));
    gst_object_unref(v);
  }
  return true;
}

void clear_volume_ramp(GstElement* pipeline) {
  for (GstElement* v : volume_elements(pipeline)) {
    unbind(v);
    gst_object_unref(v);
  }
}

// Empty until a buffer has been seen. Asking also installs the probe, so a first call can return
// nothing and a later one a time. With several volume elements, the last one with a value decides.
std::optional<double> volume_stream_time(GstElement* pipeline) {
  std::optional<double> at;
  for (GstElement* v : volume_elements(pipeline)) {
    const GstClockTime ns = last_time_of(v)->ns.load(std::memory_order_relaxed);
    if (ns != GST_CLOCK_TIME_NONE) at = static_cast<double>(ns) / GST_SECOND;
    gst_object_unref(v);
  }
  return at;
}

std::optional<double> volume_ramp_end(GstElement* pipeline) {
  std::optional<double> end;
  for (GstElement* v : volume_elements(pipeline)) {
    // The stored number is milliseconds plus one, with 0 for no ramp: 10001 reads back as 10.0 s.
    if (const gsize ms = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(v), kRampEndKey)); ms > 0) {
      end = static_cast<double>(ms - 1) / 1000.0;
    }
    gst_object_unref(v);
  }
  return end;
}

// Reports the final level and the seconds left, including any remaining hold. For a ramp from 0 to
// 1 between 5 s and 10 s, an element at 7 s is at 0.4 and yields level 1 with 3 s left. Finished,
// flat or falling ramps yield nothing.
std::optional<VolumeRise> volume_rise_left(GstElement* pipeline) {
  std::optional<VolumeRise> rise;
  for (GstElement* v : volume_elements(pipeline)) {
    const gsize ms = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(v), kRampEndKey));
    GstControlBinding* binding = gst_object_get_control_binding(GST_OBJECT(v), "volume");
    GstControlSource* cs = nullptr;
    if (binding != nullptr) g_object_get(binding, "control-source", &cs, nullptr);
    if (ms > 0 && cs != nullptr) {
      const GstClockTime end = static_cast<GstClockTime>(ms - 1) * GST_MSECOND;
      const GstClockTime at = stream_position(pipeline, v);
      gdouble now = 0;
      gdouble last = 0;
      // Checking the end against the current time first also keeps the unsigned subtraction below
      // from wrapping. Only the levels now and at the end are compared, so a dip or peak between
      // them goes unnoticed.
      if (end > at && gst_control_source_get_value(cs, at, &now) && gst_control_source_get_value(cs, end, &last) &&
          last > now + 1e-4) {
        rise = VolumeRise{clamp_level(last), static_cast<double>(end - at) / GST_SECOND};
      }
    }
    // Both getters handed out references, so they are released whether or not a rise was found.
    if (cs != nullptr) gst_object_unref(cs);
    if (binding != nullptr) gst_object_unref(binding);
    gst_object_unref(v);
  }
  return rise;
}

}  // namespace ov
