// The player's window with its own timers on the rig's null sink: the break command file airs the
// commercial list between its jingles and hands back to music, the remote Stop General silences a
// break without losing its unplayed lines, a time marker of the queue announces the (faked) time on
// air, and remote button sounds play beside everything else.
#include <gtkmm.h>

#include <chrono>
#include <cmath>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/ui/main_window.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::run_for;
using ovtest::run_until;

bool is(const ovtest::LevelWindow& x, double freq) { return x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20; }

// Start of the first window at or after `from` where `freq` is heard, in seconds; -1 when never.
double heard_from(const std::vector<ovtest::LevelWindow>& w, double freq, double from = 0) {
  for (const auto& x : w)
    if (x.start_s >= from && is(x, freq)) return x.start_s;
  return -1;
}

// End of the last window where `freq` is heard; -1 when never.
double last_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double last = -1;
  for (const auto& x : w)
    if (is(x, freq)) last = x.start_s + 0.05;
  return last;
}

class BreakWindow : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    // Crossfade 1 s, sweepers off, silence watchdog off.
    config("0", "", 1, "");
  }
  void TearDown() override {
    if (window_ != nullptr) {
      window_->close();
      run_for(0.3);
    }
    run_until([] { return ov::engine_work_in_flight() == 0; }, 60);
    TempHomeTest::TearDown();
  }
  // Settings lines 5 to 8: sweepers on/off, their folder, every how many tracks, excluded folders.
  void config(const std::string& on, const std::string& dir, int every, const std::string& excl) {
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n1\n" + on + "\n" + dir + "\n" +
                                                   std::to_string(every) + "\n" + excl + "\n0\n");
  }
  fs::path tone(const fs::path& rel, double freq, double secs, ovtest::AudioFormat format = ovtest::AudioFormat::Wav,
                double volume = 0.5) {
    const auto p = home() / rel;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs, format, volume));
    return p;
  }
  void queue(const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& e : entries) text += e + "\t00:04\n";
    write_file(data() / "tmp" / "playlist4", text);
  }
  void start_window() {
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = true;
    window_ = ov::build_ui(app(), std::make_shared<ov::ClientOrigin>(), o);
    state_ = window_->tick_widgets().state;
  }
  // Drops a request file in tmp/ and waits for the main tick to take it.
  bool request(const std::string& name, const std::string& content = "") {
    const auto p = data() / "tmp" / name;
    write_file(p, content);
    return run_until([&] { return !fs::exists(p); }, 60);
  }
  bool on_air(const fs::path& track) {
    auto st = state_->lock();
    return st->on_air.path == track.string() && !st->decks.track_starting &&
           st->decks.at(st->decks.active).pipeline != nullptr;
  }
  fs::path list() const { return ov::pending_list_path(home(), ov::PendingList::Comerciales); }
  // The list as the air leaves it: an item's line is removed off the air thread as the item starts.
  static std::string list_text(const fs::path& list) {
    EXPECT_TRUE(ov::wait_for_line_removals(std::chrono::seconds(60)));
    return read_file(list);
  }
  std::vector<std::string> commercial_report() const {
    ov::wait_for_song_reports();  // an ad's line is written off the air, by the songs' report writer
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "reporte", ec)) {
      if (e.path().filename().string().rfind("OV6-comercial-", 0) != 0) continue;
      const std::string text = read_file(e.path());
      for (std::size_t pos = 0; pos < text.size();) {
        const auto nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
      }
    }
    return out;
  }

  ov::MainWindow* window_ = nullptr;
  ov::SharedAppState state_;
};

