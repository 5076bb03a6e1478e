// The watch of `tmp/` beside a file there that is slow to look at, as the queue file on a slow disk is: another
// writer rewrites it, a command file arrives, and the command's change is reported without the watch (or anything it
// relies on) looking at any file. A folder watch that looks at each changed file does so on one thread, one file at a
// time: with the slow file rewritten every few seconds, every report queued behind those looks, and a Next's command
// file was taken up to a second late.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "estudio/automation/main_tick.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Written whole under a temporary name and renamed over, as the server and the tools write; by the system calls
// themselves, so that the writer's own steps are neither slowed nor counted.
void write_by_rename(const fs::path& folder, const std::string& name, const std::string& text) {
  const fs::path temporary = folder / (name + ".tmp");
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ASSERT_EQ(::syscall(SYS_renameat, AT_FDCWD, temporary.c_str(), AT_FDCWD, (folder / name).c_str()), 0);
}

class TmpWatchSlowLookTest : public ovtest::TempHomeTest {};

TEST_F(TmpWatchSlowLookTest, ACommandFileIsReportedWithoutAnyFileLookedAt) {
  const fs::path tmp = home() / "tmp";
  fs::create_directories(tmp);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int changes = 0;
  ovtest::slow_open({"playlist4"}, std::chrono::milliseconds(300));
  const std::uint64_t looks_before = ovtest::slow_opens_held();
  {
    ov::TmpWatch watch(tmp, [&changes] { ++changes; });
    for (int i = 0; i < 5; ++i) write_by_rename(tmp, "playlist4", std::to_string(i) + "\n");
    write_by_rename(tmp, "cmd_siguiente", "");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (changes == 0 && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(context, FALSE);
    // A watch that looks at what changed has looked by the time it reports (and is counted as the look begins).
    EXPECT_GT(changes, 0) << "the command file's change was never reported";
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  const std::uint64_t looks = ovtest::slow_opens_held() - looks_before;
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  EXPECT_EQ(looks, 0u) << "the watch looked at the other writer's file: its reports wait behind such looks";
}

}  // namespace
