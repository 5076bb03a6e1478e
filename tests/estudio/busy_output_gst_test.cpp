// The air on a saturated machine: a song plays on one deck while the air's loop builds, prerolls, plays and
// releases the other deck's pipelines one after another, as it does at every crossfade, with 32 busy threads on
// each core the test runs on (the test keeps itself to two cores, or one on a small machine). The song's stream never
// runs dry (the null sink's monitor holds no run of silence inside it), and the threads that feed the output — the one
// that writes into the song's sink and the sound server client's — ran at the most the system permits, and the first is
// not left raised once its pipeline is gone.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.hpp"
#include "estudio/core/deck_video.hpp"
#include "estudio/core/output_priority.hpp"
#include "support/audio_fixtures.hpp"

namespace {
namespace busy_output {

using ovtest::run_until;

// Every thread of this process (those made later inherit it from their makers) is kept to `cpus` while the object
// lives; the mask the process had comes back at its end.
class PinnedProcess {
 public:
  explicit PinnedProcess(const cpu_set_t& cpus) {
    CPU_ZERO(&old_);
    (void)::sched_getaffinity(0, sizeof old_, &old_);
    set_all(cpus);
  }
  ~PinnedProcess() { set_all(old_); }
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;

 private:
  static void set_all(const cpu_set_t& cpus) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      int tid = 0;
      const std::string name = task.path().filename().string();
      std::from_chars(name.data(), name.data() + name.size(), tid);
      if (tid > 0) (void)::sched_setaffinity(tid, sizeof cpus, &cpus);
    }
  }
  cpu_set_t old_;
};

// The last two cores this process may run on, or the last one when it has fewer than four: the rest of the machine
// (another test run, the window tests that run beside this one on a two-core CI) is left alone.
std::vector<int> cores_to_load() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {0};
  const std::size_t wanted = CPU_COUNT(&allowed) >= 4 ? 2 : 1;
  for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < wanted; --c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  return cores;
}

