#pragma once
// Shared by the audio-engine and deck tests: a home whose settings send the main output to the
// rig's null sink, a stand-in for the main tick's end-of-track advance, and a
// capture of the player's log lines.

#include <execinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_jobs.hpp"
#include "common/log.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/pipeline_start.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/processor/processor_hooks.hpp"
#include "support/audio_fixtures.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace ovtest {

// The end-of-track advance of the main tick, driven by the engine's rule (`should_advance`): near the
// end of a track that crossfades out, or at the end of stream or error recorded by the deck watch, the
// deck asks the sequencer to go on, naming the item it holds.
class AdvanceTick {
 public:
  explicit AdvanceTick(ov::SharedAppState state, unsigned period_ms = 20) : state_(std::move(state)) {
    id_ = g_timeout_add(period_ms, &AdvanceTick::tick, this);
  }
  ~AdvanceTick() { g_source_remove(id_); }
  AdvanceTick(const AdvanceTick&) = delete;
  AdvanceTick& operator=(const AdvanceTick&) = delete;

 private:
  static gboolean tick(gpointer self_ptr) {
    auto* self = static_cast<AdvanceTick*>(self_ptr);
    auto st = self->state_->lock();
    const ov::ActiveDeck on = st->decks.active;
    if (!st->decks.at(on).pipeline || st->decks.at(on).state != ov::DeckState::Playing || st->sequencer.advance_pending)
      return G_SOURCE_CONTINUE;
    if (!ov::should_advance(ov::read_deck_clock(*st, on), st->settings.crossfade_secs)) return G_SOURCE_CONTINUE;
    const std::uint64_t item = st->decks.at(on).item;
    st.unlock();
    ov::request_advance(self->state_, item, ov::AdvanceCause::NearEnd);
    return G_SOURCE_CONTINUE;
  }

  ov::SharedAppState state_;
  guint id_ = 0;
};

// The main loop's lateness: a 10 ms timer notes how much later than due each of its runs came. A
// plain thread sleeping 10 ms at a time notes the same for the machine itself (a loaded machine
// delays every thread), so a test can tell the main loop's own waits from the machine's. When the
// loop has not run for 60 ms, the reference thread takes the loop thread's stack once per stall, so a
// failure names what held the loop (`held_at`).
class LatenessProbe {
 public:
  LatenessProbe() : loop_thread_(pthread_self()) {
    void* warm[4];
    (void)backtrace(warm, 4);  // loads the unwinder now: the signal handler must not
    install_handler();
    sample().frames.store(0);
    last_ = std::chrono::steady_clock::now();
    last_tick_ns_.store(now_ns());
    id_ = g_timeout_add(10, &LatenessProbe::tick, this);
    reference_ = std::thread([this] {
      auto last = std::chrono::steady_clock::now();
      bool taken = false;
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - last).count() - 10.0;
        double seen = machine_worst_ms_.load();
        while (late > seen && !machine_worst_ms_.compare_exchange_weak(seen, late)) {
        }
        last = now;
        const bool held = now_ns() - last_tick_ns_.load() > 60'000'000;
        if (held && !taken && sample().frames.load() == 0) {
          sample().wanted.store(true);
          pthread_kill(loop_thread_, SIGUSR2);
        }
        taken = held;
      }
    });
  }
  ~LatenessProbe() {
    g_source_remove(id_);
    stop_.store(true);
    reference_.join();
  }
  LatenessProbe(const LatenessProbe&) = delete;
  LatenessProbe& operator=(const LatenessProbe&) = delete;
  double worst_ms() const { return worst_ms_; }
  double machine_worst_ms() const { return machine_worst_ms_.load(); }
  // The loop thread's stack at the first stall over 60 ms, one frame a line ("" when none was taken).
  static std::string held_at() {
    const int n = sample().frames.load();
    if (n <= 0) return {};
    char** names = backtrace_symbols(sample().stack, n);
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += names != nullptr ? names[i] : "?";
      text += '\n';
    }
    std::free(names);
    return text;
  }
  static void forget_held_at() { sample().frames.store(0); }

 private:
  struct Sample {
    std::atomic<bool> wanted{false};
    std::atomic<int> frames{0};
    void* stack[48] = {};
  };
  static Sample& sample() {
    static Sample s;
    return s;
  }
  static void on_signal(int) {
    Sample& s = sample();
    if (!s.wanted.exchange(false)) return;
    s.frames.store(backtrace(s.stack, 48));
  }
  static void install_handler() {
    struct sigaction sa {};
    sa.sa_handler = &LatenessProbe::on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
  }
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static gboolean tick(gpointer self_ptr) {
    auto* self = static_cast<LatenessProbe*>(self_ptr);
    const auto now = std::chrono::steady_clock::now();
    const double late = std::chrono::duration<double, std::milli>(now - self->last_).count() - 10.0;
    self->worst_ms_ = std::max(self->worst_ms_, late);
    self->last_ = now;
    self->last_tick_ns_.store(now_ns());
    return G_SOURCE_CONTINUE;
  }
  pthread_t loop_thread_;
  std::chrono::steady_clock::time_point last_;
  std::atomic<std::int64_t> last_tick_ns_{0};
  double worst_ms_ = 0;
  guint id_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<double> machine_worst_ms_{0};
  std::thread reference_;
};

