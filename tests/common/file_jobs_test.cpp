#include "common/file_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FileJobs, RunInOrderAndANewerJobReplacesTheWaitingOneOfItsKey) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::vector<std::string> ran;  // only the worker writes it until wait_for_file_jobs returns
  ov::post_file_job("gate", [open] { open.wait(); });
  ov::post_file_job("song", [&ran] { ran.push_back("song 1"); });
  ov::post_file_job("status", [&ran] { ran.push_back("status 1"); });
  ov::post_file_job("song", [&ran] { ran.push_back("song 2"); });
  gate.set_value();
  ov::wait_for_file_jobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"song 2", "status 1"}));

  // Once the job of a key has started, a new one of the same key runs after it, never instead.
  std::promise<void> second_gate;
  std::shared_future<void> second_open = second_gate.get_future().share();
  std::atomic<bool> started{false};
  ran.clear();
  ov::post_file_job("song", [&] {
    started = true;
    second_open.wait();
    ran.push_back("song 3");
  });
  while (!started.load()) std::this_thread::yield();
  ov::post_file_job("song", [&ran] { ran.push_back("song 4"); });
  second_gate.set_value();
  ov::wait_for_file_jobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"song 3", "song 4"}));
}

}  // namespace