TEST_F(BreakWindow, BreakCommandFileAirsJinglesAndTheItemsThatExistThenMusic) {
  tone("Ondivo/inicio-espacio-pub/open.wav", 440, 0.8);
  tone("Ondivo/fin-espacio-pub/close.wav", 660, 0.8);
  const auto a = tone("spots/a.wav", 880, 1.2);
  const auto b = tone("spots/b.wav", 1320, 1.2);
  const auto song = tone("music/song.wav", 330, 30);
  const auto next = tone("music/next.wav", 990, 30);
  queue({song.string(), next.string()});

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window();
  ASSERT_TRUE(run_until([&] { return on_air(song); }, 60)) << "the music never started";
  // Listed once the music is on air: a list found at a track start airs before that track.
  write_file(list(), (home() / "spots/missing.wav").string() + "\t5\n" + a.string() + "\t0\n" + b.string() + "\t0\n");
  run_for(0.5);
  ASSERT_TRUE(request("cmd_play_tanda"));
  ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.sequence_running; }, 60));
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return !st->sequencer.sequence_running && !st->pipelines.comm && !st->decks.track_starting &&
               st->decks.at(st->decks.active).pipeline;
      },
      60))
      << "the break never handed back to music";
  EXPECT_TRUE(ovtest::run_until_heard(rec, [](const std::vector<ovtest::LevelWindow>& w) {
    const double closing = heard_from(w, 660);
    return closing >= 0 && std::max(heard_from(w, 330, closing), heard_from(w, 990, closing)) >= 0;
  })) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  const double t440 = heard_from(w, 440), t880 = heard_from(w, 880), t1320 = heard_from(w, 1320),
               t660 = heard_from(w, 660);
  ASSERT_GE(t440, 0) << "the opening jingle aired";
  EXPECT_GT(heard_from(w, 330), -1) << "music aired before the break";
  EXPECT_LT(heard_from(w, 330), t440);
  EXPECT_LT(t440, t880);
  EXPECT_LT(t880, t1320);
  EXPECT_LT(t1320, t660);
  const double music_after = std::max(heard_from(w, 330, t660), heard_from(w, 990, t660));
  EXPECT_GT(music_after, t660) << "music after the closing jingle";
  EXPECT_LT(last_heard(w, 330), t440 + 0.1) << "the song faded out for the break and did not play under it";

  EXPECT_EQ(list_text(list()), "");
  const auto report = commercial_report();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(a.string() + ",1,seg,comercial"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find(b.string() + ",1,seg,comercial"), std::string::npos) << report[1];
  EXPECT_EQ(logs.count("Comercial no encontrado: " + (home() / "spots/missing.wav").string()), 1);
}

TEST_F(BreakWindow, RemoteStopGeneralSilencesACommercialAndKeepsWhatDidNotAir) {
  const auto a = tone("spots/a.wav", 880, 5);
  const auto b = tone("spots/b.wav", 1320, 1);
  const auto song = tone("music/song.wav", 330, 30);
  const std::string rest = b.string() + "\t0\n";
  queue({song.string()});

  start_window();
  ASSERT_TRUE(run_until([&] { return on_air(song); }, 60));
  write_file(list(), a.string() + "\t0\n" + rest);
  ASSERT_TRUE(request("cmd_play_tanda"));
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "a"; }, 60))
      << "the 5 s commercial never aired";
  run_for(1.0);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_tone(rec, 880)) << "the commercial is heard before the stop";
  ASSERT_TRUE(request("cmd_stop_general"));
  ASSERT_TRUE(run_until([&] { return !state_->lock()->sequencer.sequence_running; }, 60));
  EXPECT_TRUE(ovtest::run_until_recorded(rec, rec.seconds() + 1.0));
  const auto w = rec.stop();

  const double heard = heard_from(w, 880);
  ASSERT_GE(heard, 0) << "the commercial was on air when the stop came";
  // The stop's fade in the recording's own time, from where the commercial first falls below its level to its last
  // sound: the window's clock does not say when the stop reached the recording, however busy the machine. That the
  // stop came mid-way is told by the line kept and the report left empty below.
  const auto samples = rec.samples();
  const double full = ovtest::tone_level(samples, heard + 0.05, 0.05, 880);
  double fade_from = -1;
  for (double t = heard + 0.05; t + 0.05 <= static_cast<double>(samples.size()) / 48000; t += 0.01) {
    if (ovtest::tone_level(samples, t, 0.05, 880) < 0.9 * full) {
      fade_from = t;
      break;
    }
  }
  ASSERT_GE(fade_from, 0) << "the commercial never fell\n" << ovtest::describe(w);
  double last_sound = -1;
  for (const auto& x : w)
    if (x.peak > 0.02) last_sound = x.start_s + 0.05;
  EXPECT_LT(last_sound - fade_from, 0.3 + 0.15) << "silence within 300 ms of the stop\n" << ovtest::describe(w);
  EXPECT_EQ(list_text(list()), rest) << "the unplayed commercial stays listed";
  EXPECT_TRUE(commercial_report().empty()) << "a stopped commercial writes no report line";
  {
    auto st = state_->lock();
    EXPECT_EQ(st->decks.a.pipeline, nullptr);
    EXPECT_EQ(st->decks.b.pipeline, nullptr);
    EXPECT_FALSE(st->sequencer.stop_requested) << "the stop ends with its run";
  }

  // The next break command plays the remaining commercial.
  ovtest::MonitorRecorder again("ov_main");
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(request("cmd_play_tanda"));
  ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.sequence_running; }, 60));
  ASSERT_TRUE(run_until([&] { return !state_->lock()->sequencer.sequence_running; }, 60));
  const auto w2 = again.stop();
  EXPECT_GE(heard_from(w2, 1320), 0);
  EXPECT_EQ(list_text(list()), "");
  const auto report = commercial_report();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(b.string() + ",1,seg,comercial"), std::string::npos) << report[0];
}

