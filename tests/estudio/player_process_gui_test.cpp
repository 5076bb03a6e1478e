// The real ov-estudio program on the test rig: a first start on a HOME holding only its settings (with a remote
// port of its own) and a queue, a second start while it runs, its sound, SIGTERM, and a first start whose
// GStreamer plugin scan is held.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/audio_probe.hpp"
#include "support/audio_fixtures.hpp"
#include "support/free_port.hpp"
#include "support/gst_retenido.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path player_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ov-estudio";
}

// The same player, with its processor window opened once its main window is up; SIGUSR1 closes the main window.
fs::path player_with_processor_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "ov_estudio_con_procesador";
}

class PlayerProcessTest : public ovtest::TempHomeTest {
 protected:
  using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

  void SetUp() override {
    TempHomeTest::SetUp();
    fs::remove_all(home() / ".ovtv");
  }
  void TearDown() override {
    for (const pid_t pid : {pid_, agenda_pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    TempHomeTest::TearDown();
  }

  // The player's environment is ours with its own names on top, built for the child alone: adding a name to this
  // process's environment would move it and free the old copy under a thread reading it (the recorder's sound
  // server connection, GStreamer's).
  pid_t start(const fs::path& err_file, const Variables& extra = {}, const fs::path& binary = player_binary(),
              const std::vector<std::string>& args = {}) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "OV_LOG", "info", TRUE);
    env = g_environ_setenv(env, "GDK_BACKEND", "x11", TRUE);
    for (const char* v : {"LANG", "LC_ALL", "LC_MESSAGES"}) env = g_environ_unsetenv(env, v);
    for (const auto& [name, value] : extra) {
      env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string bin = binary.string();
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), env), 0);
    posix_spawn_file_actions_destroy(&actions);
    g_strfreev(env);
    return pid;
  }

  // The visible windows of the player started here, by title: another player may show its own on the same display.
  std::vector<std::string> windows() const {
    auto r = ov::run_capture(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^Ondivo Player TV$"});
    std::vector<std::string> ids;
    if (!r) return ids;
    std::string line;
    for (char c : r->out) {
      if (c == '\n') {
        if (!line.empty()) ids.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return ids;
  }

  static std::map<std::string, fs::file_time_type> mtimes(const fs::path& root) {
    std::map<std::string, fs::file_time_type> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // The running player rewrites its status file every 2 s (and so its folder's time): that is its own work.
      const std::string name = e.path().filename().string();
      if (name == "estado.json" || name.starts_with(".ovtmp-") || (name == "tmp" && e.is_directory())) continue;
      out[e.path().string()] = e.last_write_time();
    }
    return out;
  }

  static bool wait_exit(pid_t pid, std::chrono::milliseconds limit, int& status) {
    return ovtest::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, 20ms);
  }

  // A program's wall clock, by libfaketime, reading `when` (local time) as it starts and running on from there; its
  // monotonic clock stays the machine's. One offset for every program of a test, as a station's machine has one clock.
  static Variables clock_at(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const long offset = static_cast<long>(std::mktime(&tm) - std::time(nullptr));
    return {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"},
            {"FAKETIME", (offset >= 0 ? "+" : "") + std::to_string(offset)},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"FAKETIME_NO_CACHE", "1"}};
  }
  static fs::path agenda_binary() { return player_binary().parent_path() / "ov-agenda"; }
  // One pass of the scheduler; its exit code (-1 when it did not end).
  int agenda_once(const Variables& clock) {
    const pid_t pid = start(home() / "agenda.err", clock, agenda_binary(), {"--una-vez"});
    int status = -1;
    if (!wait_exit(pid, 60s, status)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The report lines of a kind ("parrilla", "comercial"), every day's file in date order.
  std::vector<std::string> report(const std::string& kind) const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "reporte", ec)) {
      if (e.path().filename().string().starts_with("OV6-" + kind + "-")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
      std::istringstream in(read_file(f));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
      }
    }
    return lines;
  }
  // The path a report line names (its third field).
  static std::string report_path(const std::string& line) {
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    const auto third = line.find(',', second + 1);
    return line.substr(second + 1, third - second - 1);
  }

  pid_t pid_ = -1;
  pid_t agenda_pid_ = -1;
};

