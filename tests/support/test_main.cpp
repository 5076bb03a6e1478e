#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/log.hpp"

int main(int argc, char** argv) {
  // Put in the environment while this is the process's only thread: adding a name moves the
  // environment and frees the old one under any thread reading it (a sound server's or a font
  // thread's getenv), which crashed a test now and then. Every window test runs GTK on these.
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(nullptr, nullptr);
  ov::init_logging();
  return RUN_ALL_TESTS();
}
