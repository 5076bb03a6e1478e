// The real ov-estudio on the test rig serves remote clients on the port and with the token of its
// settings, and turns a client's request into the request file its main tick takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/audio_fixtures.hpp"
#include "support/free_port.hpp"
#include "support/line_client.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path player_binary() {
  // Goes up two levels from the running test and down into bin: a test at build/tests/x finds
  // build/bin/ov-estudio.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ov-estudio";
}

class PlayerServer : public ovtest::TempHomeTest {
 protected:
  void TearDown() override {
    // The guard matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child before the base class's teardown.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    TempHomeTest::TearDown();
  }
  pid_t pid_ = -1;
};

TEST_F(PlayerServer, RemoteClientLogsInAndRequestsATrack) {
  ASSERT_TRUE(fs::exists(player_binary())) << player_binary();
  const std::uint16_t port = ovtest::free_port();
  // Settings lines 12 and 13: the client port and the token.
  write_file(data() / "tmp" / "ovtv.config", "\n\nOndivo\n3\n1\n\n5\n\n5.0\n\n\n" + std::to_string(port) + "\nabc\n");
  const fs::path tone = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(tone, 660, 1.0));

  ::setenv("GDK_BACKEND", "x11", 1);
  const fs::path err = home() / "player.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // argv points into this string, so it must stay alive until posix_spawn has returned.
  const std::string bin = player_binary().string();
  char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
  ASSERT_EQ(::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  ovtest::LineClient client;
  // The player needs time to start listening, so connecting is retried. The result is checked on
  // the next line, which prints the player's stderr on failure.
  ovtest::poll_until([&] { return client.connect(port); }, 60s, 50ms);
  ASSERT_TRUE(client.connected()) << read_file(err);
  EXPECT_EQ(client.login("abc").value_or("<nada>"), R"({"tipo":"AuthOk","version":"0.1.0"})");
  ASSERT_TRUE(
      client.send_line(R"({"tipo":"PlaylistPlayAhora","ruta":")" + tone.string() + R"(","duracion":"00:00:01"})"));
  std::optional<std::string> reply;
  // The loop also ends when read_line returns nothing, and the check below then reports <nada>.
  while ((reply = client.read_line(60s)) && !reply->starts_with(R"({"tipo":"Ok")") &&
         !reply->starts_with(R"({"tipo":"Error")")) {
  }  // pushes of the files the player keeps may come first
  EXPECT_EQ(reply.value_or("<nada>"), R"({"tipo":"Ok"})");

  // A second connection while the first is still open, with a token that differs only in its last
  // letter.
  ovtest::LineClient stranger;
  ASSERT_TRUE(stranger.connect(port));
  EXPECT_EQ(stranger.login("abd").value_or("<nada>"), R"({"tipo":"Error","mensaje":"Token incorrecto"})");

  ::kill(pid_, SIGTERM);
  // With WNOHANG, waitpid returns 0 while the player runs and its pid once it has been reaped.
  // Clearing pid_ then keeps TearDown from killing a pid the system may have reused; if the wait
  // times out, TearDown sends SIGKILL.
  const bool ended = ovtest::poll_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 60s, 25ms);
  EXPECT_TRUE(ended);
  if (ended) pid_ = -1;
}

}  // namespace
