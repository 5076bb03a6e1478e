/*
 * Exercises coroutine tasks on the GLib main loop: how they start, sleep, get cancelled and pass
 * on exceptions. Tasks report by writing through pointers to the test's locals, so a test has to
 * run the loop until they are done before those locals go away.
 */
#include "common/task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace {

ov::Task step_sequence(std::vector<std::string>* trace, bool* done) {
  trace->push_back("start");
  co_await ov::sleep_ms(30);
  trace->push_back("after 30");
  co_await ov::sleep_ms(10);
  trace->push_back("after 10");
  *done = true;
}

TEST(Task, SpawnStartsFromTheLoopAndSleepsResume) {
  std::vector<std::string> trace;
  bool done = false;
  ov::spawn(step_sequence(&trace, &done));
  EXPECT_TRUE(trace.empty()) << "a spawned task starts from an idle source, not inline";
  ASSERT_TRUE(ovtest::run_until([&] { return done; }, 60));
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "after 30", "after 10"}));
}

// A window that redraws without pause (a loaded machine, a meter always moving) keeps the loop busy with
// work above idle priority; a spawned task (the next item's start) must still begin.
TEST(Task, ASpawnedTaskStartsWhileTheLoopRedrawsWithoutPause) {
  // GLib dispatches only the most urgent ready priority in each pass, and lower numbers are more
  // urgent. This source stands at 100 + 20 = 120 and is always ready, so a source at the default
  // idle priority of 200 would not get its turn.
  GSource* redraw = g_idle_source_new();
  g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);  // GDK's redraw priority
  g_source_set_callback(
      redraw,
      [](gpointer) -> gboolean {
        g_usleep(2000);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  g_source_attach(redraw, nullptr);
  std::vector<std::string> trace;
  bool done = false;
  ov::spawn(step_sequence(&trace, &done));
  // Kept in a variable rather than asserted, so the endless source is removed even on failure and
  // does not keep later tests' loop busy.
  const bool ran = ovtest::run_until([&] { return done; });
  g_source_destroy(redraw);
  g_source_unref(redraw);
  EXPECT_TRUE(ran) << "the task waited behind the redraws";
}

// The name is taken by value, so it lives in the coroutine's frame; a reference to the caller's
// temporary would dangle after the sleep.
ov::Task interleaved(std::string name, unsigned ms, std::vector<std::string>* trace, int* left) {
  co_await ov::sleep_ms(ms);
  trace->push_back(name);
  --*left;
}

TEST(Task, SleepingTasksDoNotBlockEachOther) {
  std::vector<std::string> trace;
  int left = 2;
  ov::spawn(interleaved("slow", 80, &trace, &left));
  ov::spawn(interleaved("fast", 10, &trace, &left));
  ASSERT_TRUE(ovtest::run_until([&] { return left == 0; }, 60));
  // The slow task is spawned first, so a sleep that blocked the loop would give the opposite
  // order.
  EXPECT_EQ(trace, (std::vector<std::string>{"fast", "slow"}));
}

ov::Task cancellable(ov::CancelToken token, int* steps, bool* done) {
  for (int i = 0; i < 100; ++i) {
    // Cancelling does not cut a sleep short: the task notices at the top of its next pass, up to
    // about 5 ms later. Cancelled at 40 ms it makes around 8 steps, while all 100 would take at
    // least 500 ms.
    if (token.cancelled()) break;
    ++*steps;
    co_await ov::sleep_ms(5);
  }
  *done = true;
}

TEST(Task, CancellationIsSeenAtTheNextPollingPoint) {
  ov::CancelToken token;
  int steps = 0;
  bool done = false;
  ov::spawn(cancellable(token, &steps, &done));
  bool cancel_fired = false;
  struct Ctx {
    ov::CancelToken* token;
    bool* fired;
  } ctx{&token, &cancel_fired};
  g_timeout_add(
      40,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        c->token->cancel();
        *c->fired = true;
        return G_SOURCE_REMOVE;
      },
      &ctx);
  ASSERT_TRUE(ovtest::run_until([&] { return done; }, 60));
  EXPECT_TRUE(cancel_fired);
  EXPECT_GT(steps, 0);
  EXPECT_LT(steps, 100);
}

ov::Task throws_after_sleep() {
  co_await ov::sleep_ms(5);
  throw std::runtime_error("boom");
}

ov::Task survives(bool* done) {
  co_await ov::sleep_ms(30);
  *done = true;
}

TEST(Task, EscapingExceptionIsLoggedNotFatal) {
  bool done = false;
  // This task throws after 5 ms and the other ends after 30 ms, so the second has to resume after
  // the exception.
  ov::spawn(throws_after_sleep());
  ov::spawn(survives(&done));
  EXPECT_TRUE(ovtest::run_until([&] { return done; }, 60)) << "the loop and other tasks go on after a task threw";
}

ov::Task inner_fails() {
  co_await ov::sleep_ms(1);
  throw std::runtime_error("inner");
}

ov::Task outer_catches(std::string* caught, bool* done) {
  try {
    // The exception leaves the inner task after its own suspension and comes out of this co_await,
    // so an ordinary catch handles it.
    co_await inner_fails();
  } catch (const std::exception& e) {
    *caught = e.what();
  }
  *done = true;
}

TEST(Task, AwaitedTaskRethrowsInTheAwaitingOne) {
  std::string caught;
  bool done = false;
  ov::spawn(outer_catches(&caught, &done));
  ASSERT_TRUE(ovtest::run_until([&] { return done; }, 60));
  EXPECT_EQ(caught, "inner");
}

}  // namespace
