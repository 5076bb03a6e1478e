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
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/core/report_log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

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

  static bool eventually(const std::function<bool()>& done) { return ovtest::run_until(done, 20); }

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

// The report lines' reserved room doctored between runs: its newest copy torn, both copies torn, or a copy from an
// earlier run put back after its lines were written. No airing is written twice, and what a damaged room cost is
// said in the log line by line, for the operator to put back.
TEST_F(FullDiskRestartTest, ADoctoredReportRoomWritesNothingTwiceAndSaysWhatItLost) {
  ov::keep_waiting_report_lines();  // this process's writer idle: a fork must not copy it in the middle of a write
  const fs::path reporte = data() / "reporte";
  const fs::path room = reporte / ".ov6-pendientes-reserva";
  const fs::path music = reporte / "OV6-parrilla-2025-03-07.txt";
  const fs::path ads = reporte / "OV6-comercial-2025-03-07.txt";
  const std::string a = "2025-03-07,09:05:00,/m/a.wav,180,seg,parrilla\n";
  const std::string s = "2025-03-07,09:05:00,/c/s.wav,30,seg,comercial\n";
  const std::string b = "2025-03-07,09:05:00,/m/b.wav,181,seg,parrilla\n";
  // A run whose music log refuses its lines (a folder stands where it should be): a, the ad s and b wait, each kept
  // in the room as it comes; the player is killed.
  const auto first_run = [&] {
    fs::remove_all(reporte);
    fs::create_directories(music);
    EXPECT_EQ(as_player(End::Kill,
                        [] {
                          ov::ScopedCivilClock clock(ov::make_civil(2025, 3, 7, 9, 5, 0));
                          ov::keep_report_lines_in_reserve();
                          ov::log_parrilla("/m/a.wav", 180);
                          ov::log_comercial("/c/s.wav", 30);
                          ov::log_parrilla("/m/b.wav", 181);
                          return ov::report_lines_waiting() == 3;
                        }),
              0);
    fs::remove(music);
  };
  // A start with room; what it logged is left in `said`, one "<level>|<text>" a line.
  const fs::path said = home() / "said";
  const auto next_run = [&] {
    EXPECT_EQ(as_player(End::Stop,
                        [&] {
                          ovtest::LogCapture logs(spdlog::level::info);
                          ov::keep_report_lines_in_reserve();
                          const bool ok = eventually([] { return ov::report_lines_waiting() == 0; });
                          std::string out;
                          for (const auto& l : logs.lines()) out += std::to_string(l.level) + "|" + l.text + "\n";
                          std::ofstream(said) << out;
                          return ok;
                        }),
              0);
    return read_file(said);
  };
  const auto tear = [&](bool both) {
    std::string bytes = read_file(room);
    const std::size_t half = (1u << 20) + 32;
    ASSERT_EQ(bytes.size(), 2 * half);
    std::uint64_t count[2] = {0, 0};
    for (int h = 0; h < 2; ++h) std::memcpy(&count[h], bytes.data() + h * half + 8, 8);
    for (int h = 0; h < 2; ++h) {
      if (both || count[h] > count[1 - h]) bytes[h * half + 24] ^= 0x5a;  // its checksum
    }
    write_file(room, bytes);
  };
  const auto error_with = [](const std::string& log, const std::string& text) {
    return log.find(std::to_string(spdlog::level::err) + "|" + text) != std::string::npos;
  };
  const auto lost = [](const std::string& name, const std::string& line) {
    return "Report line lost with the damaged room: " + name + "\t" + line.substr(0, line.size() - 1);
  };

  {
    SCOPED_TRACE("the newest copy torn: the copy before it lacks b");
    first_run();
    tear(false);
    const std::string log = next_run();
    EXPECT_EQ(read_file(music), a);
    EXPECT_EQ(read_file(ads), s);
    EXPECT_TRUE(error_with(log, "Report lines' reserved room: a copy fails its checks (the newest)")) << log;
    EXPECT_TRUE(error_with(log, lost("OV6-parrilla-2025-03-07.txt", b))) << log;
    EXPECT_FALSE(error_with(log, lost("OV6-parrilla-2025-03-07.txt", a))) << log;
  }
  {
    SCOPED_TRACE("both copies torn");
    first_run();
    tear(true);
    const std::string log = next_run();
    EXPECT_FALSE(fs::exists(music));
    EXPECT_FALSE(fs::exists(ads));
    EXPECT_TRUE(error_with(log, "Report lines' reserved room: a copy fails its checks")) << log;
    for (const auto& [name, line] : {std::pair{"OV6-parrilla-2025-03-07.txt", a},
                                     {"OV6-comercial-2025-03-07.txt", s},
                                     {"OV6-parrilla-2025-03-07.txt", b}}) {
      EXPECT_TRUE(error_with(log, lost(name, line))) << log;
      // Both copies held it: said once.
      EXPECT_EQ(log.find(lost(name, line)), log.rfind(lost(name, line))) << log;
    }
  }
  {
    SCOPED_TRACE("a copy from the first run put back after the next one wrote its lines");
    first_run();
    const std::string stale = read_file(room);
    next_run();
    ASSERT_EQ(read_file(music), a + b);
    write_file(room, stale);
    const std::string log = next_run();
    EXPECT_EQ(read_file(music), a + b);
    EXPECT_EQ(read_file(ads), s);
    EXPECT_NE(log.find("3 report lines kept from an earlier run were already in their logs"), std::string::npos) << log;
  }
}

}  // namespace full_disk_restart
}  // namespace
