// Main-loop lateness while the decks start 300 tracks (0.5 s each) of mixed formats (WAV, MP3, Ogg Vorbis, FLAC):
// a 10 ms timer notes how late each of its runs came, and the distribution (p50, p99, max) is printed
// and reported as counters. Needs an audio output (run it under scripts/test-rig).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "estudio/automation/sequencer.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 300;

// `encoder` is pasted into the launch line as is, so it may name several elements, as "vorbisenc !
// oggmux" does. 25 buffers of 882 samples are 22050 samples, which at 44100 Hz last 0.5 s. A line
// that doesn't parse, an error on the bus or a timeout gives false.
bool make_tone(const fs::path& path, const char* encoder, double freq) {
  const std::string desc =
      "audiotestsrc wave=sine freq=" + std::to_string(freq) +
      " num-buffers=25 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + encoder +
      " ! filesink location=\"" + path.string() + "\"";
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(desc.c_str(), &err);
  if (p == nullptr) {
    g_clear_error(&err);
    return false;
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  // Blocks until the whole file is through the sink, for at most 30 s; on a timeout the message is
  // null, which counts as a failure.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  // GStreamer wants an element back in the NULL state before its last reference goes.
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return ok;
}

struct Probe {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::vector<double> late_ms;
};

gboolean probe_tick(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  const auto now = std::chrono::steady_clock::now();
  // Lateness is the gap since the previous run less the 10 ms period: a gap of 37 ms notes 27, and
  // one of 9.8 ms notes 0. Since `last` moves on at every run, one stall is counted once and not
  // carried into later samples.
  p->late_ms.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - p->last).count() - 10.0));
  p->last = now;
  return G_SOURCE_CONTINUE;
}

// The main tick's advance, at the engine's rule.
gboolean advance_tick(gpointer data) {
  auto& state = *static_cast<ov::SharedAppState*>(data);
  auto st = state->lock();
  const ov::ActiveDeck on = st->decks.active;
  if (!st->decks.at(on).pipeline || st->sequencer.advance_pending || st->sequencer.queue.empty())
    return G_SOURCE_CONTINUE;
  if (!ov::should_advance(ov::read_deck_clock(*st, on), st->settings.crossfade_secs)) return G_SOURCE_CONTINUE;
  // Set while the lock is still held, so later 20 ms ticks return early for as long as the flag
  // stays up. The lock is then given up, because the start is handed the shared state and not the
  // guard.
  st->sequencer.advance_pending = true;
  st.unlock();
  ov::start_next_track(state, 0);
  return G_SOURCE_CONTINUE;
}

// Takes a copy because it sorts. The rank is cut down to a whole index: for 1000 samples, 0.99 *
// 999 = 989.01 reads index 989, and q = 1.0 reads the largest.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  return v[i];
}

void BM_TrackStartLateness(benchmark::State& bench) {
  gst_init(nullptr, nullptr);
  char tmpl[] = "/tmp/ov-bench-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  fs::create_directories(home / ".ovtv" / "data" / "tmp");
  std::ofstream(home / ".ovtv" / "data" / "tmp" / "ovtv.config") << "\n\nBench FM\n0\n";
  const std::pair<const char*, const char*> formats[] = {
      {"wav", "wavenc"}, {"mp3", "lamemp3enc"}, {"ogg", "vorbisenc ! oggmux"}, {"flac", "flacenc"}};
  std::vector<fs::path> files;
  for (const auto& [ext, enc] : formats) {
    const fs::path f = home / (std::string("tone.") + ext);
    // A format that can't be encoded here is left out and the queue cycles over the others; with
    // all four made, each fills 75 of the 300 entries.
    if (make_tone(f, enc, 440)) files.push_back(f);
  }
  if (files.empty()) {
    bench.SkipWithError("no test tones could be made");
    return;
  }
  for (auto _ : bench) {
    ov::AppStateSources src;
    for (int i = 0; i < kStarts; ++i) {
      const fs::path& f = files[static_cast<std::size_t>(i) % files.size()];
      src.queue.push_back(ov::Track{f.string(), f.stem().string(), 0});
    }
    src.crossfade_secs = 0;
    auto state = ov::make_shared_app_state(ov::new_app_state(src));
    Probe probe;
    const guint probe_id = g_timeout_add(10, probe_tick, &probe);
    // This copy belongs to the timer, whose destroy callback frees it when the source is removed.
    // `probe` lives on the stack, so its timer has to be removed before the iteration ends.
    auto* tick_state = new ov::SharedAppState(state);
    const guint tick_id = g_timeout_add_full(G_PRIORITY_DEFAULT, 20, advance_tick, tick_state,
                                             [](gpointer p) { delete static_cast<ov::SharedAppState*>(p); });
    // The same measure on a plain thread: how late a loaded machine wakes any thread.
    std::atomic<bool> stop{false};
    // Only the reference thread writes this, and it is read after the join, so it needs no lock.
    std::vector<double> machine_ms;
    std::thread reference([&] {
      auto last = std::chrono::steady_clock::now();
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        machine_ms.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - 10.0));
        last = now;
      }
    });
    ov::start_next_track(state, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
      g_main_context_iteration(nullptr, TRUE);
      auto st = state->lock();
      // An empty queue isn't the end: the last track may still be starting or playing. The guard
      // goes at the end of each turn, before the loop can run `advance_tick`, which takes the same
      // lock.
      if (st->sequencer.queue.empty() && !st->decks.track_starting && st->decks.at(st->decks.active).bus.ended) break;
      // The tones add up to about 150 s; past ten minutes the wait ends and the figures cover what
      // ran.
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    // Both timers go before the decks are stopped, so the teardown adds no samples and starts no
    // track.
    g_source_remove(tick_id);
    g_source_remove(probe_id);
    stop.store(true);
    reference.join();
    {
      auto st = state->lock();
      ov::action_stop(*st, ov::ActiveDeck::A);
      ov::action_stop(*st, ov::ActiveDeck::B);
    }
    while (ov::engine_work_in_flight() > 0) g_main_context_iteration(nullptr, FALSE);
    const double p50 = percentile(probe.late_ms, 0.50);
    const double p99 = percentile(probe.late_ms, 0.99);
    const double max = percentile(probe.late_ms, 1.0);
    bench.counters["late_p50_ms"] = p50;
    bench.counters["late_p99_ms"] = p99;
    bench.counters["late_max_ms"] = max;
    std::vector<std::pair<double, std::size_t>> worst;
    for (std::size_t i = 0; i < probe.late_ms.size(); ++i) worst.emplace_back(probe.late_ms[i], i);
    // Sorting the reversed range puts the latest runs first. The index beside each tells roughly
    // when it came: sample 1200 is some 12 s in or later.
    std::sort(worst.rbegin(), worst.rend());
    std::printf("worst runs (ms at sample):");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, worst.size()); ++i) {
      std::printf(" %.1f@%zu", worst[i].first, worst[i].second);
    }
    std::printf("\n");
    std::printf("main-loop lateness over %d starts (%zu samples): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kStarts,
                probe.late_ms.size(), p50, p99, max);
    std::printf("a plain thread meanwhile (the machine's own delays): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(machine_ms, 0.5), percentile(machine_ms, 0.99), percentile(machine_ms, 1.0));
  }
  fs::remove_all(home);
}

BENCHMARK(BM_TrackStartLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
