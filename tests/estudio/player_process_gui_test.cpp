// The real ov-estudio program on the test rig: a first start on a HOME holding only its settings (with a remote
// port of its own) and a queue, a second start while it runs, its sound, SIGTERM, and a first start whose
// GStreamer plugin scan is held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "support/wav_over_http.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ovtest::heard_secs;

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

  // The report lines of a kind ("parrilla", "comercial", "evento") as {path, seconds}, every day's file in date order.
  std::vector<std::pair<std::string, int>> report_entries(const std::string& kind) const {
    std::vector<std::pair<std::string, int>> out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(data() / "reporte", ec)) {
      if (e.path().filename().string().starts_with("OV6-" + kind + "-")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      const std::string text = read_file(f);
      std::size_t pos = 0;
      while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // date,time,path,seconds,seg,kind: the path may hold commas, the last three fields never do.
        const auto kind_at = line.rfind(',');
        const auto seg_at = kind_at == std::string::npos ? kind_at : line.rfind(',', kind_at - 1);
        const auto secs_at = seg_at == std::string::npos ? seg_at : line.rfind(',', seg_at - 1);
        const auto time_at = line.find(',', line.find(',') + 1);
        if (secs_at == std::string::npos || time_at == std::string::npos || time_at >= secs_at) continue;
        out.emplace_back(line.substr(time_at + 1, secs_at - time_at - 1),
                         std::stoi(line.substr(secs_at + 1, seg_at - secs_at - 1)));
      }
    }
    return out;
  }

  // Whether this process can bind `port` on loopback: nothing listens on it any more.
  static bool port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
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
// button, SIGTERM or SIGINT. Each takes the other windows with it, stops the air and ends without waiting for a
// release.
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
    // The bound only fails a player that never ends (a window left open keeps it running); what would make its end
    // slow, a release it waited for and gave up on, is said in its log.
    ASSERT_TRUE(wait_exit(pid_, 10s, status)) << "still running 10 s later\n" << read_file(err);
    pid_ = -1;
    EXPECT_EQ(read_file(err).find("sin terminar al salir"), std::string::npos) << read_file(err);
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

// Every way the player is told to end: its main window's close button (SIGUSR1 to the test build of the player),
// SIGTERM and SIGINT.
struct Ending {
  const char* name;
  int signal;
};
constexpr Ending kEndings[] = {{"close", SIGUSR1}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};

class PlayerEndTest : public PlayerProcessTest {
 protected:
  using Clock = std::chrono::steady_clock;

  fs::path tone(const std::string& name, double freq, double secs) {
    const fs::path p = home() / "media" / name;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }

  // A fresh station: its own remote port, no report logs, no pending commercials, `queue` in the queue file.
  void fresh_run(const std::string& queue) {
    port_ = ovtest::free_port();
    write_file(data() / "tmp" / "ovtv.config", ovtest::settings_with_port(port_));
    std::error_code ec;
    fs::remove_all(data() / "reporte", ec);
    fs::remove(data() / "tmp" / "comercialeslist4", ec);
    write_file(data() / "tmp" / "playlist4", queue);
  }

  // Starts the player, its main window alone (SIGUSR1 then closes it), and waits until the queue's first entry left
  // the queue file (it took the air).
  void start_on_air(const fs::path& err, const std::string& first_line) {
    pid_ = start(err, {{"OV_SIN_VENTANA_PROCESADOR", "1"}}, player_with_processor_binary());
    EXPECT_TRUE(ovtest::poll_until(
        [&] { return read_file(data() / "tmp" / "playlist4").find(first_line) == std::string::npos; }, 60s, 20ms))
        << read_file(err);
  }

  bool logged(const fs::path& err, const std::string& text) const {
    return read_file(err).find(text) != std::string::npos;
  }

  // Waits until the recording holds `freq` for `secs` seconds at least.
  static bool heard_for(const ovtest::MonitorRecorder& rec, double freq, double secs) {
    return ovtest::poll_until([&] { return heard_secs(rec.samples(), freq) >= secs; }, 60s, 100ms);
  }

  // Tells the player to end as `how` says and waits for its end: the bound only fails a player that never ends.
  // `status` gets its exit status.
  void end_player(const Ending& how, const fs::path& err, int& status) {
    const auto sent = Clock::now();
    EXPECT_EQ(::kill(pid_, how.signal), 0);
    const bool ended = wait_exit(pid_, 10s, status);
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    EXPECT_TRUE(ended) << how.name << ": still running 10 s later\n" << read_file(err);
    if (!ended) {
      // Left running it would hold its sound and its port through the next case.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    ended_ = ended;
    std::printf("[ exit time ] %s: %.3f s\n", how.name, took);
  }

  // What an ended player leaves: status 0 and its remote port free for the next one.
  void expect_clean_end(int status, const fs::path& err) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_file(err);
    EXPECT_TRUE(port_free(port_)) << "port " << port_ << " still held";
  }