// Collects what the player logs from info level up while it lives, as formatted lines (a class of its
// own name: the GUI test binary also links the level-aware capture of tests/support).
class EngineLogCapture {
 public:
  EngineLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    old_level_ = ov::log().level();
    ov::log().sinks().push_back(sink_);
    ov::log().set_level(spdlog::level::info);
  }
  ~EngineLogCapture() {
    auto& sinks = ov::log().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    ov::log().set_level(old_level_);
  }
  EngineLogCapture(const EngineLogCapture&) = delete;
  EngineLogCapture& operator=(const EngineLogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// Where a tone of `freq` Hz first stands at `fraction` of `full` in a recording's samples (mono, 48 kHz), read in
// 50 ms windows stepped by 10 ms from `from` on (tones of a multiple of 20 Hz fill a window with whole periods,
// so one does not leak into another's reading); -1 when it never does.
inline double tone_reaches(const std::vector<float>& s, double freq, double full, double fraction, double from = 0) {
  for (double t = std::max(0.0, from); t + 0.05 <= static_cast<double>(s.size()) / 48000; t += 0.01) {
    if (tone_level(s, t, 0.05, freq) >= fraction * full) return t;
  }
  return -1;
}

// Where a tone of `freq` Hz is heard at half of `full` or more, from its first such window to its last, from `from`
// on; windows of 50 ms stepped by 10 ms, so each end is read about half a window in and the span is the tone's.
inline std::pair<double, double> heard_span(const std::vector<float>& s, double freq, double full, double from = 0) {
  double first = -1, last = -1;
  for (double t = std::max(0.0, from); t + 0.05 <= static_cast<double>(s.size()) / 48000; t += 0.01) {
    if (tone_level(s, t, 0.05, freq) < 0.5 * full) continue;
    if (first < 0) first = t;
    last = t;
  }
  return {first, last};
}

// A home whose main output is the rig's "ov_main" null sink, and a fresh state on it.
class EngineTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n1\n");
    // The player keeps its output open for its whole life; opened here, it is part of what a test finds before
    // it counts threads and descriptors.
    ov::keep_output_open(std::string("ov_main"));
    run_until([] { return ov::starts_in_flight() == 0; }, 60);
    // The processor's master, as the window makes it before the air runs: a pipeline the air builds copies its
    // settings instead of reading the processor's file.
    (void)ov::setup_processor_master();
    // The pipelines' plugins, as the player loads them before its air runs.
    ov::load_plugins();
    // Every engine test also checks that nothing touched a file while the state or the meters were held, and that
    // the air's own work (what this thread's loop dispatches) touched none at all.
    ovtest::watch_file_work_under_locks(true);
    ovtest::watch_file_work_while_dispatching(true);
  }
  void TearDown() override {
    ovtest::watch_file_work_while_dispatching(false);
    ovtest::watch_file_work_under_locks(false);
    std::string under_lock;
    for (const auto& note : ovtest::file_work_under_locks()) under_lock += "  " + note + "\n";
    EXPECT_TRUE(under_lock.empty()) << "file work on the air's loop, or while the state or the meters were held:\n"
                                    << under_lock;
    if (state_) {
      {
        auto st = state_->lock();
        st->decks.fade_cancel.cancel();
        ov::action_stop(*st, ov::ActiveDeck::A);
        ov::action_stop(*st, ov::ActiveDeck::B);
      }
      run_for(0.1);  // a cancelled crossfade releases its outgoing deck at its next step
      state_.reset();
    }
    run_until([] { return ov::engine_work_in_flight() == 0; }, 60);
    TempHomeTest::TearDown();
  }

  // For a test whose windows run on this thread's loop: there GTK's own drawing reads its icons and fonts the first
  // time it needs them, which is the window's business, not the air's. The watch under the state's lock stays.
  static void loop_is_the_windows_too() { ovtest::watch_file_work_while_dispatching(false); }

  // The state with `queue` written to the queue file as well.
  ov::SharedAppState make_state(const std::vector<ov::Track>& queue, double crossfade, double volume = 1.0) {
    std::string text;
    for (const auto& t : queue) text += t.path + "\t00:04\n";
    write_file(data() / "tmp" / "playlist4", text);
    ov::AppStateSources src;
    src.queue = queue;
    src.upvol_percent = volume * 100;
    src.crossfade_secs = crossfade;
    src.settings = std::make_shared<const ov::OndivoConfig>(ov::read_ondivo_config());
    state_ = ov::make_shared_app_state(ov::new_app_state(src));
    return state_;
  }

  // Waits for the start under way to finish (the preroll runs on a worker thread).
  bool await_start(double seconds = 60) {
    return run_until([this] { return !state_->lock()->decks.track_starting; }, seconds);
  }

  static ov::Track track(const std::filesystem::path& p) { return ov::Track{p.string(), p.stem().string(), 0}; }

  // A tone of its own frequency under the home's music folder, long enough by default to outlast what a test does.
  std::filesystem::path tone(const std::string& name, double freq, double secs = 20) {
    const auto p = home() / "music" / name;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }

  bool on_air(const std::string& title) { return state_->lock()->on_air.title == title; }

  std::filesystem::path queue_file() const { return data() / "tmp" / "playlist4"; }

  // Runs the loop until `wait` (a blocking wait for work off the loop) returns. The loop is never blocked
  // meanwhile: it is the air's, and a busy disk keeps such work (a synced write) for seconds.
  static bool run_while_waiting(std::function<bool()> wait) {
    auto done = std::make_shared<std::atomic<int>>(0);
    std::thread([done, wait = std::move(wait)] { *done = wait() ? 1 : 2; }).detach();
    return ovtest::run_until([done] { return done->load() != 0; }, 120) && done->load() == 1;
  }
  static bool run_until_files_written() {
    return run_while_waiting([] {
      ov::wait_for_file_jobs();
      return true;
    });
  }

  // The queue file as the air leaves it: started and dropped entries' lines leave it on the file worker.
  std::string queue_file_text() const {
    EXPECT_TRUE(run_until_files_written());
    return read_file(queue_file());
  }
  std::vector<ov::Track> queue_file_entries() const {
    EXPECT_TRUE(run_until_files_written());
    return ov::load_playlist(queue_file());
  }

  // A pending list as the air leaves it: an item's line is removed off the air thread as the item starts.
  static std::string list_text(const std::filesystem::path& list) {
    EXPECT_TRUE(run_while_waiting([] { return ov::wait_for_line_removals(std::chrono::seconds(60)); }));
    return read_file(list);
  }

  // Lines of today's music report log.
  std::vector<std::string> report_lines() const {
    ov::wait_for_song_reports();  // a song's line is written off the air
    std::vector<std::string> out;
    const auto dir = data() / "reporte";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.path().filename().string().rfind("OV6-parrilla-", 0) != 0) continue;
      std::string text = read_file(e.path());
      std::size_t pos = 0;
      while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
    }
    return out;
  }

  ov::SharedAppState state_;
};

}  // namespace ovtest
