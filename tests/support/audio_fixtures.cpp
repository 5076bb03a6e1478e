/*
 * Writes test tones through a GStreamer pipeline, and records what a PulseAudio sink plays from
 * its monitor, cutting the samples into windows with a peak, an RMS and a main frequency. The
 * recorder's callback appends samples on a streaming thread, under a mutex, while the test reads
 * them through `heard`, `stop` or `samples`. The waits for a tone, its end or a length of
 * recording all poll `heard`, which analyses just what is new. Other helpers measure one frequency
 * straight from the samples or ask `pactl` which streams exist. GStreamer must be initialised
 * before a tone is made or a recorder started.
 */
#include "support/audio_fixtures.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/process.hpp"

namespace ovtest {
namespace {

// The analysis takes this rate for granted, so it must agree with the caps string in `start` and
// with the 48000 written again in `tone_level` and `heard_secs`.
constexpr int kRate = 48000;

// Gives the part of the pipeline between `audioconvert` and the file sink. Opus gets a resampler
// because its encoder does not take the 44100 Hz that `make_tone` generates.
std::string encoder_for(AudioFormat f) {
  switch (f) {
    case AudioFormat::Wav:
      return "wavenc";
    case AudioFormat::Mp3:
      return "lamemp3enc target=bitrate bitrate=128 ! id3v2mux";
    case AudioFormat::OggVorbis:
      return "vorbisenc ! oggmux";
    case AudioFormat::Flac:
      return "flacenc";
    case AudioFormat::M4a:
      return "avenc_aac ! mp4mux";
    case AudioFormat::OggOpus:
      return "audioresample ! opusenc ! oggmux";
    case AudioFormat::Mp3Vbr:
      return "lamemp3enc target=quality quality=2 ! id3v2mux";
  }
  return "wavenc";
}

// In-place radix-2 transform: the size must be a power of two, which `analyse` ensures. The result
// is not scaled, which does no harm there because bins are only compared with each other.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the input in bit-reversed order, with `j` as the reverse of `i`: for eight values, 1
  // pairs with 4 and 3 with 6. Swapping only when `i < j` keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins neighbouring transforms of half the length into one of length `len`, turning
  // the second half by the factor `w` first.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * M_PI / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

std::vector<LevelWindow> analyse(const std::vector<float>& mono, int window_ms) {
  std::vector<LevelWindow> out;
  // At 50 ms this is 2400 samples. A window length of zero would never advance the loop below,
  // hence the early return.
  const size_t win = static_cast<size_t>(kRate) * static_cast<size_t>(window_ms) / 1000;
  if (win == 0) return out;
  // The window is padded with zeros to at least 8192 points, which puts the bins 48000 / 8192 =
  // 5.86 Hz apart instead of 20 Hz for 2400 samples.
  size_t nfft = 1;
  while (nfft < std::max<size_t>(win, 8192)) nfft <<= 1;
  // A last stretch shorter than a window is left out. `heard` relies on this: it keeps those
  // samples for its next call.
  for (size_t pos = 0; pos + win <= mono.size(); pos += win) {
    LevelWindow w;
    w.start_s = static_cast<double>(pos) / kRate;
    double sum = 0;
    std::vector<std::complex<double>> buf(nfft);
    for (size_t i = 0; i < win; ++i) {
      const double s = mono[pos + i];
      w.peak = std::max(w.peak, std::abs(s));
      sum += s * s;
      // The Hann taper brings both ends of the window to zero, so a tone cut in mid-cycle spreads
      // less over the other bins. Peak and RMS use the untapered sample.
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(win - 1));
      buf[i] = s * hann;
    }
    w.rms = std::sqrt(sum / static_cast<double>(win));
    // Near silence has no meaningful pitch, so `freq_hz` keeps its initial value there.
    if (w.peak > 0.005) {
      fft(buf);
      // Bin 0 is skipped, so a constant offset in the signal is never taken for the tone.
      size_t best = 1;
      for (size_t k = 1; k < nfft / 2; ++k)
        if (std::abs(buf[k]) > std::abs(buf[best])) best = k;
      // A parabola through the strongest bin and its neighbours places the peak between bins. With
      // magnitudes 6, 10 and 8, `d` is -6 and the shift 0.17, so bin 75 reads about 440.4 Hz
      // instead of 439.5.
      double shift = 0;
      if (best > 1 && best + 1 < nfft / 2) {
        const double l = std::abs(buf[best - 1]), c = std::abs(buf[best]), r = std::abs(buf[best + 1]);
        const double d = l - 2 * c + r;
        if (d != 0) shift = 0.5 * (l - r) / d;
      }
      w.freq_hz = (static_cast<double>(best) + shift) * kRate / static_cast<double>(nfft);
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace

bool make_tone(const std::filesystem::path& path, double freq, double seconds, AudioFormat format, double volume) {
  const int samples_per_buffer = 1024;
  const int total = static_cast<int>(std::lround(seconds * 44100));
  // Rounded up to whole buffers, so the file may run slightly long: 2 s is 88200 samples, which
  // takes 87 buffers, or 89088 samples.
  const int buffers = (total + samples_per_buffer - 1) / samples_per_buffer;
  const std::string desc =
      "audiotestsrc wave=sine freq=" + std::to_string(freq) + " volume=" + std::to_string(volume) +
      " samplesperbuffer=" + std::to_string(samples_per_buffer) + " num-buffers=" + std::to_string(buffers) +
      " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + encoder_for(format) + " ! filesink name=sink";
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
  if (pipeline == nullptr) {
    ADD_FAILURE() << "make_tone: " << (err ? err->message : "?");
    g_clear_error(&err);
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // Set as a property and not written into the description, where spaces or quotes in a path would
  // be parsed as pipeline syntax.
  g_object_set(sink, "location", path.c_str(), nullptr);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Generous: on a loaded machine encoding a short tone can take many seconds.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // Success needs the end of the stream: by then the encoder and muxer have been flushed, so the
  // file is complete. A null message means the wait timed out.
  bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (!ok) {
    std::string why = "timeout";
    if (msg != nullptr) {
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      why = e ? e->message : "error";
      g_clear_error(&e);
    }
    ADD_FAILURE() << "make_tone " << path << ": " << why;
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // An element must be back in the NULL state before its last reference goes; this also closes the
  // file.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// State shared with the streaming thread, which gets a plain pointer to it. Where both mutexes are
// needed, `heard_mutex` is taken first; the callback takes only `mutex`, so a long analysis does
// not hold up the recording.
struct MonitorRecorder::Impl {
  std::string sink;
  int window_ms;
  int buffer_ms;
  GstElement* pipeline = nullptr;
  std::mutex mutex;
  std::vector<float> samples;
  // What `heard` analysed so far: a test that waits on the sound asks often, and only the new windows are
  // analysed each time.
  std::mutex heard_mutex;
  std::vector<LevelWindow> heard;
  // How many samples are already in `heard`. It moves by whole windows, so it marks where the next
  // window starts.
  size_t heard_samples = 0;
  // Buffers the source gave, on its streaming thread only.
  std::size_t source_buffers = 0;
};

MonitorRecorder::MonitorRecorder(std::string sink, int window_ms, int buffer_ms) : impl_(new Impl) {
  impl_->sink = std::move(sink);
  impl_->window_ms = window_ms;
  // The floor is twice the 10 ms `latency-time` that `start` asks for.
  impl_->buffer_ms = std::max(buffer_ms, 20);
}

MonitorRecorder::~MonitorRecorder() {
  // Going to NULL stops the streaming threads, whose callbacks use `impl_`; it has to come before
  // the delete.
  if (impl_->pipeline) {
    gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
    gst_object_unref(impl_->pipeline);
  }
  delete impl_;
}

bool MonitorRecorder::start() {
  // PulseAudio names a sink's monitor by adding `.monitor`. `buffer-time` is in microseconds,
  // hence the factor 1000, and `sync=false` hands over samples as they arrive.
  const std::string desc = "pulsesrc name=src device=" + impl_->sink +
                           ".monitor buffer-time=" + std::to_string(impl_->buffer_ms * 1000) +
                           " latency-time=10000 ! audioconvert ! audioresample ! "
                           "audio/x-raw,format=F32LE,channels=1,rate=48000 ! appsink name=sink sync=false";
  GError* err = nullptr;
  impl_->pipeline = gst_parse_launch(desc.c_str(), &err);
  if (impl_->pipeline == nullptr) {
    g_clear_error(&err);
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(impl_->pipeline), "sink");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = [](GstAppSink* s, gpointer data) -> GstFlowReturn {
    auto* impl = static_cast<Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(s);
    // There is no sample to pull once the stream has ended or the sink is stopping.
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      const auto* f = reinterpret_cast<const float*>(map.data);
      std::lock_guard lock(impl->mutex);
      impl->samples.insert(impl->samples.end(), f, f + map.size / sizeof(float));
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  // The sink copies the callback table, so a local one is enough. `impl_` is only lent to it, with
  // no destroy function.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, impl_, nullptr);
  gst_object_unref(sink);
  // A recording that lost samples measures every time after the loss short: a failing test's output says so. The
  // source marks the first buffer after a loss (and its very first one) as a discontinuity.
  GstElement* src = gst_bin_get_by_name(GST_BIN(impl_->pipeline), "src");
  GstPad* pad = gst_element_get_static_pad(src, "src");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* impl = static_cast<Impl*>(data);
        GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
        // The counter goes up for every buffer, and the test on its old value leaves out the first
        // one, which is always marked.
        if (impl->source_buffers++ > 0 && GST_BUFFER_IS_DISCONT(buf)) {
          std::fprintf(stderr, "recorder: samples lost after %.2f s of recording (the machine was too busy)\n",
                       static_cast<double>(GST_BUFFER_PTS(buf)) / GST_SECOND);
        }
        return GST_PAD_PROBE_OK;
      },
      impl_, nullptr);
  gst_object_unref(pad);
  gst_object_unref(src);
  // On failure the pipeline stays in `impl_`, where `stop` or the destructor releases it.
  if (gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  // Wait until the source really runs so the recording's time zero is now.
  GstState state;
  return gst_element_get_state(impl_->pipeline, &state, nullptr, 60 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
}

// Once the pipeline is in NULL no more samples come. The whole recording is then analysed afresh,
// without the windows kept by `heard`; a second call gives the same result.
std::vector<LevelWindow> MonitorRecorder::stop() {
  if (impl_->pipeline) {
    gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
    gst_object_unref(impl_->pipeline);
    impl_->pipeline = nullptr;
  }
  std::lock_guard lock(impl_->mutex);
  return analyse(impl_->samples, impl_->window_ms);
}

std::vector<LevelWindow> MonitorRecorder::heard() const {
  std::lock_guard heard_lock(impl_->heard_mutex);
  std::vector<float> since;
  {
    std::lock_guard lock(impl_->mutex);
    // Only the samples not yet analysed are copied, and the lock is released before the slow part.
    since.assign(impl_->samples.begin() + static_cast<std::ptrdiff_t>(impl_->heard_samples), impl_->samples.end());
  }
  auto more = analyse(since, impl_->window_ms);
  // `analyse` counts time from the start of the piece it is given, so the new windows are moved to
  // the recording's own time.
  const double offset_s = static_cast<double>(impl_->heard_samples) / kRate;
  for (auto& w : more) w.start_s += offset_s;
  impl_->heard.insert(impl_->heard.end(), more.begin(), more.end());
  // Only whole windows count as done. With 50 ms windows, 7000 new samples give two windows and
  // advance this by 4800; the other 2200 are read again next time.
  impl_->heard_samples += more.size() * static_cast<size_t>(kRate) * static_cast<size_t>(impl_->window_ms) / 1000;
  return impl_->heard;
}

bool run_until_heard(const MonitorRecorder& rec, const std::function<bool(const std::vector<LevelWindow>&)>& done,
                     Limit limit) {
  // Asked every 50 ms, as often as a window fills.
  auto next = std::chrono::steady_clock::now();
  const bool held = run_until(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return false;
        next = now + std::chrono::milliseconds(50);
        return done(rec.heard());
      },
      limit);
  // One last look after the limit, because sound that arrived since the last 50 ms check has not
  // been judged yet.
  return held || done(rec.heard());
}

namespace {

// The peak limit is above the 0.005 under which `analyse` gives no pitch, so the frequency
// compared here was really measured.
bool sounds(const LevelWindow& w, double freq) { return w.peak > 0.02 && std::abs(w.freq_hz - freq) < 20; }

}  // namespace

// Holds once the newest window starts `after_s` after the first one with the tone: first heard at
// 1.00 s with 0.3, it needs a window at 1.30 s. The tone need not last that long.
bool run_until_tone(const MonitorRecorder& rec, double freq, double after_s, Limit limit) {
  return run_until_heard(
      rec,
      [&](const std::vector<LevelWindow>& w) {
        const auto first = std::find_if(w.begin(), w.end(), [&](const LevelWindow& x) { return sounds(x, freq); });
        return first != w.end() && w.back().start_s - first->start_s >= after_s;
      },
      limit);
}

// Searches from the back for the last window with the tone, and holds when `after_s` has passed
// since. A tone never heard has not ended, so the wait then runs to its limit.
bool run_until_tone_ended(const MonitorRecorder& rec, double freq, double after_s, Limit limit) {
  return run_until_heard(
      rec,
      [&](const std::vector<LevelWindow>& w) {
        const auto last = std::find_if(w.rbegin(), w.rend(), [&](const LevelWindow& x) { return sounds(x, freq); });
        return last != w.rend() && w.back().start_s - last->start_s >= after_s;
      },
      limit);
}

bool run_until_recorded(const MonitorRecorder& rec, double seconds, Limit limit) {
  return run_until_heard(
      rec, [&](const std::vector<LevelWindow>& w) { return !w.empty() && w.back().start_s >= seconds; }, limit);
}

// Time by samples received, not by the clock, so lost samples make it shorter.
double MonitorRecorder::seconds() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<double>(impl_->samples.size()) / kRate;
}

// A copy, because the streaming thread may still be adding to the vector.
std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->samples;
}

double tone_level(const std::vector<float>& samples, double from_s, double seconds, double freq) {
  constexpr double kRate = 48000;
  const auto from = static_cast<std::size_t>(std::max(0.0, from_s) * kRate);
  const auto n = static_cast<std::size_t>(std::max(0.0, seconds) * kRate);
  // A stretch that runs past the recording gives 0, not a level from the part that exists.
  if (n == 0 || from + n > samples.size()) return 0;
  // The sine's projection on the frequency: the amplitude of that component alone.
  double re = 0, im = 0;
  const double w = 2 * M_PI * freq / kRate;
  for (std::size_t i = 0; i < n; ++i) {
    re += samples[from + i] * std::cos(w * static_cast<double>(i));
    im += samples[from + i] * std::sin(w * static_cast<double>(i));
  }
  // A sine of amplitude A gives a sum of about A·n/2, whatever its phase, and this undoes it: 0.8
  // over 2400 samples sums to 960, and 2 · 960 / 2400 is 0.8 again.
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// The span from the first window with the tone to the end of the last, in 50 ms steps. Gaps count:
// a tone at 1.0–1.5 s and again at 2.0–2.5 s gives 1.5.
double heard_secs(const std::vector<float>& samples, double freq) {
  constexpr double kWindow = 0.05;
  double first = -1;
  double last = -1;
  for (double t = 0; t + kWindow <= static_cast<double>(samples.size()) / 48000; t += kWindow) {
    if (tone_level(samples, t, kWindow, freq) < 0.05) continue;
    if (first < 0) first = t;
    last = t + kWindow;
  }
  return first < 0 ? 0 : last - first;
}

std::vector<LevelWindow> record_monitor(const std::string& sink, double seconds, int window_ms) {
  MonitorRecorder rec(sink, window_ms);
  if (!rec.start()) {
    ADD_FAILURE() << "record_monitor: cannot record " << sink << ".monitor";
    return {};
  }
  // Blocks the calling thread, so nothing that this thread's main loop drives moves on during the
  // recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  return rec.stop();
}

double longest_silence(const std::vector<LevelWindow>& windows, double threshold) {
  double best = 0, run = 0;
  // The window length is taken from the first two starts, so a list with fewer than two windows
  // gives 0 even if it is silent.
  double win_s = windows.size() >= 2 ? windows[1].start_s - windows[0].start_s : 0;
  for (const auto& w : windows) {
    // A window at or above the threshold starts the count again: three quiet 50 ms windows in a
    // row make 0.15 s.
    run = w.peak < threshold ? run + win_s : 0;
    best = std::max(best, run);
  }
  return best;
}

std::string describe(const std::vector<LevelWindow>& windows, double threshold) {
  std::string out;
  char line[96];
  for (const auto& w : windows) {
    if (w.peak < threshold) continue;
    std::snprintf(line, sizeof line, "%.3f s: %.3f @ %.1f Hz\n", w.start_s, w.peak, w.freq_hz);
    out += line;
  }
  return out;
}

// Counts the streams on one sink, or on all of them when `sink` is empty. It gives -1 when `pactl`
// fails or the sink does not exist, so that neither passes for zero streams.
int streams_playing(const std::string& sink) {
  // One line per sink or stream, its fields split by tabs: a sink's index and name, a stream's index and sink.
  const auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
  };
  const auto lines = [](std::initializer_list<std::string> argv) -> std::optional<std::vector<std::string>> {
    auto r = ov::run_capture(std::vector<std::string>(argv));
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << "pactl failed";
    if (!r.ok() || r->exit_code != 0) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream in(r->out);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  std::string index;
  if (!sink.empty()) {
    const auto sinks = lines({"pactl", "list", "short", "sinks"});
    if (!sinks) return -1;
    for (const auto& l : *sinks) {
      const auto f = fields(l);
      // The whole name must match, so a sink whose name merely begins the same way is not taken.
      if (f.size() > 1 && f[1] == sink) index = f[0];
    }
    EXPECT_FALSE(index.empty()) << "no sink " << sink;
    if (index.empty()) return -1;
  }
  const auto streams = lines({"pactl", "list", "short", "sink-inputs"});
  if (!streams) return -1;
  return static_cast<int>(std::count_if(streams->begin(), streams->end(), [&](const std::string& l) {
    const auto f = fields(l);
    // A stream line names its sink by index, not by name, which is why the index was looked up
    // first: with index 2, a line starting `31`, tab, `2` counts.
    return index.empty() ? !l.empty() : f.size() > 1 && f[1] == index;
  }));
}

}  // namespace ovtest
