// Home folder, logging filter, process runner and civil clock.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "common/civil_clock.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "support/temp_home.hpp"

namespace {

class HomeTest : public ovtest::TempHomeTest {};

TEST_F(HomeTest, DataDirIsUnderHome) {
  auto d = ov::data_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, home() / ".ovtv" / "data");
}

TEST_F(HomeTest, EmptyHomeFallsBackToPasswordDatabaseNeverTmp) {
  ::setenv("HOME", "", 1);
  // Either outcome is accepted, since it depends on the machine: a folder that is neither empty
  // nor /tmp, or an error that carries a text.
  auto h = ov::home_dir();
  if (h.ok()) {
    EXPECT_NE(*h, std::filesystem::path("/tmp"));
    EXPECT_FALSE(h->empty());
  } else {
    EXPECT_FALSE(h.error().empty());
  }
}

// The filter is read once at start-up, so each case runs in a fresh copy of this test program
// (the LogChild test below) with OV_LOG set as given; returns what it wrote on stderr.
std::string child_stderr(const char* ov_log) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
    ::close(fds[0]);
    // The environment is changed after the fork, so the parent's own OV_LOG stays as it was for
    // the next case.
    if (ov_log) {
      ::setenv("OV_LOG", ov_log, 1);
    } else {
      ::unsetenv("OV_LOG");
    }
    ::setenv("OV_LOG_CHILD", "1", 1);
    // The program run is /proc/self/exe, so the first entry is only a label. The filter leaves
    // LogChild.Emit as the one test to run, and its report goes to /dev/null, apart from the
    // stderr being captured.
    const char* argv[] = {"common_unit_tests", "--gtest_filter=LogChild.Emit", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so the read loop ends once the child's is gone.
  // Reading comes before waitpid because a child blocked on a full pipe would never exit.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(LogChild, Emit) {
  // In an ordinary run of the whole program the variable is unset and this test skips itself.
  if (std::getenv("OV_LOG_CHILD") == nullptr) GTEST_SKIP() << "runs only as the child of Logging.OvLogFiltersLevels";
  // The order counts: OvLogFiltersLevels expects this line to open the captured text and the last
  // output() line to close it, with the filtered lines between them.
  ov::output().info("[buscador] play_now → /m/a.mp3\t00:03:00");
  ov::log().info("start_next_track: info line");
  ov::log().error("start_next_track: error line");
  ov::logger("ov_estudio::servidor")->debug("ov-remoto: debug line");
  ov::output().error("[ov-captura] Error durante la grabación: sin datos");
}

TEST(Logging, OvLogFiltersLevels) {
  struct Case {
    const char* ov_log;
    bool info, error, server_debug;
  };
  // With no OV_LOG errors pass and info does not. In the third case the general level is warn,
  // which hides info, while the named logger alone is opened to debug. Even "off" leaves the
  // output() lines in place.
  const Case cases[] = {
      {nullptr, false, true, false},
      {"info", true, true, false},
      {"warn,ov_estudio::servidor=debug", false, true, true},
      {"off", false, false, false},
  };
  for (const auto& c : cases) {
    const std::string out = child_stderr(c.ov_log);
    const char* name = c.ov_log ? c.ov_log : "(unset)";
    EXPECT_EQ(out.find("start_next_track: info line") != std::string::npos, c.info) << name << "\n" << out;
    EXPECT_EQ(out.find("start_next_track: error line") != std::string::npos, c.error) << name << "\n" << out;
    EXPECT_EQ(out.find("ov-remoto: debug line") != std::string::npos, c.server_debug) << name << "\n" << out;
    // Output lines are read as they are by people and programs: whole lines, no time or level, never filtered.
    EXPECT_TRUE(out.starts_with("[buscador] play_now → /m/a.mp3\t00:03:00\n")) << name << "\n" << out;
    EXPECT_TRUE(out.ends_with("\n[ov-captura] Error durante la grabación: sin datos\n")) << name << "\n" << out;
  }
  // A line carries its date, time and level, then its area.
  const std::string out = child_stderr(nullptr);
  // Goes back from the message to the newline before it and takes the next character as the start.
  // Were there no newline, npos + 1 wraps to 0, the start of the text.
  const std::size_t start = out.rfind('\n', out.find("start_next_track: error line")) + 1;
  const std::string line = out.substr(start);
  // Stops a short line before the fixed positions below are indexed. In the form "2025-03-10
  // 23:59:58" position 4 is a dash, 10 the blank and 13 the first colon.
  ASSERT_GE(line.size(), 24u) << line;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-' && line[10] == ' ' && line[13] == ':')
      << line;
  EXPECT_NE(line.find(" error start_next_track: error line"), std::string::npos) << line;
}

