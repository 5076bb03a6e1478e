// The window with its own timers on the rig's null sink: the real main tick advances short tracks at
// their end, steps over files that cannot air, goes on past a decoder error on air, and never holds the
// main loop while it does.
#include <arpa/inet.h>
#include <gtkmm.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "common/file_jobs.hpp"
#include "engine_test_support.hpp"
#include "estudio/ui/main_window.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;

using ovtest::run_for;
using ovtest::run_until;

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

class MainTickAir : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    // Crossfade 3 s (longer than the tracks, so each airs to its end), silence watchdog off.
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n3\n0\n\n1\n\n0\n");
    fs::create_directories(home() / "music");
  }
  void TearDown() override {
    if (window_ != nullptr) {
      window_->close();
      run_for(0.3);
    }
    run_until([] { return ov::engine_work_in_flight() == 0; }, 60);
    TempHomeTest::TearDown();
  }
  fs::path tone(const std::string& name, double freq, double secs) {
    const auto p = home() / "music" / name;
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  void start_window() {
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = true;
    window_ = ov::build_ui(app(), std::make_shared<ov::ClientOrigin>(), o);
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_F(MainTickAir, ShortTracksAdvanceAtTheirEndPastItemsThatCannotAirWithTheLoopFree) {
  const auto first = tone("first.wav", 440, 2);
  const auto second = tone("second.wav", 660, 2);
  const auto third = tone("third.wav", 880, 2);
  const auto fourth = tone("fourth.wav", 990, 2);
  const fs::path fifo = home() / "music" / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto corrupt = write_file("music/broken.mp3", std::string(4096, '\x5a'));

  std::string queue;
  for (const std::string& entry : {first.string(), (home() / "music" / "missing.wav").string(), fifo.string(),
                                   second.string(), corrupt.string(), third.string(), fourth.string()}) {
    queue += entry + "\t00:02\n";
  }
  write_file(data() / "tmp" / "playlist4", queue);

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window();
  auto state = window_->tick_widgets().state;
  double worst_late = 0;
  double machine_late = 0;
  {
    // From the window's first frame on: building the window is not the tick's work.
    run_for(0.2);
    ovtest::LatenessProbe probe;
    // Half a second into the third tone its decoder fails, as a damaged file does mid-way.
    ASSERT_TRUE(run_until(
        [&] {
          // Its start is committed ahead of the second tone's end and held until then: heard half a second by its
          // own position.
          auto st = state->lock();
          if (st->on_air.path != third.string() || st->decks.track_starting) return false;
          const auto pos = ov::query_secs(st->decks.at(st->decks.active).pipeline.get(), false);
          return pos && *pos > 0.5;
        },
        60))
        << "the third tone never aired";
    {
      auto st = state->lock();
      GstElement* deck = st->decks.at(st->decks.active).pipeline.get();
      ASSERT_NE(deck, nullptr);
      GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "damaged frame");
      gst_element_post_message(deck, gst_message_new_error(GST_OBJECT(deck), err, "test"));
      g_error_free(err);
    }
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state->lock();
          return st->on_air.path == fourth.string() && st->decks.at(st->decks.active).bus.ended && st->on_air.logged;
        },
        60))
        << "the last tone never ended on air";
    worst_late = probe.worst_ms();
    machine_late = probe.machine_worst_ms();
  }
  const auto w = rec.stop();

  const auto [a0, a1] = heard(w, 440);
  const auto [b0, b1] = heard(w, 660);
  const auto [c0, c1] = heard(w, 880);
  const auto [d0, d1] = heard(w, 990);
  ASSERT_GE(a0, 0);
  ASSERT_GE(b0, 0);
  ASSERT_GE(c0, 0);
  ASSERT_GE(d0, 0);
  // Whole: the next one may come in up to 0.25 s before the end and dominate from there.
  EXPECT_GT(a1 - a0, 2.0 - 0.25 - 0.2) << "the first tone aired whole";
  EXPECT_GT(b1 - b0, 2.0 - 0.25 - 0.2) << "the second tone aired whole";
  // Two items that cannot air lie between the first two tones, a corrupt file between the next two.
  EXPECT_LT(b0 - a1, 0.5) << "the second tone starts within half a second of the first one's end";
  EXPECT_LT(c0 - b1, 0.5) << "the third tone starts within half a second of the second one's end";
  EXPECT_GT(d0, c0) << "the fourth tone follows the error on air";
  EXPECT_LT(c1 - c0, 1.5) << "the damaged third tone stopped at its error";
  // No item that cannot air holds the loop (a FIFO would hold it for good). The window's own layout and drawing run on
  // the loop too, and a machine busy with other tests stretches them to a few hundred milliseconds (the engine's own
  // bound, without a window, is checked in the engine's tests).
  EXPECT_LE(worst_late, 1000 + machine_late) << "main-loop lateness (machine: " << machine_late << " ms)";
  std::printf("[ main loop ] worst lateness %.1f ms (machine %.1f ms)\n", worst_late, machine_late);
  EXPECT_GE(logs.count("no se pudo reproducir"), 1) << "the corrupt file is reported and skipped";
  EXPECT_EQ(logs.count("error: damaged frame — avanzando al siguiente"), 1);
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(home() / "CurrentSong.txt").find("fourth"), 0u) << read_file(home() / "CurrentSong.txt");
}

