// GStreamer's options taken out of a program's arguments, and the start helper in a process where GStreamer is
// already initialised (the tests' main does it).

#include "common/gst_start.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// A command line and the two it splits into; both halves begin with the program name, so each is
// an argument list of its own.
struct CasoArgumentos {
  const char* nombre;
  Args entrada;
  Args gst;
  Args resto;
};

TEST(SplitGstArguments, TakesGStreamerOptionsAndTheirValuesOnly) {
  // Whether the next argument goes along depends on the option: --gst-debug-level takes the 3
  // after it, while --gst-disable-registry-update has no value and leaves the 3 in the rest.
  const CasoArgumentos casos[] = {
      {"nothing", {"ov-captura"}, {"ov-captura"}, {"ov-captura"}},
      {"value after =", {"p", "--gst-debug=3", "--verbose"}, {"p", "--gst-debug=3"}, {"p", "--verbose"}},
      {"value apart", {"p", "--gst-debug-level", "3", "x"}, {"p", "--gst-debug-level", "3"}, {"p", "x"}},
      {"flag", {"p", "--gst-disable-registry-update", "3"}, {"p", "--gst-disable-registry-update"}, {"p", "3"}},
      {"value missing at the end", {"p", "--gst-plugin-path"}, {"p", "--gst-plugin-path"}, {"p"}},
      {"after --", {"p", "--", "--gst-debug=3"}, {"p"}, {"p", "--", "--gst-debug=3"}},
      {"not ours", {"p", "-gst-debug", "--gstx"}, {"p"}, {"p", "-gst-debug", "--gstx"}},
  };
  for (const CasoArgumentos& c : casos) {
    // Points into the strings of c.entrada, which outlive the call; no null pointer ends the
    // array, so only the count bounds it.
    std::vector<const char*> argv;
    for (const std::string& a : c.entrada) argv.push_back(a.c_str());
    const ov::SplitArguments s = ov::split_gst_arguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(s.gst, c.gst) << c.nombre;
    EXPECT_EQ(s.rest, c.resto) << c.nombre;
  }
}

TEST(GstreamerStart, AlreadyInitialisedIsReadyAtOnce) {
  ov::start_gstreamer_off_loop();
  EXPECT_TRUE(ov::gstreamer_ready());
  EXPECT_FALSE(ov::gstreamer_failed());
  bool llamado = false;
  auto vida = std::make_shared<int>(0);
  ov::when_gstreamer_ready(vida, [&](const ov::Status& listo) {
    llamado = true;
    EXPECT_TRUE(listo.ok());
  });
  // No main loop was turned since the call, so the callback must have run inside
  // when_gstreamer_ready itself.
  EXPECT_TRUE(llamado);
}

}  // namespace