// When a tone is first heard in a recording's windows (-1: never).
double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w) {
    if (x.peak >= 0.05 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

TEST_F(PlayerProcessTest, FirstStartSecondStartSoundAndSigterm) {
  ASSERT_TRUE(fs::exists(player_binary())) << player_binary();
  const fs::path media = home() / "media";
  fs::create_directories(media);
  std::string queue;
  const double freqs[] = {440, 660, 880};
  for (int i = 0; i < 3; ++i) {
    const fs::path tone = media / ("tone" + std::to_string(i) + ".wav");
    // The first tone outlasts the test, even on a busy machine, so the running player writes no report line
    // meanwhile.
    const double seconds = i == 0 ? 180.0 : 3.0;
    ASSERT_TRUE(ovtest::make_tone(tone, freqs[i], seconds));
    queue += tone.string() + (i == 0 ? "\t180\n" : "\t3\n");
  }
  write_file(data() / "tmp" / "playlist4", queue);
  // The remote control's port is the test's own: another player on this machine may hold the product's.
  const std::string settings = ovtest::settings_with_port(ovtest::free_port());
  write_file(data() / "tmp" / "ovtv.config", settings);

  ovtest::MonitorRecorder recorder("ov_main");
  ASSERT_TRUE(recorder.start());
  const fs::path err = home() / "first.err";
  pid_ = start(err);
  std::vector<std::string> ids;
  ovtest::poll_until([&] { return !(ids = windows()).empty(); }, 60s, 50ms);
  ASSERT_EQ(ids.size(), 1u) << read_file(err);

  // Installed before the window mapped.
  for (const char* d : {"inicio-espacio-pub", "fin-espacio-pub", "pisadores", "Intercultural"}) {
    EXPECT_TRUE(fs::is_directory(home() / "Ondivo" / d)) << d;
  }
  // The installation writes a first settings file only where none is (its text: the start-up tests).
  EXPECT_EQ(read_file(data() / "tmp" / "ovtv.config"), settings);
  int time_files = 0;
  for (const auto& e : fs::directory_iterator(data() / "panel" / "Time")) time_files += e.path().extension() == ".mp3";
  EXPECT_EQ(time_files, 107);
  for (const char* name : {"HRS00.mp3", "HRS23.mp3", "MIN01.mp3", "MIN59.mp3", "HRS00_O.mp3", "HRS23_O.mp3"}) {
    EXPECT_TRUE(audio_probe::is_playable(data() / "panel" / "Time" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(home() / ".local/share/icons/hicolor/48x48/apps/ondivo-player.png"));
  EXPECT_TRUE(fs::exists(home() / ".local/share/icons/hicolor/256x256/apps/ondivo-player.png"));
  EXPECT_EQ(read_file(data() / "tmp" / "upvol"), "90");
  EXPECT_EQ(read_file(data() / "tmp" / "downvol"), "20");
  EXPECT_NE(read_file(err).find("[ov-estudio] locale = en\n"), std::string::npos);

  auto geometry = ov::run_capture({"xdotool", "getwindowgeometry", ids[0]});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->out.find("Geometry: 1100x678"), std::string::npos) << geometry->out;

  // The first queue entry plays from the start-up timer; its start takes its line out of the queue file,
  // so wait for that (a loaded machine starts it late) before listening and before comparing files below.
  EXPECT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 60s, 50ms));
  const auto tone_heard = [&] {
    const auto heard = recorder.heard();
    return std::any_of(heard.begin(), heard.end(),
                       [](const ovtest::LevelWindow& w) { return w.peak > 0.05 && std::abs(w.freq_hz - 440) < 40; });
  };
  EXPECT_TRUE(ovtest::poll_until(tone_heard, 60s, 200ms)) << ovtest::describe(recorder.heard());
  recorder.stop();

  // A second start hands over and leaves every file alone.
  const auto before = mtimes(home() / ".ovtv");
  const auto before_station = mtimes(home() / "Ondivo");
  const fs::path second_err = home() / "second.err";
  const pid_t second = start(second_err);
  int second_status = -1;
  ASSERT_TRUE(wait_exit(second, 60s, second_status));
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
  // Only the running player started the remote-control server (its line may come after the window).
  EXPECT_TRUE(ovtest::poll_until(
      [&] { return read_file(err).find("ov-remoto servidor escuchando en") != std::string::npos; }, 60s, 50ms))
      << read_file(err);
  EXPECT_EQ(read_file(second_err).find("ov-remoto servidor escuchando en"), std::string::npos) << read_file(second_err);
  // The hand-over reached the running player before the second one left; from that exit on it keeps to its one
  // window, watched over a bounded quiet period.
  EXPECT_FALSE(ovtest::poll_until([&] { return windows().size() != 1; }, 300ms, 20ms)) << windows().size();
  EXPECT_EQ(mtimes(home() / ".ovtv"), before);
  EXPECT_EQ(mtimes(home() / "Ondivo"), before_station);

  // SIGTERM closes the window, which releases the pipelines, and the program ends with 0.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(wait_exit(pid_, 60s, status)) << read_file(err);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(read_file(err).find("liberando pipeline deck"), std::string::npos) << read_file(err);
}

TEST_F(PlayerProcessTest, PortugueseOnLanguageLinePrintsItsCode) {
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port(), "", "pt"));
  const fs::path err = home() / "pt.err";
  pid_ = start(err);
  std::vector<std::string> ids;
  ovtest::poll_until([&] { return !(ids = windows()).empty(); }, 60s, 50ms);
  ASSERT_EQ(ids.size(), 1u) << read_file(err);
  EXPECT_NE(read_file(err).find("[ov-estudio] locale = pt\n"), std::string::npos);
  ::kill(pid_, SIGTERM);
  int status = -1;
  EXPECT_TRUE(wait_exit(pid_, 60s, status));
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PlayerProcessTest, MapsWhileGStreamerScansAndStartsTheQueueOnceItIsReady) {
  const fs::path tone = home() / "media" / "tone.wav";
  fs::create_directories(tone.parent_path());
  ASSERT_TRUE(ovtest::make_tone(tone, 440, 180.0));
  const std::string queue = tone.string() + "\t180\n";
  write_file(data() / "tmp" / "playlist4", queue);
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));

  ovtest::ArranqueGstRetenido gst;
  ovtest::MonitorRecorder recorder("ov_main");
  ASSERT_TRUE(recorder.start());
  const fs::path err = home() / "held.err";
  pid_ = start(err, gst.entorno());
  ASSERT_TRUE(gst.retenido(60s)) << read_file(err);
  std::vector<std::string> ids;
  ASSERT_TRUE(ovtest::poll_until([&] { return !(ids = windows()).empty(); }, 60s, 50ms)) << read_file(err);
  // Nothing airs before GStreamer can play: the queue keeps its first entry through the start-up timer's 2 s.
  EXPECT_FALSE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 3s, 50ms));

  gst.soltar();
  EXPECT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 60s, 50ms))
      << read_file(err);
  const auto tone_heard = [&] {
    const auto heard = recorder.heard();
    return std::any_of(heard.begin(), heard.end(),
                       [](const ovtest::LevelWindow& w) { return w.peak > 0.05 && std::abs(w.freq_hz - 440) < 40; });
  };
  EXPECT_TRUE(ovtest::poll_until(tone_heard, 60s, 200ms)) << ovtest::describe(recorder.heard());
  recorder.stop();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(wait_exit(pid_, 60s, status)) << read_file(err);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(err).find("GStreamer init falló"), std::string::npos) << read_file(err);
}

