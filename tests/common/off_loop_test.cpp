#include "common/off_loop.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/task.hpp"
#include "support/wait.hpp"

namespace {

TEST(OffLoop, ResultsReachOnlyALiveReceiverOnTheMainLoop) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::string> got;
  int finished = 0;

  ov::Liveness kept;
  ov::Liveness renewed;
  auto gone = std::make_unique<ov::Liveness>();

  auto ran = std::make_shared<std::atomic<int>>(0);
  auto work = [main_thread, ran](std::string name) {
    return [main_thread, name, ran] {
      EXPECT_NE(std::this_thread::get_id(), main_thread);  // the work never runs on the loop
      ++*ran;
      return name;
    };
  };
  auto done = [&](std::string name) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    got.push_back(name);
  };
  ov::run_off_loop<std::string>(kept.watch(), work("kept"), done);
  ov::run_off_loop<std::string>(renewed.watch(), work("superseded"), done);
  renewed.renew();
  ov::run_off_loop<std::string>(renewed.watch(), work("newer"), done);
  ov::run_off_loop<std::string>(gone->watch(), work("gone"), done);
  gone.reset();
  for (int i = 0; i < 4; ++i)
    ov::run_off_loop<int>(
        kept.watch(), [] { return 1; }, [&](int) { ++finished; });

  // Each thread hands its result over as soon as its work returns: once all four have run and the two live
  // results are in, a quiet period from then gives the two that must not arrive the chance to arrive.
  ASSERT_TRUE(ovtest::run_until([&] { return *ran == 4 && finished == 4 && got.size() >= 2; }, 60));
  ovtest::run_for(0.1);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"kept", "newer"}));
}

TEST(OffLoop, TheApplicationRunsUntilTheResultIsHandedOver) {
  // An application with no window ends as soon as its activation returns unless something holds it.
  struct Run {
    ov::Liveness alive;
    bool delivered = false;
  } run;
  GApplication* app = g_application_new("org.ondivo.OffLoopTest", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* r = static_cast<Run*>(data);
                     ov::run_off_loop<int>(
                         r->alive.watch(),
                         [] {
                           std::this_thread::sleep_for(std::chrono::milliseconds(200));
                           return 7;
                         },
                         [r](int v) { r->delivered = v == 7; });
                   }),
                   &run);
  g_application_set_default(app);
  g_application_run(app, 0, nullptr);
  EXPECT_TRUE(run.delivered);
  g_application_set_default(nullptr);
  g_object_unref(app);
}

// What a loop thread's work saw: the thread each step ran on.
struct LoopTrace {
  std::mutex mutex;
  std::vector<std::thread::id> steps;
  std::thread::id result_on;
  std::atomic<bool> done{false};
  void note() {
    std::lock_guard lock(mutex);
    steps.push_back(std::this_thread::get_id());
  }
};

ov::Task sleeps_then_asks_off_loop(LoopTrace* trace, std::shared_ptr<ov::Liveness> alive) {
  trace->note();
  for (int i = 0; i < 3; ++i) {
    co_await ov::sleep_ms(20);
    trace->note();
  }
  ov::run_off_loop<int>(
      alive->watch(), [] { return 1; },
      [trace, alive](int) {
        trace->result_on = std::this_thread::get_id();
        trace->done = true;
      });
}

// The default loop is never run here: everything a loop thread's task does (its start, its sleeps, the result
// of work it sends off) runs on that thread alone.
TEST(LoopThread, TasksTimersAndResultsStayOnTheThreadWhileTheDefaultLoopStandsStill) {
  LoopTrace trace;
  std::thread::id loop_id;
  bool posted_inline = true;
  {
    ov::LoopThread loop("test-loop");
    auto alive = std::make_shared<ov::Liveness>();
    ov::post_to_context(loop.context(), [&, alive] {
      loop_id = std::this_thread::get_id();
      bool ran = false;
      // A post to the thread's own context runs after the poster, never inside it.
      ov::post_to_context(loop.context(), [&ran] { ran = true; });
      posted_inline = ran;
      ov::spawn(sleeps_then_asks_off_loop(&trace, alive));
    });
    ASSERT_TRUE(ovtest::poll_until([&] { return trace.done.load(); }, 60));
    EXPECT_FALSE(loop.is_this_thread());
  }
  EXPECT_FALSE(posted_inline);
  EXPECT_NE(loop_id, std::this_thread::get_id());
  std::lock_guard lock(trace.mutex);
  ASSERT_EQ(trace.steps.size(), 4U);
  for (const auto& id : trace.steps) EXPECT_EQ(id, loop_id);
  EXPECT_EQ(trace.result_on, loop_id);
}

}  // namespace
