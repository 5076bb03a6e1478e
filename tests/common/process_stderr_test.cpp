#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RunCaptureStderr, KeptApartBoundedAndOutputUntouched) {
  ov::RunOptions op;
  op.capture_stderr = true;
  auto r = ov::run_capture({"sh", "-c", "echo salida; echo queja >&2; echo mas; exit 4"}, op);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "salida\nmas\n");
  EXPECT_EQ(r->err, "queja\n");
  EXPECT_EQ(r->exit_code, 4);

  // Far more than a pipe holds on both outputs at once: neither blocks the other.
  op.max_stderr = 10;
  r = ov::run_capture({"sh", "-c", "i=0; while [ $i -lt 20000 ]; do echo eeeeeeee >&2; echo o; i=$((i+1)); done"}, op);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 40000U);
  EXPECT_EQ(r->err, "eeeeeeee\ne");

  // Without the option standard error is not captured.
  r = ov::run_capture({"sh", "-c", "echo queja >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->err, "");
}

TEST(RunCaptureStderr, LimitAndCancelReachWhatTheProgramStarted) {
  // The script's own child holds the pipes open; the group is killed, so nothing waits for it.
  const auto antes = std::chrono::steady_clock::now();
  auto r = ov::run_capture({"sh", "-c", "sleep 5; echo tarde"}, {std::chrono::milliseconds(200)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 2s);

  // Outputs closed but still running: the limit holds for its end too.
  r = ov::run_capture({"sh", "-c", "exec >&- 2>&-; sleep 5"}, {std::chrono::milliseconds(200)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);

  std::atomic<bool> parar{false};
  ov::RunOptions op;
  op.timeout = 10s;
  op.cancel = &parar;
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    parar = true;
  });
  const auto antes2 = std::chrono::steady_clock::now();
  r = ov::run_capture({"sleep", "5"}, op);
  t.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - antes2, 2s);
}

}  // namespace