// A settings file the player cannot read leaves it on every default: it says so on its error output, whatever the
// log's level, and in its main window, and its remote control, now without a token, keeps to this machine.
TEST_F(PlayerProcessTest, ARefusedSettingsFileIsSaidAndTheServerKeepsToThisMachine) {
  const std::uint16_t port = ovtest::free_port();
  struct Case {
    const char* name;
    std::string settings;
    const char* reason;
  };
  const Case cases[] = {
      {"Latin-1", "\n\nRadio Ca\xf1\x61\n3\n0\n\n5\n\n5.0\n\n\n" + std::to_string(port) + "\nsecreto\n",
       "not valid UTF-8"},
      {"NUL", "\n\nRadio\n3\n0\n\n5\n\n5.0\n\n\n" + std::to_string(port) + "\nsecr" + std::string(1, '\0') + "eto\n",
       "line 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path settings = data() / "tmp" / "ovtv.config";
    write_file(settings, c.settings);
    const fs::path err = home() / (std::string(c.name) + ".err");
    // Without OV_LOG the log shows only errors: the refusal's line is the program's output, not a log record.
    pid_ = start(err, {{"OV_LOG", std::nullopt}});
    ASSERT_TRUE(ovtest::poll_until([&] { return windows().size() == 1; }, 60s, 50ms)) << read_file(err);
    const std::string refusal = "ov-estudio: " + settings.string() + ": ";
    EXPECT_TRUE(ovtest::poll_until([&] { return read_file(err).find(refusal) != std::string::npos; }, 10s, 50ms))
        << read_file(err);
    EXPECT_NE(read_file(err).find(c.reason), std::string::npos) << read_file(err);
    EXPECT_NE(read_file(err).find("127.0.0.1:7777"), std::string::npos) << read_file(err);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(wait_exit(pid_, 60s, status)) << read_file(err);
    pid_ = -1;

    // With the log at info: the window shows the banner, and the server listens on loopback only (or says that
    // it could not, where another player on this machine holds the default port).
    pid_ = start(err);
    ASSERT_TRUE(ovtest::poll_until([&] { return windows().size() == 1; }, 60s, 50ms)) << read_file(err);
    EXPECT_TRUE(ovtest::poll_until(
        [&] {
          const std::string text = read_file(err);
          return text.find("ov-remoto servidor escuchando en 127.0.0.1:7777") != std::string::npos ||
                 text.find("ov-remoto servidor: 127.0.0.1:7777:") != std::string::npos;
        },
        60s, 50ms))
        << read_file(err);
    EXPECT_NE(read_file(err).find("la ventana avisa de los ajustes rechazados: " + settings.string()),
              std::string::npos)
        << read_file(err);
    EXPECT_EQ(read_file(err).find("escuchando en 0.0.0.0"), std::string::npos) << read_file(err);
    EXPECT_EQ(read_file(err).find(":" + std::to_string(port)), std::string::npos) << read_file(err);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_TRUE(wait_exit(pid_, 60s, status)) << read_file(err);
    pid_ = -1;
    // Kept byte for byte: the station's own settings are not written over.
    EXPECT_EQ(read_file(settings), c.settings);
  }
}

// The player ends as a whole however it is told to, with its processor window open: its main window's close
// button, SIGTERM or SIGINT. Each takes the other windows with it, stops the air and ends within 2 s.
TEST_F(PlayerProcessTest, ClosingOrSignallingThePlayerEndsItWithItsProcessorWindowOpen) {
  ASSERT_TRUE(fs::exists(player_with_processor_binary())) << player_with_processor_binary();
  const fs::path tone = home() / "media" / "tone.wav";
  fs::create_directories(tone.parent_path());
  ASSERT_TRUE(ovtest::make_tone(tone, 440, 180.0));
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"close button", SIGUSR1}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));
    const std::string queue = tone.string() + "\t180\n";
    write_file(data() / "tmp" / "playlist4", queue);
    const fs::path err = home() / (std::string(c.name) + ".err");
    pid_ = start(err, {}, player_with_processor_binary());
    // On the air, with the processor window open.
    ASSERT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 60s, 50ms))
        << read_file(err);
    ASSERT_TRUE(ovtest::poll_until(
        [&] { return read_file(err).find("ventana del procesador abierta") != std::string::npos; }, 60s, 50ms))
        << read_file(err);
    // Long enough on the air to be billed (a second at least), counted from its deck's pipeline: on a busy
    // machine the sound reaches the output a good while after the queue file changed.
    ASSERT_TRUE(
        ovtest::poll_until([&] { return read_file(err).find("pipeline creado OK") != std::string::npos; }, 60s, 50ms))
        << read_file(err);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(pid_, c.signal), 0);
    int status = -1;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_exit(pid_, 60s, status)) << read_file(err);
    pid_ = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << read_file(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The air stopped cleanly: the deck on the air was released before the end.
    EXPECT_NE(read_file(err).find("liberando pipeline deck"), std::string::npos) << read_file(err);
    // The track on the air is billed for what it aired: no later start would write its line.
    EXPECT_NE(read_file(err).find("Parrilla log: "), std::string::npos) << read_file(err);
    EXPECT_NE(read_file(err).find("/tone.wav,"), std::string::npos) << read_file(err);
  }
}