  static int count_of(const std::vector<std::pair<std::string, int>>& lines, const fs::path& path) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == path; }));
  }
  static int secs_of(const std::vector<std::pair<std::string, int>>& lines, const fs::path& path) {
    for (const auto& l : lines) {
      if (l.first == path) return l.second;
    }
    return -1;
  }

  std::uint16_t port_ = 0;
  bool ended_ = false;  // the last `end_player` saw the player end
};

// A break on the air, with the next spot opened ahead while the first one airs (two spots) or not (one): each way of
// ending ends the process, frees its port and bills what was heard once: the song the break faded out, and the spot
// the end cut with the seconds it was heard. The spot never heard has no line and keeps its place in the list.
TEST_F(PlayerEndTest, EndsWhileABreakAirsAndBillsEachItemHeardOnce) {
  ASSERT_TRUE(fs::exists(player_with_processor_binary())) << player_with_processor_binary();
  const fs::path song = tone("song.wav", 440, 180);
  const fs::path spot1 = tone("spot1.wav", 880, 40);
  const fs::path spot2 = tone("spot2.wav", 1320, 40);
  for (const int spots : {2, 1}) {
    for (const Ending& how : kEndings) {
      SCOPED_TRACE(std::to_string(spots) + " spot(s), " + how.name);
      fresh_run(song.string() + "\t180\n");
      const fs::path err = home() / (std::to_string(spots) + "-" + how.name + ".err");
      ovtest::MonitorRecorder rec("ov_main");
      ASSERT_TRUE(rec.start());
      start_on_air(err, song.string());
      ASSERT_TRUE(heard_for(rec, 440, 1.5)) << read_file(err);  // long enough to be billed
      std::string list = spot1.string() + "\t40\n";
      if (spots == 2) list += spot2.string() + "\t40\n";
      write_file(data() / "tmp" / "comercialeslist4", list);
      write_file(data() / "tmp" / "cmd_play_tanda", "1");
      ASSERT_TRUE(heard_for(rec, 880, 2.5)) << read_file(err);
      int status = -1;
      end_player(how, err, status);
      const auto samples = (rec.stop(), rec.samples());
      if (!ended_) continue;
      expect_clean_end(status, err);
      const auto songs = report_entries("parrilla");
      EXPECT_EQ(count_of(songs, song), 1) << read_file(err);
      EXPECT_NEAR(secs_of(songs, song), heard_secs(samples, 440), 1.0);
      const auto paid = report_entries("comercial");
      EXPECT_EQ(count_of(paid, spot1), 1) << read_file(err);
      EXPECT_NEAR(secs_of(paid, spot1), heard_secs(samples, 880), 1.0) << read_file(err);
      EXPECT_EQ(count_of(paid, spot2), 0) << read_file(err);
      EXPECT_EQ(heard_secs(samples, 1320), 0);
      EXPECT_EQ(paid.size(), 1u);
      if (spots == 2) {
        EXPECT_EQ(read_file(data() / "tmp" / "comercialeslist4"), spot2.string() + "\t40\n");
      }
    }
  }
}

// A stream entry next in the queue connects while the song before it still plays: ending the player then ends it,
// the stream never heard and never billed, the song billed once with what it aired.
TEST_F(PlayerEndTest, EndsWithAStreamEntryOpenedAheadAndBillsTheSongOnce) {
  ASSERT_TRUE(fs::exists(player_with_processor_binary())) << player_with_processor_binary();
  const fs::path song = tone("song.wav", 440, 11);
  const fs::path live = tone("live.wav", 660, 30);
  ovtest::WavOverHttp server(read_file(live));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live.wav";
  for (const Ending& how : kEndings) {
    SCOPED_TRACE(how.name);
    fresh_run(song.string() + "\t11\n" + url + "\t30\n");
    const int connected_before = server.connections();
    const fs::path err = home() / (std::string("stream-") + how.name + ".err");
    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    start_on_air(err, song.string());
    // The song has under 12 s to go from its start: the stream connects at once, while it plays.
    ASSERT_TRUE(ovtest::poll_until([&] { return server.connections() > connected_before; }, 60s, 20ms))
        << read_file(err);
    ASSERT_TRUE(heard_for(rec, 440, 2.0)) << read_file(err);
    int status = -1;
    end_player(how, err, status);
    const auto samples = (rec.stop(), rec.samples());
    if (!ended_) continue;
    expect_clean_end(status, err);
    const auto songs = report_entries("parrilla");
    ASSERT_EQ(songs.size(), 1u) << read_file(err);
    EXPECT_EQ(songs[0].first, song.string());
    EXPECT_NEAR(songs[0].second, heard_secs(samples, 440), 1.0) << read_file(err);
    EXPECT_EQ(heard_secs(samples, 660), 0);
    EXPECT_TRUE(report_entries("comercial").empty());
  }
}