TEST_F(BreakWindow, TimeMarkerAnnouncesTheTimeOnAirThenTheQueueGoesOn) {
  ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 13, 14, 7));
  tone(".ovtv/data/panel/Time/HRS14.mp3", 500, 0.8, ovtest::AudioFormat::Mp3);
  tone(".ovtv/data/panel/Time/MIN07.mp3", 750, 0.8, ovtest::AudioFormat::Mp3);
  tone(".ovtv/data/panel/Time/HRS14_O.mp3", 1200, 0.8, ovtest::AudioFormat::Mp3);  // the full hour's, not now
  ASSERT_EQ(data(), home() / ".ovtv" / "data");
  const auto song = tone("music/song.wav", 330, 30);
  queue({"Hora", song.string()});

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window();
  const auto current_song = home() / "CurrentSong.txt";
  bool label_seen = false;
  ASSERT_TRUE(run_until(
      [&] {
        ov::wait_for_file_jobs();
        if (fs::exists(current_song) && read_file(current_song) == "🕐 14:07") label_seen = true;
        return on_air(song);
      },
      60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  EXPECT_TRUE(label_seen) << "CurrentSong.txt showed the time while it was announced";
  const double hour = heard_from(w, 500), minute = heard_from(w, 750);
  ASSERT_GE(hour, 0);
  EXPECT_GT(minute, hour);
  EXPECT_GT(heard_from(w, 330), minute);
  EXPECT_EQ(heard_from(w, 1200), -1);
  // The main tick writes the title once it sees the song on air, which may come a tick after the start.
  EXPECT_TRUE(run_until([&] {
    ov::wait_for_file_jobs();
    return read_file(current_song) == "song";
  })) << read_file(current_song);
}

TEST_F(BreakWindow, TimeMarkerWithoutTimeFilesWarnsAndGoesStraightOn) {
  ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 13, 14, 7));
  fs::create_directories(data() / "panel" / "Time");
  const auto song = tone("music/song.wav", 330, 30);
  queue({"Hora", song.string()});

  ovtest::EngineLogCapture logs;
  start_window();
  // Going straight on means opening nothing for the announcement, so no source limit (10 s) is waited out for files
  // that are not there: no one-shot pipeline is made from the start to the next song on air.
  bool announcement_opened = false;
  ASSERT_TRUE(run_until(
      [&] {
        if (state_->lock()->pipelines.comm != nullptr) announcement_opened = true;
        return logs.count("play_hora: no se encontraron archivos") > 0 && on_air(song);
      },
      60));
  EXPECT_FALSE(announcement_opened) << "a pipeline was made for the missing announcement";
  EXPECT_EQ(logs.count("Pipeline error ("), 0);
  EXPECT_EQ(logs.count("play_hora: no se encontraron archivos en " + (data() / "panel" / "Time").string()), 1);
}