// A break the scheduler put in the list at 23:59 for its 23:55 slot, written as the schedule editor dates a new
// entry (from today to today), comes due at the end of a song that ends after midnight: it airs then, once, is billed
// in the new day's report, and leaves nothing in the list for another day.
TEST_F(PlayerProcessTest, ABreakFilledBeforeMidnightAirsAfterItAndIsBilledInTheNewDay) {
  const fs::path media = home() / "media";
  const fs::path a = media / "a.wav";
  const fs::path b = media / "b.wav";
  const fs::path spot = media / "spot.wav";
  fs::create_directories(media);
  ASSERT_TRUE(ovtest::make_tone(a, 440, 40));
  ASSERT_TRUE(ovtest::make_tone(b, 660, 6));
  ASSERT_TRUE(ovtest::make_tone(spot, 1320, 3));
  const std::string queue = a.string() + "\t40\n" + b.string() + "\t6\n";
  write_file(data() / "tmp" / "playlist4", queue);
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));
  write_file(data() / "comerciales" / "23" / "55.com", spot.string() + "|1234567|20261217|20261217\n");
  const auto clock = clock_at(2026, 12, 17, 23, 59, 30);
  const fs::path err = home() / "player.err";
  pid_ = start(err, clock);
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 60s, 50ms))
      << read_file(err);
  // Within the slot's grace, while the 40 s song that ends after midnight airs.
  ASSERT_EQ(agenda_once(clock), 0) << read_file(home() / "agenda.err");
  const fs::path list = data() / "tmp" / "comercialeslist4";
  ASSERT_NE(read_file(list).find(spot.string()), std::string::npos) << read_file(home() / "agenda.err");

  const fs::path new_day = data() / "reporte" / "OV6-parrilla-2026-12-18.txt";
  ASSERT_TRUE(ovtest::poll_until(
      [&] { return fs::exists(new_day) && read_file(new_day).find(b.string() + ",") != std::string::npos; }, 120s,
      100ms))
      << read_file(err);
  const auto ads = report("comercial");
  ASSERT_EQ(ads.size(), 1u) << ::testing::PrintToString(ads) << read_file(err);
  EXPECT_TRUE(ads[0].starts_with("2026-12-18,00:00:")) << ads[0];
  EXPECT_NE(ads[0].find(spot.string() + ",3,seg,comercial"), std::string::npos) << ads[0];
  EXPECT_TRUE(ovtest::poll_until([&] { return read_file(list).find(spot.string()) == std::string::npos; }, 10s, 50ms))
      << read_file(list);
}

