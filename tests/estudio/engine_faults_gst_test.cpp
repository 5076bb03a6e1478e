// The engine under hostile and ordinary queues on the rig's null sink: sources that block or never
// deliver leave the main loop free and their threads accounted for; short items and starts that come
// during a crossfade are never cut; report lines carry the seconds that aired.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>

#include "engine_test_support.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/sequencer.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

// How long the main loop may be held beyond what the machine delays a sleeping thread by. A wait on a source that
// never opens or never delivers holds it for a start's whole limit (a second or more); a scheduler that keeps the
// loop's thread off a busy 2-core machine's CPU held it 144 ms once, while the sleeping thread saw 2 ms.
constexpr double kLoopHoldLimitMs = 500;

std::size_t count_dir(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Start of the first and end of the last window where `freq` is heard, in seconds; -1 when never.
std::pair<double, double> heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double first = -1, last = -1;
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 15) {
      if (first < 0) first = x.start_s;
      last = x.start_s + 0.05;
    }
  }
  return {first, last};
}

// Silence only between the first and the last sound (the recorder starts before the first track).
double silence_inside(const std::vector<ovtest::LevelWindow>& w) {
  std::size_t a = 0;
  std::size_t b = w.size();
  while (a < w.size() && w[a].peak < 0.01) ++a;
  while (b > a && w[b - 1].peak < 0.01) --b;
  return ovtest::longest_silence(std::vector<ovtest::LevelWindow>(w.begin() + a, w.begin() + b));
}

class EngineFaultsTest : public ovtest::EngineTest {
 protected:
  // Starts the queue and lets the advance tick run until it is empty, nothing is starting and `done` holds.
  bool air_queue_until(const std::function<bool(const ov::AppState&)>& done, double seconds = 60) {
    ov::on_startup_timer(state_);
    if (!await_start()) return false;
    ovtest::AdvanceTick tick(state_);
    return run_until(
        [&] {
          auto st = state_->lock();
          return st->sequencer.queue.empty() && !st->decks.track_starting && done(*st);
        },
        seconds);
  }

  std::filesystem::path fifo(const std::string& name) {
    const auto p = home() / "music" / name;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
    return p;
  }

  // Lets a reader blocked in open() or read() of the FIFO go: a writer comes, the path becomes an empty
  // file (later opens of it must not block again), and the writer leaves (end of file).
  static void release_fifo(const std::filesystem::path& p, int writer = -1) {
    if (writer < 0) writer = open(p.c_str(), O_WRONLY | O_NONBLOCK);
    std::filesystem::remove(p);
    std::ofstream(p).flush();
    if (writer >= 0) close(writer);
  }

  // Threads and descriptors once nothing of the engine is under way and GLib's idle pool threads are gone.
  std::pair<std::size_t, std::size_t> settle_and_count() {
    EXPECT_TRUE(run_until([] { return ov::engine_work_in_flight() == 0; }, 60));
    // A queue-file edit still syncing to a busy disk holds the file worker's thread and the file open.
    EXPECT_TRUE(run_until_files_written());
    // What a release before still lets go of on its own (a sound server's connection, a pool thread) is gone
    // once the counts stop changing.
    std::pair<std::size_t, std::size_t> last{SIZE_MAX, SIZE_MAX};
    for (int i = 0; i < 30; ++i) {
      run_for(0.35);
      g_thread_pool_stop_unused_threads();
      run_for(0.05);
      const std::pair<std::size_t, std::size_t> now{count_dir("/proc/self/task"), count_dir("/proc/self/fd")};
      if (now == last) break;
      last = now;
    }
    return last;
  }
};