// The music after a break airs, once: the break hands back while the track before it sits ended on its
// deck, and neither the drift watchdog of that deck nor a sweeper may advance a second time (which loaded
// the next entry twice and dropped the line of the one after it). Sweepers on, watchdog on.
TEST_F(MainTickAir, TheEntriesAfterABreakEachAirOnceWithSweepersOn) {
  const auto m1 = tone("m1.wav", 440, 3);
  const auto m2 = tone("m2.wav", 660, 2);
  const auto m3 = tone("m3.wav", 880, 2);
  const auto ad = tone("ad.wav", 1320, 6);
  fs::create_directories(home() / "sweepers");
  EXPECT_TRUE(ovtest::make_tone(home() / "sweepers" / "sw.wav", 1760, 0.5));
  // Crossfade 2 s, sweepers on after every track, silence watchdog 5 s.
  write_file(data() / "tmp" / "ovtv.config",
             "ov_main\nov_cue\nTest FM\n2\n1\n" + (home() / "sweepers").string() + "\n1\n\n5\n");
  write_file(data() / "tmp" / "playlist4",
             m1.string() + "\t00:03\n" + m2.string() + "\t00:02\n" + m3.string() + "\t00:02\n");

  ovtest::EngineLogCapture logs;
  start_window();
  auto state = window_->tick_widgets().state;
  ASSERT_TRUE(run_until([&] { return state->lock()->on_air.path == m1.string(); }, 60)) << "m1 never aired";
  // The break is due at m1's end.
  write_file(data() / "tmp" / "comercialeslist4", ad.string() + "\n");
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state->lock();
        return st->on_air.path == m3.string() && st->decks.at(st->decks.active).bus.ended && st->on_air.logged;
      },
      60))
      << "m3 never aired to its end";
  ov::wait_for_file_jobs();
  ov::wait_for_song_reports();  // a song's line is written off the air
  std::string report;
  for (const auto& e : fs::directory_iterator(data() / "reporte")) {
    if (e.path().filename().string().rfind("OV6-parrilla-", 0) == 0) report += read_file(e.path());
  }
  for (const auto& m : {m1, m2, m3}) {
    std::size_t n = 0;
    for (std::size_t pos = report.find(m.string()); pos != std::string::npos; pos = report.find(m.string(), pos + 1))
      ++n;
    EXPECT_EQ(n, 1u) << m.filename() << " in the report:\n" << report;
  }
  EXPECT_EQ(logs.count("cargando 'm2'"), 1) << "m2 is loaded once";
  EXPECT_EQ(logs.count("cargando 'm3'"), 1) << "m3 is loaded once";
  EXPECT_EQ(logs.count("drift="), 0) << "no deck was taken for stalled";
  EXPECT_EQ(read_file(data() / "tmp" / "playlist4"), "") << "every started line left the queue file";
}

// A stream entry whose server accepts and never answers: it is tried while the song before it airs, so by the
// song's end it is known dead and the next entry follows the song at once, not after the stream's 3 s start limit.
TEST_F(MainTickAir, AStreamThatNeverAnswersLeavesNoGapBeforeTheNextEntry) {
  const auto first = tone("first.wav", 440, 5);
  const auto second = tone("second.wav", 660, 2);
  const int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(dead, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(dead, 16), 0);  // the kernel accepts; nothing ever answers
  ASSERT_EQ(getsockname(dead, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/dead";
  write_file(data() / "tmp" / "playlist4",
             first.string() + "\t00:05\n" + url + "\t00:06\n" + second.string() + "\t00:02\n");

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window();
  auto state = window_->tick_widgets().state;
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state->lock();
        return st->on_air.path == second.string() && st->decks.at(st->decks.active).bus.ended && st->on_air.logged;
      },
      60))
      << "the entry after the stream never aired";
  const auto w = rec.stop();
  close(dead);
  const auto [a0, a1] = heard(w, 440);
  const auto [b0, b1] = heard(w, 660);
  ASSERT_GE(a0, 0);
  ASSERT_GE(b0, 0);
  EXPECT_GT(a1 - a0, 5.0 - 0.25 - 0.2) << "the song before the stream aired whole";
  EXPECT_LT(b0 - a1, 0.3) << "silence where the stream failed";
}

}  // namespace
