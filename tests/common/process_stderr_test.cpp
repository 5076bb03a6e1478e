#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
  // What the script's own child would do once its wait is over never happens: the child holds the pipes open and the
  // group is killed, so nothing waits for it.
  char carpeta[] = "/tmp/ov-tarde-XXXXXX";
  ASSERT_NE(::mkdtemp(carpeta), nullptr);
  const std::filesystem::path siguio = std::filesystem::path(carpeta) / "siguio";
  const std::string hijo = "(sleep 5; : > '" + siguio.string() + "')";
  auto r = ov::run_capture({"sh", "-c", hijo + "; echo tarde"}, {std::chrono::milliseconds(200)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(std::filesystem::exists(siguio)) << "the limit waited for the script's child";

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
  r = ov::run_capture({"sh", "-c", hijo}, op);
  t.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(std::filesystem::exists(siguio)) << "the cancel waited for the program's end";
  std::filesystem::remove_all(carpeta);
}

}  // namespace