// A thread that never sleeps on each of `cores` (`per_core` of them), at the process's own priority: what a compile
// or another program does to the player's cores.
class BusyCores {
 public:
  BusyCores(const std::vector<int>& cores, int per_core) {
    for (int c : cores) {
      for (int i = 0; i < per_core; ++i) {
        threads_.emplace_back([this, c] {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(c, &one);
          (void)::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
          volatile std::uint64_t n = 0;
          while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
        });
      }
    }
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The runs of silence (samples below -60 dBFS) longer than 10 ms between the first and the last loud sample
// of mono 48 kHz `samples`: where the song's stream ran dry.
struct Holes {
  int count = 0;
  double longest_s = 0;
  double total_s = 0;
  std::string where;
};

Holes holes_inside(const std::vector<float>& samples) {
  constexpr double kRate = 48000;
  constexpr float kQuiet = 0.001F;
  constexpr std::size_t kLongest = 480;  // 10 ms
  Holes h;
  const auto loud = [&](float x) { return x > 0.05F || x < -0.05F; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  if (first == samples.end()) return h;
  const auto begin = static_cast<std::size_t>(first - samples.begin());
  const auto end = samples.size() - static_cast<std::size_t>(last - samples.rbegin());
  std::size_t run = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    if (i < end && samples[i] < kQuiet && samples[i] > -kQuiet) {
      ++run;
      continue;
    }
    if (run > kLongest) {
      ++h.count;
      h.longest_s = std::max(h.longest_s, static_cast<double>(run) / kRate);
      h.total_s += static_cast<double>(run) / kRate;
      char line[80];
      std::snprintf(line, sizeof line, "  %.3f s: %.0f ms\n", static_cast<double>(i - run) / kRate,
                    static_cast<double>(run) / kRate * 1000);
      h.where += line;
    }
    run = 0;
  }
  return h;
}

const char* name_of(ov::OutputScheduling s) {
  switch (s) {
    case ov::OutputScheduling::RealTime:
      return "real time";
    case ov::OutputScheduling::Raised:
      return "raised nice";
    case ov::OutputScheduling::Plain:
      break;
  }
  return "plain";
}

// What the system lets a thread take: a scratch thread tries real time, then a raised nice level.
ov::OutputScheduling permitted_scheduling() {
  ov::OutputScheduling got = ov::OutputScheduling::Plain;
  std::thread([&] {
    got = ov::raise_this_thread();
    ov::lower_this_thread();
  }).join();
  return got;
}

// The threads of the process, with what each runs at.
struct ThreadSeen {
  int tid = 0;
  std::string name;
  ov::OutputScheduling scheduling = ov::OutputScheduling::Plain;
};
std::vector<ThreadSeen> process_threads() {
  std::vector<ThreadSeen> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    ThreadSeen t;
    std::ifstream(task.path() / "comm") >> t.name;
    const std::string id = task.path().filename().string();
    std::from_chars(id.data(), id.data() + id.size(), t.tid);
    t.scheduling = ov::thread_scheduling(t.tid);
    out.push_back(std::move(t));
  }
  return out;
}

// What the thread that writes into the song's output ran at, seen at every buffer it brought.
struct SinkThread {
  std::atomic<int> worst{static_cast<int>(ov::OutputScheduling::RealTime)};
  std::atomic<int> buffers{0};
  std::atomic<int> tid{0};
  std::atomic<long> cpu_us{0};  // the thread's processor time at its last buffer: what running first takes from others
};

GstPadProbeReturn note_sink_thread(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* seen = static_cast<SinkThread*>(data);
  const int now = static_cast<int>(ov::this_thread_scheduling());
  int worst = seen->worst.load();
  while (now > worst && !seen->worst.compare_exchange_weak(worst, now)) {
  }
  seen->buffers.fetch_add(1);
  seen->tid.store(static_cast<int>(::gettid()));
  rusage use{};
  if (::getrusage(RUSAGE_THREAD, &use) == 0) {
    seen->cpu_us.store((use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1'000'000L + use.ru_utime.tv_usec +
                       use.ru_stime.tv_usec);
  }
  return GST_PAD_PROBE_OK;
}

struct Churn {
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::atomic<bool> done{false};
};

// The air's side: the other deck's next item built on the loop, prerolled by a start worker, held, played for a
// moment at no level (the start of a fade-in) and let go, again and again.
ov::Task churn_pipelines(std::string uri, std::string path, std::shared_ptr<Churn> churn) {
  while (!churn->stop.load()) {
    auto built = ov::build_deck_pipeline(uri, 0.0, ov::ActiveDeck::B);
    if (!built) break;
    ov::SharedElement p = ov::share_element(std::move(*built));
    ov::note_length_file(p.get(), path);
    auto result = std::make_shared<ov::Status>();
    co_await ov::start_pipeline_off_loop(p, 0.0, ov::kSourceLimit, result, false);
    if (*result) {
      ov::play_held(p.get());
      co_await ov::sleep_ms(300);
    }
    ov::ramp_out_and_release(p, 0.0);
    churn->cycles.fetch_add(1);
    co_await ov::sleep_ms(50);
  }
  churn->done.store(true);
}

class BusyOutputTest : public ovtest::EngineTest {};

TEST_F(BusyOutputTest, ASongNeverRunsDryWhileTheOtherDeckComesAndGoesOnBusyCores) {
  // Nothing can keep the output fed on a saturated core without leave to run first (root has it).
  const ov::OutputScheduling permitted = permitted_scheduling();
  if (permitted == ov::OutputScheduling::Plain) GTEST_SKIP() << "the system lets no thread run ahead of others";
  constexpr double song_secs = 12;
  constexpr int kBusyPerCore = 32;
  const auto song = home() / "music" / "song.mp3";
  const auto next = home() / "music" / "next.mp3";
  std::filesystem::create_directories(song.parent_path());
  ASSERT_TRUE(ovtest::make_tone(song, 440, song_secs, ovtest::AudioFormat::Mp3));
  ASSERT_TRUE(ovtest::make_tone(next, 660, 3, ovtest::AudioFormat::Mp3));

  // Handed over as the air's settings reader does: the builders never read the settings file.
  ov::set_main_output_device(std::string("ov_main"));
  const auto cores = cores_to_load();
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int c : cores) CPU_SET(c, &pinned);
  PinnedProcess pin(pinned);

  ovtest::MonitorRecorder rec("ov_main", 50, 2000);
  ASSERT_TRUE(rec.start());

  auto built = ov::build_deck_pipeline("file://" + song.string(), 1.0, ov::ActiveDeck::A);
  ASSERT_TRUE(built) << built.error();
  ov::SharedElement on_air = ov::share_element(std::move(*built));
  ov::note_length_file(on_air.get(), song.string());
  auto started = std::make_shared<ov::Status>();
  ov::spawn(ov::start_pipeline_off_loop(on_air, 1.0, ov::kSourceLimit, started, false));
  ASSERT_TRUE(
      run_until([&] { return ov::start_workers_in_flight() == 0 && GST_STATE(on_air.get()) == GST_STATE_PAUSED; }, 60));
  ASSERT_TRUE(*started) << started->error();
  auto sink_thread = std::make_shared<SinkThread>();
  {
    ov::GstElementPtr sink(ov::element_made_by(on_air.get(), "pulsesink", true));
    ASSERT_TRUE(sink);
    ov::GstPadPtr pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, note_sink_thread, sink_thread.get(), nullptr);
  }
  ov::play_held(on_air.get());

