#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/log.hpp"

int main(int argc, char** argv) {
  // Put in the environment while this is the process's only thread: adding a name moves the
  // environment and frees the old one under any thread reading it (a sound server's or a font
  // thread's getenv), which crashed a test now and then. Every window test runs GTK on these.
  ::setenv("GDK_BACKEND", "x11", 1);
  // ctest plays the audio tests on the rig's second sound server and display (scripts/test-rig) while the window
  // tests use the first, so that the two run side by side without hearing each other. Without that second rig
  // they would share one sink with a window test that plays: refused rather than heard mixed.
  // ctest names the second rig for the audio tests (OV_TEST_RIG_AUDIO); OV_TEST_RIG, when set, outweighs it, so the
  // audio tests alone can take a rig each (scripts/on-both-rigs --ctest). Set here for the tests that look.
  const char* rig = std::getenv("OV_TEST_RIG");
  if (const char* audio = std::getenv("OV_TEST_RIG_AUDIO"); rig == nullptr && audio != nullptr) {
    ::setenv("OV_TEST_RIG", audio, 1);
    rig = std::getenv("OV_TEST_RIG");
  }
  if (rig != nullptr && std::string_view(rig) == "2") {
    const char* pulse = std::getenv("OV_RIG2_PULSE_SERVER");
    const char* display = std::getenv("OV_RIG2_DISPLAY");
    if (pulse == nullptr || display == nullptr) {
      std::fprintf(stderr, "no second test rig: run the tests through scripts/test-rig\n");
      return 1;
    }
    ::setenv("PULSE_SERVER", pulse, 1);
    ::setenv("DISPLAY", display, 1);
  }
  ::setenv("GSK_RENDERER", "cairo", 1);
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(nullptr, nullptr);
  ov::init_logging();
  return RUN_ALL_TESTS();
}