// The scheduler's line lands 0.3 s after the player started the next song, which waits, not heard yet, for the end of
// the song on air: the break airs at that end and the held song after it, whole and billed once.
TEST_F(PlayerProcessTest, ABreakFilledWhileTheNextSongIsHeldAirsBeforeIt) {
  const fs::path media = home() / "media";
  const fs::path a = media / "a.wav";
  const fs::path b = media / "b.wav";
  const fs::path spot = media / "spot.wav";
  fs::create_directories(media);
  ASSERT_TRUE(ovtest::make_tone(a, 440, 14));
  ASSERT_TRUE(ovtest::make_tone(b, 660, 8));
  ASSERT_TRUE(ovtest::make_tone(spot, 1320, 2));
  const std::string a_line = a.string() + "\t14\n";
  const std::string b_line = b.string() + "\t8\n";
  write_file(data() / "tmp" / "playlist4", a_line + b_line);
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));
  ovtest::MonitorRecorder recorder("ov_main");
  ASSERT_TRUE(recorder.start());
  const fs::path err = home() / "player.err";
  pid_ = start(err);
  const fs::path queue = data() / "tmp" / "playlist4";
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(queue) == b_line; }, 60s, 20ms)) << read_file(err);
  // b's line leaves the queue as its start is made, seconds before a ends.
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(queue).empty(); }, 60s, 10ms)) << read_file(err);
  std::this_thread::sleep_for(300ms);
  {
    std::ofstream out(data() / "tmp" / "comercialeslist4", std::ios::app);
    out << spot.string() << "|0|0|0\n";
  }
  ASSERT_TRUE(ovtest::poll_until(
      [&] {
        const auto songs = report("parrilla");
        return std::any_of(songs.begin(), songs.end(),
                           [&](const std::string& l) { return report_path(l) == b.string(); });
      },
      120s, 100ms))
      << read_file(err);
  const auto heard = recorder.stop();
  const double spot_in = first_heard(heard, 1320);
  ASSERT_GE(spot_in, 0) << ovtest::describe(heard);
  EXPECT_LT(spot_in, first_heard(heard, 660)) << "the held song aired before the break: " << ovtest::describe(heard);
  const auto songs = report("parrilla");
  ASSERT_EQ(songs.size(), 2u) << ::testing::PrintToString(songs);
  EXPECT_EQ(report_path(songs[0]), a.string());
  EXPECT_NE(songs[1].find(b.string() + ",8,seg,parrilla"), std::string::npos) << songs[1];
  const auto ads = report("comercial");
  ASSERT_EQ(ads.size(), 1u) << ::testing::PrintToString(ads);
  EXPECT_NE(ads[0].find(spot.string() + ",2,seg,comercial"), std::string::npos) << ads[0];
}

