#include "common/off_loop.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