TEST_F(EngineFaultsTest, SourceThatNeverOpensOrNeverDeliversLeavesTheMainLoopFreeAndIsAccountedFor) {
  make_state({}, 1.0);
  const auto before = settle_and_count();
  const auto lonely = fifo("lonely.wav");  // no writer: open() blocks
  const auto silent = fifo("silent.wav");  // a writer that never writes: read() blocks
  const int silent_writer = open(silent.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(silent_writer, 0);
  const std::size_t abandoned_before = ov::releases_abandoned();

  // Each gives up at its limit, said by which wait ran out: the open that never returns, the preroll that never
  // comes.
  struct Case {
    const char* what;
    std::filesystem::path path;
    const char* gave_up;
  };
  const Case cases[] = {{"FIFO without writer", lonely, "no respondió a tiempo"},
                        {"FIFO with a silent writer", silent, "no entregó audio a tiempo"}};
  for (const auto& c : cases) {
    auto built = ov::build_pipeline("file://" + c.path.string(), nullptr, 1.0);
    ASSERT_TRUE(built) << c.what;
    ovtest::LatenessProbe probe;
    auto result = std::make_shared<ov::Status>();
    bool done = false;
    ov::spawn([](ov::SharedElement p, std::shared_ptr<ov::Status> r, bool* flag) -> ov::Task {
      co_await ov::start_pipeline_off_loop(std::move(p), 1.0, std::chrono::milliseconds(400), std::move(r));
      *flag = true;
    }(ov::share_element(std::move(built).value()), result, &done));
    ASSERT_TRUE(run_until([&] { return done; }, 60)) << c.what;
    ASSERT_FALSE(*result) << c.what;
    EXPECT_EQ(result->error(), c.gave_up) << c.what << ": the start gives up at its limit";
    EXPECT_LE(probe.worst_ms(), kLoopHoldLimitMs + probe.machine_worst_ms())
        << c.what << ": the main loop never waited; held at:\n"
        << ovtest::LatenessProbe::held_at();
  }

  // The silent one's release is stuck in its read: the watchdog abandons it after 30 s (clock injected),
  // and from then on nothing counts or waits for it.
  run_for(0.3);
  EXPECT_GE(ov::shutdowns_in_flight(), 1u);
  EXPECT_EQ(ov::abandon_stuck_releases(ov::MonoClock::now()), 0u) << "a fresh release is not abandoned";
  EXPECT_GE(ov::abandon_stuck_releases(ov::MonoClock::now() + std::chrono::seconds(31)), 1u);
  EXPECT_EQ(ov::shutdowns_in_flight(), 0u);
  EXPECT_GT(ov::releases_abandoned(), abandoned_before);

  // Once the sources let go, every thread and descriptor comes back.
  release_fifo(lonely);
  release_fifo(silent, silent_writer);
  ASSERT_TRUE(run_until([] { return ov::start_workers_in_flight() == 0; }, 60));
  const auto after = settle_and_count();
  // No more than before: what an earlier test of the same process left (its files opened ahead, let go as newer
  // ones come) may leave meanwhile.
  EXPECT_LE(after.first, before.first) << "threads";
  EXPECT_LE(after.second, before.second) << "descriptors";
}

TEST_F(EngineFaultsTest, HostileQueuePlaysEveryGoodToneInOrderWithTheMainLoopFree) {
  const double freqs[] = {440, 550, 660, 770};
  std::vector<std::filesystem::path> good;
  for (double f : freqs) good.push_back(tone("g" + std::to_string(static_cast<int>(f)) + ".wav", f, 3));
  const auto lonely = fifo("lonely.wav");
  const auto silent = fifo("silent.mp3");
  const int silent_writer = open(silent.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(silent_writer, 0);
  const auto text_mp3 = write_file("music/notes.mp3", "these are not the sounds you are looking for\n");
  const auto mp3 = home() / "music" / "full.mp3";
  ASSERT_TRUE(ovtest::make_tone(mp3, 990, 2, ovtest::AudioFormat::Mp3));
  const std::string whole = read_file(mp3);
  const auto truncated = write_file("music/truncated.mp3", whole.substr(0, std::min<std::size_t>(whole.size(), 600)));

  ovtest::EngineLogCapture logs;
  // Streams are not here: a stream entry fades the deck on air out and waits for its source (their own tests).
  make_state({track(good[0]), track(lonely), track(silent), track(good[1]), track(text_mp3), track(good[2]),
              track(truncated), track(good[3])},
             3.0);
  // The queue file as another program wrote it: with a line the reader rejects (an empty path).
  std::string text;
  for (const auto& t : state_->lock()->sequencer.queue) {
    if (t.path == good[3].string()) text += "\t00:03\n";
    text += t.path + "\t00:03\n";
  }
  write_file(queue_file(), text);

  // Counted when the first track has ended, as at the end of the run (a pipeline whose stream ended
  // still sits in its deck).
  ovtest::MonitorRecorder first_rec("ov_main");
  ASSERT_TRUE(first_rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ASSERT_TRUE(run_until([this] { return state_->lock()->on_air.logged; }, 60));
  first_rec.stop();
  const auto first = settle_and_count();

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  double worst_late = 0;
  double machine_late = 0;
  {
    ovtest::LatenessProbe probe;
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [this] {
          auto st = state_->lock();
          return st->sequencer.queue.empty() && !st->decks.track_starting && st->decks.at(st->decks.active).bus.ended &&
                 st->on_air.logged;
        },
        60));
    worst_late = probe.worst_ms();
    machine_late = probe.machine_worst_ms();
  }
  const auto w = rec.stop();
  const auto after = settle_and_count();

  double last_end = -1;
  for (std::size_t i = 1; i < good.size(); ++i) {
    const auto [start, end] = heard(w, freqs[i]);
    ASSERT_GE(start, 0) << freqs[i] << " Hz never aired";
    EXPECT_GT(start, last_end - 0.3) << freqs[i] << " Hz aired out of order";
    // The next one may come in up to 0.25 s before its end and dominate from there.
    EXPECT_GT(end - start, 3.0 - 0.25 - 0.2) << freqs[i] << " Hz aired whole";
    EXPECT_LT(end - start, 3.3) << freqs[i] << " Hz";
    last_end = end;
  }
  // No bad item holds the air: each fails before the track before it has ended.
  EXPECT_LT(silence_inside(w), 0.15) << "bad items fail at once";
  EXPECT_LE(worst_late, kLoopHoldLimitMs + machine_late)
      << "main-loop lateness (machine: " << machine_late << " ms); held at:\n"
      << ovtest::LatenessProbe::held_at();
  const auto report = report_lines();
  ASSERT_EQ(report.size(), good.size());
  for (std::size_t i = 0; i < good.size(); ++i) {
    EXPECT_NE(report[i].find(good[i].string() + ",3,seg,parrilla"), std::string::npos) << report[i];
  }
  EXPECT_EQ(logs.count("no es un archivo normal"), 2) << "FIFOs are refused before any pipeline";
  EXPECT_EQ(queue_file_text(), "") << "the rejected line left with the entry below it";
  EXPECT_LE(after.first, first.first) << "threads";
  EXPECT_LE(after.second, first.second) << "descriptors";
  close(silent_writer);
}

// Tones alternate long items and items too short to crossfade out (lengths of the 3 s crossfade case,
// halved with the crossfade: 10 s → 5 s, 3.5 s → 1.75 s, 4.5 s → 2.25 s).
TEST_F(EngineFaultsTest, ShortItemsAndSongsAlternateEachAiringToItsEnd) {
  struct Item {
    double freq;
    double secs;
  };
  const Item items[] = {{440, 5}, {880, 1.75}, {550, 5}, {990, 2.25}, {660, 5}};
  std::vector<ov::Track> queue;
  std::vector<std::filesystem::path> files;
  for (const auto& it : items) {
    files.push_back(tone("i" + std::to_string(static_cast<int>(it.freq)) + ".wav", it.freq, it.secs));
    queue.push_back(track(files.back()));
  }
  make_state(queue, 1.5);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(air_queue_until(
      [](const ov::AppState& st) {
        return st.decks.at(st.decks.active).bus.ended && st.on_air.logged && !st.decks.fading_out;
      },
      60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  for (const auto& it : items) {
    const auto [start, end] = heard(w, it.freq);
    ASSERT_GE(start, 0) << it.freq;
    // During its fade-in an item dominates from half-way (0.75 s in); a short item after it comes in at
    // its full level and dominates at once while this one fades out under it for the crossfade's 1.5 s
    // (the report lines below show each aired whole). The next start is asked 0.3 s early, a rise waits
    // until the outgoing fade is heard (the output's buffer, allowed 0.4 s), and the recording's analysis
    // windows add a tenth either way.
    EXPECT_GT(end - start, it.secs - 1.5 - 0.3 - 0.4 - 0.1) << it.freq << " Hz was cut";
  }
  // The song after a short item starts once that item has been heard out; the new output is heard a
  // little after its start, which leaves 0.10-0.15 s between the two (two or three analysis windows).
  EXPECT_LT(silence_inside(w), 0.2);
  const auto report = report_lines();
  ASSERT_EQ(report.size(), std::size(items)) << "every item has a report line";
  // A line is written when its item leaves the air: a song still fading out under a short item may leave
  // after it, so the lines are looked up, not read in order.
  const char* secs[] = {",5,seg", ",2,seg", ",5,seg", ",2,seg", ",5,seg"};
  std::string all;
  for (const auto& l : report) all += l + "\n";
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_NE(all.find(files[i].string() + secs[i]), std::string::npos) << files[i] << "\n" << all;
  }
}

// A main output device the sound server lacks (a card unplugged or renamed, a slip in the settings): the queue
// airs in order on the automatic output, and no entry is dropped as if its file could not play.
TEST_F(EngineFaultsTest, AMainOutputTheServerLacksAirsTheQueueOnTheAutomaticOutput) {
  EXPECT_EQ(ov::main_output_verdict("ov_main", std::chrono::seconds(30)), ov::OutputVerdict::Plays);
  const std::string missing = "alsa_output.usb-Focusrite_Scarlett_18i20_USB_P9EAC7F0D0AB5C-00.multichannel-output";
  write_file(data() / "tmp" / "ovtv.config", missing + "\nov_cue\nTest FM\n1\n");
  const auto first = tone("a440.wav", 440, 2);
  const auto second = tone("b660.wav", 660, 2);
  ovtest::EngineLogCapture logs;
  make_state({track(first), track(second)}, 1.0);
  ovtest::MonitorRecorder rec("ov_main");  // the rig's default sink, which the automatic output plays on
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(air_queue_until(
      [](const ov::AppState& st) { return st.decks.at(st.decks.active).bus.ended && st.on_air.logged; }, 60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const auto a = heard(w, 440);
  const auto b = heard(w, 660);
  ASSERT_GE(a.first, 0) << "the first entry never aired";
  ASSERT_GE(b.first, 0) << "the second entry never aired";
  EXPECT_LT(a.first, b.first) << "aired out of order";
  EXPECT_EQ(report_lines().size(), 2u) << "both entries aired and were reported";
  EXPECT_EQ(logs.count("no pudo cargarse"), 0) << "an entry was dropped";
  EXPECT_EQ(ov::main_output_verdict(missing, std::chrono::seconds(30)), ov::OutputVerdict::Missing);
}

TEST_F(EngineFaultsTest, StartDuringACrossfadeLetsTheFadingTrackRunOutWithoutAGap) {
  // The song crossfades out into a sub-second item; the item ends while the song still fades, and the
  // next song comes in at once. The song's fade is not cut by that start: it runs out under the next.
  const auto song = tone("song.wav", 440, 4);
  const auto blip = tone("blip.wav", 880, 0.6);
  const auto next = tone("next.wav", 660, 2);
  make_state({track(song), track(blip), track(next)}, 1.5);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  ov::SharedElement first = state_->lock()->decks.b.pipeline;
  bool saw_first_fading = false;
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          if (st->decks.fading_out == first) saw_first_fading = true;
          return st->sequencer.queue.empty() && !st->decks.track_starting && st->on_air.path == next.string();
        },
        60));
  }
  ASSERT_TRUE(saw_first_fading);
  // The next song starts once the item has been heard out, and its line is written at its end.
  EXPECT_TRUE(run_until([&] { return report_lines().size() == 3; }, 60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  EXPECT_LT(silence_inside(w), 0.05) << "no gap when the start came during the crossfade";
  const auto [song_start, song_end] = heard(w, 440);
  const auto [next_start, next_end] = heard(w, 660);
  ASSERT_GE(song_start, 0);
  ASSERT_GE(next_start, 0);
  EXPECT_NEAR(next_end - next_start, 2.0, 0.3) << "the next song airs whole";
  // The song ran out under its fade (4 s); the 0.6 s item aired whole, which rounds to 1 s.
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 3u);
  for (const auto& want : {blip.string() + ",1,seg", song.string() + ",4,seg", next.string() + ",2,seg"}) {
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&](const std::string& l) {
      return l.find(want) != std::string::npos;
    })) << want;
  }
}

