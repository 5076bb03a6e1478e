// A player killed at any moment while it rewrites its files leaves every file whole, and the next start-up
// clean-up leaves no temporary behind. OV_KILL_ROUNDS sets the number of kills (scripts/soak-kill9 runs 200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/automation/slot_files.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// The child works on the same home directory as the parent, so both sides of the fork see the same
// queue and slot files.
class KillLoopTest : public ovtest::TempHomeTest {};

// atoi gives 0 for text that is not a number, so an unset, unreadable, zero or negative
// OV_KILL_ROUNDS falls back to 20 kills.
int rounds() {
  const char* text = std::getenv("OV_KILL_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 20;
}

// The name and index go into each path and the index into the duration, so no two lines are alike.
// A file cut short or mixed from two queues therefore cannot match a whole one.
std::vector<ov::Track> queue_of(const std::string& name, int count) {
  std::vector<ov::Track> queue;
  for (int i = 0; i < count; ++i) {
    ov::Track t;
    t.path = "/m/" + name + std::to_string(i) + ".mp3";
    t.duration = i;
    queue.push_back(t);
  }
  return queue;
}

// Joins the formatted lines with nothing between them, for a byte-for-byte comparison with the
// saved file. The result of format_queue_line is dereferenced unchecked, so pass only tracks that
// it can format.
std::string queue_text(const std::vector<ov::Track>& queue) {
  std::string text;
  for (const auto& t : queue) text += *ov::format_queue_line(t);
  return text;
}

size_t temporaries_under(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (ov::is_temp_file_name(name)) ++n;
  }
  return n;
}

TEST_F(KillLoopTest, KilledWritersLeaveWholeFilesAndTheCleanUpLeavesNoTemporaries) {
  const fs::path queue_path = ov::queue_file_path(home());
  const fs::path slot = ov::slot_file_path(home(), ov::SlotKind::Comerciales, 9, 0);
  fs::create_directories(queue_path.parent_path());
  const std::string slot_a = "/m/x.mp3|1|0|0\n/m/y.mp3|1|0|0\n";
  const std::string slot_b = "/m/y.mp3|1|0|0\n/m/x.mp3|1|0|0\n";
  write_file(slot, slot_a);
  const auto queue_a = queue_of("a", 300);
  const auto queue_b = queue_of("b", 500);
  // Both files must exist whole before the first fork: a child may be killed before it completes a
  // single save.
  ASSERT_TRUE(ov::save_playlist_to_file(queue_a, queue_path));

  // The fixed seed repeats the same delays of 1 to 30 ms in each run, though where the kill lands
  // still depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(1000, 30000);
  for (int round = 0; round < rounds(); ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child rewrites both files until it is killed. Should it finish first, _exit ends it
    // without running the test framework's exit handlers in the copied process.
    if (child == 0) {
      for (int i = 0; i < 10000; ++i) {
        (void)ov::save_playlist_to_file(i % 2 ? queue_b : queue_a, queue_path);
        (void)ov::swap_com_file_lines(home(), 9, 0, 0, 1);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned by now, so the writer is gone and cannot change either file between
    // these reads.
    const std::string queue_now = read_file(queue_path);
    const std::string slot_now = read_file(slot);
    // Either version passes, since the kill may fall before or after a replacement; anything else
    // is a torn file. The next round starts from whatever this one left.
    ASSERT_TRUE(queue_now == queue_text(queue_a) || queue_now == queue_text(queue_b))
        << "round " << round << ": queue of " << queue_now.size() << " bytes";
    ASSERT_TRUE(slot_now == slot_a || slot_now == slot_b) << "round " << round << ": " << slot_now;
  }

  // The next start: temporaries left by the kills are old by then.
  auto removed = ov::remove_stale_temporaries(data(), std::chrono::system_clock::now() + std::chrono::hours(2));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(temporaries_under(data()), 0u) << *removed << " removed";
}

}  // namespace