  auto churn = std::make_shared<Churn>();
  {
    // Many runnable threads a core, as a parallel compile and a second program make them: each gets a slice in
    // turn, and a thread of ordinary priority waits through all of theirs.
    BusyCores busy(cores, kBusyPerCore);
    ov::spawn(churn_pipelines("file://" + next.string(), next.string(), churn));
    run_until([&] { return rec.seconds() > song_secs + 1.5; }, song_secs + 10);
    churn->stop.store(true);
  }
  ASSERT_TRUE(run_until([&] { return churn->done.load(); }, 30));
  rec.stop();
  ov::shutdown_pipeline(on_air);
  const Holes holes = holes_inside(rec.samples());
  std::printf(
      "busy output: %d pipelines built, played and released beside the song; %d holes, longest %.0f ms, "
      "total %.0f ms; the song's streaming thread used %.0f ms of processor time\n%s",
      churn->cycles.load(), holes.count, holes.longest_s * 1000, holes.total_s * 1000,
      static_cast<double>(sink_thread->cpu_us.load()) / 1000, holes.where.c_str());
  EXPECT_EQ(holes.count, 0) << holes.where;
  EXPECT_GT(sink_thread->buffers.load(), 0);
  EXPECT_STREQ(name_of(static_cast<ov::OutputScheduling>(sink_thread->worst.load())), name_of(permitted))
      << "the thread that writes into the song's output";
  // The sound server client's thread, which carries every stream of the process.
  int clients = 0;
  for (const auto& t : process_threads()) {
    if (t.name != "threaded-ml") continue;
    ++clients;
    EXPECT_STREQ(name_of(t.scheduling), name_of(permitted)) << "sound client thread " << t.tid;
  }
  EXPECT_GT(clients, 0);
  ASSERT_TRUE(run_until([] { return ov::engine_work_in_flight() == 0; }, 60));
  // A streaming thread gives its priority back as it leaves its task: the pool runs other work on it later.
  for (const auto& t : process_threads()) {
    if (t.tid == sink_thread->tid.load()) {
      EXPECT_STREQ(name_of(t.scheduling), "plain") << "the song's streaming thread, once its pipeline is gone";
    }
  }
}

}  // namespace busy_output
}  // namespace