// The grid comes back to its fixed song after three picks of a folder; the folder is removed while that song airs
// with the three picks queued after it. The scheduler and the player both run: no song is heard twice in a row.
TEST_F(PlayerProcessTest, AGridFolderRemovedWithItsPicksQueuedBringsNoSongTwiceInARow) {
  const fs::path media = home() / "media";
  const fs::path x = media / "x.wav";
  const fs::path folder = media / "carpeta";
  fs::create_directories(folder);
  ASSERT_TRUE(ovtest::make_tone(x, 440, 6));
  ASSERT_TRUE(ovtest::make_tone(media / "y.wav", 880, 4));
  ASSERT_TRUE(ovtest::make_tone(media / "z.wav", 990, 4));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(ovtest::make_tone(folder / ("f" + std::to_string(i) + ".wav"), 500 + 60 * i, 4));
  }
  // 17 December 2026 is a Thursday (4).
  const std::string picks = folder.string() + "/*\n";
  write_file(data() / "parrilla" / "4" / "10-11.mus", x.string() + "\n" + picks + picks + picks);
  write_file(data() / "parrilla" / "4" / "9-10.mus", (media / "y.wav").string() + "\n" + (media / "z.wav").string());
  write_file(data() / "agenda" / "ajustes", "anticipacion_minutos = 1\n");
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));
  const auto clock = clock_at(2026, 12, 17, 10, 0, 0);
  const fs::path queue = data() / "tmp" / "playlist4";
  agenda_pid_ = start(home() / "agenda.err", clock, agenda_binary());
  std::vector<std::string> lines;
  ASSERT_TRUE(ovtest::poll_until(
      [&] {
        lines.clear();
        std::istringstream in(read_file(queue));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines.size() >= 5;
      },
      60s, 50ms))
      << read_file(home() / "agenda.err");
  ASSERT_TRUE(lines[0].starts_with(x.string() + "\t")) << lines[0];
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(lines[i].starts_with(folder.string() + "/")) << lines[i];
  const fs::path err = home() / "player.err";
  pid_ = start(err, clock);
  ASSERT_TRUE(ovtest::poll_until([&] { return !read_file(queue).starts_with(x.string() + "\t"); }, 60s, 20ms))
      << read_file(err);
  fs::remove_all(folder);
  ASSERT_TRUE(ovtest::poll_until([&] { return report("parrilla").size() >= 5; }, 120s, 100ms))
      << read_file(err) << read_file(home() / "agenda.err");
  const auto songs = report("parrilla");
  for (std::size_t i = 1; i < songs.size(); ++i) {
    EXPECT_NE(report_path(songs[i]), report_path(songs[i - 1])) << ::testing::PrintToString(songs);
  }
}

// The player alone, its queue as the scheduler wrote it before the folder went: it skips the three picks it cannot
// play and does not land on the song it has just aired.
TEST_F(PlayerProcessTest, SkippingEntriesThatCannotPlayNeverLandsOnTheSongJustAired) {
  const fs::path media = home() / "media";
  const fs::path x = media / "x.wav";
  const fs::path y = media / "y.wav";
  const fs::path folder = media / "carpeta";
  fs::create_directories(folder);
  ASSERT_TRUE(ovtest::make_tone(x, 440, 6));
  ASSERT_TRUE(ovtest::make_tone(y, 880, 4));
  std::string queue = x.string() + "\t00:06.000\n";
  for (int i = 1; i <= 3; ++i) {
    const fs::path f = folder / ("f" + std::to_string(i) + ".wav");
    ASSERT_TRUE(ovtest::make_tone(f, 500 + 60 * i, 4));
    queue += f.string() + "\t00:04.000\n";
  }
  queue += x.string() + "\t00:06.000\n" + y.string() + "\t00:04.000\n";
  write_file(data() / "tmp" / "playlist4", queue);
  write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(ovtest::free_port()));
  const fs::path err = home() / "player.err";
  pid_ = start(err);
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") != queue; }, 60s, 20ms))
      << read_file(err);
  fs::remove_all(folder);
  ASSERT_TRUE(ovtest::poll_until(
      [&] {
        const auto songs = report("parrilla");
        return !songs.empty() && report_path(songs.back()) == y.string();
      },
      120s, 100ms))
      << read_file(err);
  const auto songs = report("parrilla");
  for (std::size_t i = 1; i < songs.size(); ++i) {
    EXPECT_NE(report_path(songs[i]), report_path(songs[i - 1])) << ::testing::PrintToString(songs);
  }
}

}  // namespace