TEST(Process, RunCaptureTakesAnArgumentVectorNotAShell) {
  // printf repeats its format for each argument left, so three arguments give three pieces ending
  // in "|". A shell would have run the touch and split at the semicolon.
  auto r = ov::run_capture({"printf", "%s|", "a b", "$(touch /tmp/ov-never)", "; echo x"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b|$(touch /tmp/ov-never)|; echo x|");
  EXPECT_FALSE(std::filesystem::exists("/tmp/ov-never"));
}

TEST(Process, ExitCodeTimeoutAndMissingProgram) {
  auto fail = ov::run_capture({"sh", "-c", "echo out; exit 3"});
  ASSERT_TRUE(fail.ok());
  EXPECT_EQ(fail->exit_code, 3);
  EXPECT_EQ(fail->out, "out\n");

  auto slow = ov::run_capture({"sleep", "5"}, {std::chrono::milliseconds(200)});
  // Running out of time is still a successful call; timed_out is what tells it from a program that
  // failed by itself.
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow->timed_out);
  EXPECT_NE(slow->exit_code, 0);

  // A program that cannot be started is an error of the call, not an exit code.
  EXPECT_FALSE(ov::run_capture({"/nonexistent/ov-program"}).ok());

  // Overrides replace an inherited value instead of adding a second one, and the rest is inherited.
  ::setenv("OV_RUN_TEST_VAR", "inherited", 1);
  ::setenv("OV_RUN_TEST_KEEP", "kept", 1);
  ov::RunOptions options;
  options.env = {{"OV_RUN_TEST_VAR", "C"}, {"OV_RUN_TEST_NEW", "x y"}};
  // Sorting makes the text independent of the order of the environment, and a second
  // OV_RUN_TEST_VAR would show as an extra line.
  auto env = ov::run_capture({"sh", "-c", "env | grep '^OV_RUN_TEST_' | sort"}, options);
  ::unsetenv("OV_RUN_TEST_VAR");
  ::unsetenv("OV_RUN_TEST_KEEP");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->out, "OV_RUN_TEST_KEEP=kept\nOV_RUN_TEST_NEW=x y\nOV_RUN_TEST_VAR=C\n");
  EXPECT_FALSE(ov::run_capture({}).ok());
}

TEST(Process, SpawnDetachedLeavesNoZombie) {
  ASSERT_TRUE(ov::spawn_detached({"true"}).ok());
  // The intermediate child is reaped by the spawner; nothing is left for us to wait for.
  errno = 0;
  // With WNOHANG a child still running would give 0 and a zombie its pid. Only -1 with ECHILD
  // means no child at all, so a child left by an earlier test in the same process would fail this
  // too.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The failed start reaches the caller even though the program is detached.
  EXPECT_FALSE(ov::spawn_detached({"/nonexistent/ov-program"}).ok());
}

TEST(CivilClock, WeekdaysAreMondayOneToSundaySeven) {
  struct Case {
    int y, m, d, weekday;
  };
  // A Monday and the Sunday six days later give both ends of the range, 1 and 7; the others are a
  // leap day and the first day of 2000.
  const Case cases[] = {{2025, 3, 10, 1}, {2025, 3, 16, 7}, {2024, 2, 29, 4}, {2000, 1, 1, 6}};
  for (const auto& c : cases) EXPECT_EQ(ov::make_civil(c.y, c.m, c.d).weekday, c.weekday) << c.y << c.m << c.d;
}

TEST(CivilClock, InjectedClockIsUsedThenRestored) {
  {
    // The inner block bounds the life of the fixed clock, so the last check reads the time after
    // it has gone.
    ov::ScopedCivilClock fixed(ov::make_civil(2025, 3, 10, 23, 59, 58));
    const auto t = ov::civil_now();
    EXPECT_EQ(t.date_iso(), "2025-03-10");
    EXPECT_EQ(t.date_compact(), "20250310");
    EXPECT_EQ(t.time_hms(), "23:59:58");
  }
  EXPECT_GT(ov::civil_now().year, 2020);
}

}  // namespace
