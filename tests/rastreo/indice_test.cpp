/*
 * Runs the index rebuild against a shell script that takes updatedb's place on PATH, so the test
 * picks the exit status. One test calls the rebuild directly and reads the outcome cell on return;
 * the other starts it in the background and watches the cell leave pending. Both put script and
 * PATH in place before the rebuild begins.
 */
#include "rastreo/indice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rastreo/stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;

class IndexRebuildTest : public ovtest::TempHomeTest {
 protected:
  fs::path calls() const { return home() / "calls"; }
  // A plocate-like stand-in that ends with `status`.
  void stand_in(int status) const {
    // The version probe exits 0 whatever `status` is, so with status 1 only the indexing call
    // fails.
    ovtest::write_stand_in(home() / "bin", "updatedb", calls(),
                           "[ \"$1\" = --version ] && { echo 'updatedb (plocate) 1.1.18'; exit 0; }\nexit " +
                               std::to_string(status) + "\n");
  }
};

TEST_F(IndexRebuildTest, TheOutcomeFollowsTheExitStatus) {
  for (const int status : {0, 1}) {
    stand_in(status);
    // The script appends to this file; left in place, the second round would read four lines
    // instead of two.
    fs::remove(calls());
    ovtest::PathGuard path(home() / "bin", false);
    ov::IndexOutcomeCell cell;
    testing::internal::CaptureStderr();
    ov::rebuild_index(cell);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cell.get(), status == 0 ? ov::IndexOutcome::Succeeded : ov::IndexOutcome::Failed);
    EXPECT_EQ(err.empty(), status == 0) << err;
    EXPECT_EQ(ovtest::read_lines(calls()),
              (std::vector<std::string>{"--version",
                                        "-o|" + (data() / "locatedb").string() + "|-U|" + home().string() + "|-l|no"}));
  }
}

TEST_F(IndexRebuildTest, TheWorkerHandsItsOutcomeToThePoller) {
  // The stand-in waits for a file the test creates, so the cell is seen pending first.
  const fs::path go = home() / "go";
  ovtest::write_stand_in(home() / "bin", "updatedb", calls(),
                         "[ \"$1\" = --version ] && { echo 'updatedb (plocate) 1.1.18'; exit 0; }\n"
                         "while [ ! -e '" +
                             go.string() + "' ]; do sleep 0.01; done\nexit 0\n");
  ovtest::PathGuard path(home() / "bin", false);
  const auto cell = ov::start_index_rebuild();
  // Cannot race with the worker: the script loops until `go` exists, and that is written only
  // after this check.
  EXPECT_EQ(cell->get(), ov::IndexOutcome::Pending);
  write_file(go, "");
  ovtest::poll_until([&] { return cell->get() != ov::IndexOutcome::Pending; });
  EXPECT_EQ(cell->get(), ov::IndexOutcome::Succeeded);
}

}  // namespace