TEST_F(BreakWindow, SweeperAirsOverEverySecondCountedTrackAndTheMusicGoesOn) {
  // Quiet music, a loud sweeper: the sweeper is what the monitor hears while both play.
  tone("pis/sweep.wav", 1760, 0.6, ovtest::AudioFormat::Wav, 0.9);
  const auto a = tone("music/a.wav", 330, 2.5, ovtest::AudioFormat::Wav, 0.1);
  const auto x = tone("music/excl/x.wav", 990, 2.5, ovtest::AudioFormat::Wav, 0.1);
  const auto b = tone("music/b.wav", 440, 4, ovtest::AudioFormat::Wav, 0.1);
  config("1", (home() / "pis").string(), 2, "\"" + (home() / "music/excl").string() + "/\"");
  queue({a.string(), x.string(), b.string()});

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window();
  ASSERT_TRUE(run_until([&] { return on_air(b); }, 60));
  ASSERT_TRUE(run_until([&] { return logs.count("Pisador: 'sweep.wav'") > 0; }, 60));
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.comm == nullptr; }, 60));
  EXPECT_TRUE(ovtest::run_until_heard(rec, [](const std::vector<ovtest::LevelWindow>& w) {
    const double sweep_at = heard_from(w, 1760);
    return sweep_at >= 0 && heard_from(w, 440, sweep_at + 0.7) >= 0;
  })) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  EXPECT_EQ(logs.count("Pisador: omitido — carpeta excluida: " + (home() / "music/excl").string()), 1);
  EXPECT_EQ(logs.count("Pisador: '"), 1) << "only the second counted track gets one";
  const double b_at = heard_from(w, 440), sweep_at = heard_from(w, 1760);
  ASSERT_GE(b_at, 0);
  EXPECT_GT(sweep_at, b_at) << "the sweeper came over the track's start";
  EXPECT_GE(heard_from(w, 440, sweep_at + 0.7), 0) << "the music went on under and after it";
  EXPECT_TRUE(on_air(b));
}

TEST_F(BreakWindow, SweeperFolderMissingLogsAnErrorAndTheMusicGoesOn) {
  const auto a = tone("music/a.wav", 330, 1.5);
  const auto b = tone("music/b.wav", 440, 30);
  config("1", (home() / "nowhere").string(), 1, "");
  queue({a.string(), b.string()});
  ovtest::EngineLogCapture logs;
  start_window();
  ASSERT_TRUE(run_until([&] { return on_air(b); }, 60));
  // The folder is looked at off the air, so the error may come a moment after b took the air.
  EXPECT_TRUE(run_until(
      [&] { return logs.count("Pisador: directorio no existe: \"" + (home() / "nowhere").string() + "\"") >= 1; }, 60));
  run_for(1.0);
  EXPECT_TRUE(on_air(b));
}

TEST_F(BreakWindow, RemoteButtonSoundsPlayBesideTheRestAndANewOneCutsTheLast) {
  const auto first = tone("botonera/first.wav", 1100, 4);
  const auto second = tone("botonera/second.wav", 1500, 0.6);
  ovtest::EngineLogCapture logs;
  start_window();
  ASSERT_TRUE(request("botonera_now", (home() / "botonera/missing.wav").string() + "\n"));
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(request("botonera_now", first.string() + "\n"));
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.botonera != nullptr; }, 60));
  ASSERT_TRUE(ovtest::run_until_tone(rec, 1100, 0.5)) << ovtest::describe(rec.heard());
  ASSERT_TRUE(request("botonera_now", "  " + second.string() + "  \n"));
  ASSERT_TRUE(run_until([&] { return state_->lock()->pipelines.botonera == nullptr; }, 60))
      << "the button pipeline is released at its end";
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 1500, 0.2)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  const double first_at = heard_from(w, 1100), second_at = heard_from(w, 1500);
  ASSERT_GE(first_at, 0);
  ASSERT_GT(second_at, first_at);
  EXPECT_LT(last_heard(w, 1100), second_at + 0.15) << "the new sound cut the previous one";
  EXPECT_EQ(logs.count("Botonera remota: archivo no existe: " + (home() / "botonera/missing.wav").string()), 1);
  EXPECT_EQ(logs.count("Botonera remota: 'first.wav'"), 1);
  EXPECT_EQ(logs.count("Botonera remota: 'second.wav'"), 1);
}

}  // namespace