// SIGTERM half a second (and a second and a half) into a 3 s crossfade: the song going out is billed once with what
// it aired; the one coming in, still rising, at most once and with what it aired (under a second has no line).
TEST_F(PlayerEndTest, SigtermInACrossfadeBillsTheSongGoingOutAndTheOneComingIn) {
  ASSERT_TRUE(fs::exists(player_with_processor_binary())) << player_with_processor_binary();
  const fs::path first = tone("first.wav", 440, 9);
  const fs::path second = tone("second.wav", 660, 60);
  for (const double into : {0.5, 1.5}) {
    SCOPED_TRACE(into);
    fresh_run(first.string() + "\t9\n" + second.string() + "\t60\n");
    const fs::path err = home() / ("crossfade-" + std::to_string(into) + ".err");
    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    start_on_air(err, first.string());
    // The crossfade begins as the second song's line leaves the queue file.
    ASSERT_TRUE(ovtest::poll_until(
        [&] { return read_file(data() / "tmp" / "playlist4").find(second.string()) == std::string::npos; }, 60s, 10ms))
        << read_file(err);
    std::this_thread::sleep_for(std::chrono::duration<double>(into));
    int status = -1;
    end_player(kEndings[1], err, status);
    const auto samples = (rec.stop(), rec.samples());
    if (!ended_) continue;
    expect_clean_end(status, err);
    const double first_heard = heard_secs(samples, 440);
    const double second_heard = heard_secs(samples, 660);
    std::printf("[ crossfade ] %.1f s in: first heard %.2f s, second %.2f s\n", into, first_heard, second_heard);
    const auto songs = report_entries("parrilla");
    EXPECT_EQ(count_of(songs, first), 1) << read_file(err);
    EXPECT_NEAR(secs_of(songs, first), first_heard, 1.0) << read_file(err);
    EXPECT_LE(count_of(songs, second), 1) << read_file(err);
    if (count_of(songs, second) == 1) {
      EXPECT_NEAR(secs_of(songs, second), second_heard, 1.0);
    }
    if (second_heard >= 1.5) {
      EXPECT_EQ(count_of(songs, second), 1) << read_file(err);
    }
    // In airing order: the song going out first.
    if (songs.size() == 2) {
      EXPECT_EQ(songs[0].first, first.string());
    }
  }
}

// With its settings file refused the player runs on its default port; when another program holds that port its
// remote control does not listen, and neither its error line nor its window claims otherwise.
TEST_F(PlayerEndTest, ARefusedSettingsFileWithItsPortTakenSaysTheRemoteControlIsNotListening) {
  // Held here; a player already running on this machine may hold it instead, which takes it as well.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(7777);
  (void)::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  (void)::listen(holder, 1);
  write_file(data() / "tmp" / "ovtv.config", "\n\nRadio Ca\xf1\x61\n3\n0\n\n5\n\n5.0\n\n\n7001\nsecreto\n");
  const fs::path err = home() / "taken.err";
  pid_ = start(err);
  ASSERT_TRUE(ovtest::poll_until([&] { return windows().size() == 1; }, 60s, 50ms)) << read_file(err);
  EXPECT_TRUE(ovtest::poll_until(
      [&] { return logged(err, "la ventana avisa de que el control remoto no escucha: 127.0.0.1:7777: "); }, 60s, 50ms))
      << read_file(err);
  EXPECT_TRUE(logged(err, "its remote control is not listening")) << read_file(err);
  EXPECT_FALSE(logged(err, "listens on 127.0.0.1:7777")) << read_file(err);
  EXPECT_FALSE(logged(err, "ov-remoto servidor escuchando")) << read_file(err);
  int status = -1;
  end_player(kEndings[1], err, status);
  ::close(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