TEST_F(EngineFaultsTest, AnItemThatPlaysToItsEndIsNotHeardUnderTheNext) {
  // Too short to crossfade, the jingle plays to its end; the next song is asked for just before that end
  // and must not sound over it. The song is the louder tone, so where both sound it is the one heard and
  // the jingle comes out short.
  const auto jingle = home() / "music" / "jingle.wav";
  const auto song = home() / "music" / "song.wav";
  std::filesystem::create_directories(jingle.parent_path());
  ASSERT_TRUE(ovtest::make_tone(jingle, 880, 1.2, ovtest::AudioFormat::Wav, 0.3));
  ASSERT_TRUE(ovtest::make_tone(song, 660, 2, ovtest::AudioFormat::Wav, 0.6));
  make_state({track(jingle), track(song)}, 1.5);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(air_queue_until([&](const ov::AppState& st) { return st.on_air.path == song.string(); }));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 660)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const auto [jingle_start, jingle_end] = heard(w, 880);
  const auto [song_start, song_end] = heard(w, 660);
  ASSERT_GE(jingle_start, 0);
  ASSERT_GE(song_start, 0);
  // 50 ms windows: the whole jingle reads 1.15-1.25 s; with a tenth of it under the song, 1.05 s or less.
  EXPECT_GT(jingle_end - jingle_start, 1.2 - 0.1) << "the song came in over the jingle's end";
  EXPECT_LT(silence_inside(w), 0.1) << "held for the jingle's end, the song still follows at once";
}

TEST_F(EngineFaultsTest, ReportLinesCarryTheWholeLengthOfTracksThatPlayedToTheirEnd) {
  const auto three = tone("three.wav", 440, 3);
  const auto one = tone("one.wav", 660, 1);
  make_state({track(three), track(one), track(one), track(one), track(one)}, 0.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);
  ASSERT_TRUE(await_start());
  {
    ovtest::AdvanceTick tick(state_, 10);
    ASSERT_TRUE(run_until(
        [this] {
          auto st = state_->lock();
          return st->sequencer.queue.empty() && !st->decks.track_starting && st->decks.at(st->decks.active).bus.ended &&
                 st->on_air.logged;
        },
        60));
  }
  rec.stop();
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 5u);
  EXPECT_NE(report[0].find(three.string() + ",3,seg"), std::string::npos) << report[0];
  for (std::size_t i = 1; i < report.size(); ++i) {
    EXPECT_NE(report[i].find(one.string() + ",1,seg"), std::string::npos) << report[i];
  }
}

}  // namespace
