// What a full disk refused before the player stopped (the started entry's line leaving the queue, the aired ads'
// lines leaving their list, the report lines of what aired) is not lost with the process, whether it ends on its
// own or is killed, and the next start with room lands each of them once: nothing airs again, no line is doubled.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_jobs.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "support/temp_home.hpp"

namespace {
namespace full_disk_restart {

namespace fs = std::filesystem;

class FullDiskRestartTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // A disk of its own that can be filled to its last byte: CI runs as root, so this never skips there.
    if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
    fs::create_directories(data());
    ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    mounted_ = true;
    fs::create_directories(data() / "tmp");
    fs::create_directories(data() / "reporte");
  }
  void TearDown() override {
    if (mounted_) ::umount2(data().c_str(), MNT_DETACH);
    TempHomeTest::TearDown();
  }

  fs::path filler() const { return data() / "relleno"; }
  // Takes every free byte of the disk.
  void fill() const {
    std::ofstream out(filler(), std::ios::binary | std::ios::app);
    const std::string chunk(1 << 16, '\0');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
    }
    out.clear();
    while (out.put('\0') && out.flush()) {
    }
  }

  // Runs `run` as a player of its own: `how` ends it (it returns from `run` and keeps what waits, as a stop does,
  // or it is killed). `run` returns false when something it checked was wrong.
  enum class End { Stop, Kill };
  static int as_player(End how, const std::function<bool()>& run) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const bool ok = run();
      if (how == End::Kill) ::raise(SIGKILL);
      ov::keep_waiting_report_lines();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (how == End::Kill) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }

  static void start_player(const fs::path& home) {
    ov::keep_queue_edits_in(home);
    ov::keep_line_removals_in(home);
    ov::keep_report_lines_in_reserve();
  }

  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The lines of every report log whose name starts with `prefix`.
  std::vector<std::string> report_lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(data() / "reporte")) {
      if (!entry.path().filename().string().starts_with(prefix)) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(",/") + 1));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  bool mounted_ = false;
};

// The started entry leaves the queue by path and occurrence, as the deck engine posts it.
void take_off_queue(const fs::path& queue, const std::string& path) {
  const auto state = ov::make_shared_app_state(ov::AppState{});
  auto st = state->lock();
  ov::QueueFileEdit edit;
  edit.remove.push_back({path, 0});
  ov::post_queue_edit(*st, state, queue, std::move(edit), "start_next_track");
}

TEST_F(FullDiskRestartTest, RefusedEditsAndReportLinesOutliveAStopAndAKillAndLandOnce) {
  const fs::path queue = ov::queue_file_path(home());
  const fs::path ads = ov::pending_list_path(home(), ov::PendingList::Comerciales);
  write_file(queue, "/m/a.wav\t00:20\n/m/b.wav\t00:20\n/m/c.wav\t00:20\n");
  // The break airs three ads; a fourth stays for the next. (Its line keeps the list from emptying: an empty file
  // takes no room even on a full disk, and the three removals, landing together, would then land.)
  write_file(ads, "/c/ad1.wav\n/c/ad2.wav\n/c/ad3.wav\n/c/ad4.wav\n");

  // First run: a starts, then a break airs its three ads, all on a full disk; the player is stopped.
  EXPECT_EQ(as_player(End::Stop,
                      [&] {
                        start_player(home());
                        fill();
                        take_off_queue(queue, "/m/a.wav");
                        ov::log_parrilla("/m/a.wav", 20);
                        auto aired = ov::load_commercials(ads);
                        aired.resize(3);
                        for (const auto& ad : aired) {
                          ov::remove_line_off_loop(ads, ad);
                          ov::log_comercial(ad.path, 10);
                        }
                        ov::wait_for_file_jobs();
                        return ov::queue_edits_waiting() == 1 && ov::line_removals_waiting() == 3 &&
                               ov::report_lines_waiting() == 4;
                      }),
            0);
  EXPECT_EQ(read_file(queue), "/m/a.wav\t00:20\n/m/b.wav\t00:20\n/m/c.wav\t00:20\n") << "the disk took nothing";

  // Second run, the disk still full: what the first kept is in force before anything reads the files; b starts
  // and the player is killed.
  EXPECT_EQ(as_player(End::Kill,
                      [&] {
                        start_player(home());
                        // The queue as the player's start-up reads it.
                        const auto read = ov::read_app_state_sources(nullptr);
                        if (read.queue.size() != 2 || read.queue[0].path != "/m/b.wav") return false;
                        if (ov::load_commercials(ads).size() != 1) return false;
                        take_off_queue(queue, "/m/b.wav");
                        ov::log_parrilla("/m/b.wav", 20);
                        ov::wait_for_file_jobs();
                        // Killed once each is kept: the reports' own count includes the four kept before.
                        return eventually([] {
                          return ov::queue_edits_waiting() == 2 && ov::line_removals_waiting() == 3 &&
                                 ov::report_lines_waiting() == 5;
                        });
                      }),
            0);

  // Third run, with room: everything lands once.
  fs::remove(filler());
  start_player(home());
  ASSERT_TRUE(eventually([] {
    return ov::queue_edits_waiting() == 0 && ov::line_removals_waiting() == 0 && ov::report_lines_waiting() == 0;
  }));
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(queue), "/m/c.wav\t00:20\n") << "neither a nor b airs again, c is not taken";
  EXPECT_EQ(read_file(ads), "/c/ad4.wav\n") << "no ad airs again";
  EXPECT_EQ(report_lines("OV6-parrilla-"),
            (std::vector<std::string>{"/m/a.wav,20,seg,parrilla", "/m/b.wav,20,seg,parrilla"}));
  EXPECT_EQ(report_lines("OV6-comercial-"),
            (std::vector<std::string>{"/c/ad1.wav,10,seg,comercial", "/c/ad2.wav,10,seg,comercial",
                                      "/c/ad3.wav,10,seg,comercial"}));
}

}  // namespace full_disk_restart
}  // namespace
