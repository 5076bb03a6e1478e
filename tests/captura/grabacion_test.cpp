// The recorder's display-free pieces: meter readings, the pactl reader, take names, clock text, sizes.

#include "captura/grabacion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "common/civil_clock.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::captura::apply_level_reading;
using ov::captura::PulseSource;
using ov::captura::RecState;

// Every case fits one linear scale: (dB + 50) / 47, held to 0..1. So -50 dB and below read 0, -3
// dB and above read 1, and -26.5 gives 23.5 / 47 = 0.5. NaN must end as 0, since it would
// otherwise slip through ordinary comparisons.
TEST(LevelReading, MapsDecibelsToTheMeters) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> rms;
    double left, right;
  };
  const Case cases[] = {
      {{-6.0, -60.0}, 44.0 / 47.0, 0.0}, {{-26.5}, 0.5, 0.5},  // one channel feeds both meters
      {{-55.0, -3.0}, 0.0, 1.0},         {{nan, 6.0}, 0.0, 1.0}, {{-50.0, -61.0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // A new state for each case, so a value left by the previous one cannot pass for this result.
    RecState state;
    apply_level_reading(state, c.rms.data(), c.rms.size());
    EXPECT_NEAR(state.left, c.left, 1e-9) << c.rms[0];
    EXPECT_NEAR(state.right, c.right, 1e-9) << c.rms[0];
  }
}

TEST(LevelReading, EmptyListOrHeldLockKeepsTheLastValues) {
  RecState state;
  state.left = 0.3;
  state.right = 0.4;
  // With a count of 0 the null pointer must not be read.
  apply_level_reading(state, nullptr, 0);
  EXPECT_EQ(state.left, 0.3);
  const double loud[] = {-3.0, -3.0};
  {
    std::lock_guard held(state.mutex);
    apply_level_reading(state, loud, 2);  // never waits for the meter tick
  }
  // Still the 0.4 set above: the reading made under the lock was dropped, not queued, or -3 dB
  // would show as 1.0.
  EXPECT_EQ(state.right, 0.4);
  apply_level_reading(state, loud, 2);
  EXPECT_EQ(state.right, 1.0);
}

TEST(PulseSources, ReadsNameAndDescriptionPairs) {
  const std::string text =
      "Description: orphan before any name\r\n"
      "Source #0\r\n"
      "\tState: SUSPENDED\r\n"
      "\tName: ov_main.monitor\r\n"
      "\tDescription: Monitor of ov_main\r\n"
      "\tDriver: module-null-sink.c\r\n"
      "\r\n"
      "Source #1\n"
      "\tName: Name: alsa_input.usb\n"
      "\tDescription:   Micrófono USB  \n"
      "\tProperties:\n"
      "\t\tdevice.description = \"x\"\n"
      "Source #2\n"
      "\tName: no_description_yet\n";
  // Only a name followed by its description makes an entry, so the orphan description and the last
  // source drop out. Carriage returns, outer spaces and the doubled "Name: " prefix are stripped,
  // and the device.description property does not replace the real description.
  const std::vector<PulseSource> want{{"ov_main.monitor", "Monitor of ov_main"}, {"alsa_input.usb", "Micrófono USB"}};
  EXPECT_EQ(ov::captura::parse_pulse_sources(text), want);
  EXPECT_TRUE(ov::captura::parse_pulse_sources("").empty());
  // Bytes that are not UTF-8 never reach a label.
  const auto bad = ov::captura::parse_pulse_sources("Name: a\nDescription: x\xff y\n");
  ASSERT_EQ(bad.size(), 1u);
  // The single byte 0xFF becomes U+FFFD, three bytes in UTF-8; the text around it stays.
  EXPECT_EQ(bad[0].description, "x\xEF\xBF\xBD y");
}

class RecordingPath : public ovtest::TempHomeTest {};

TEST_F(RecordingPath, NamesTheTakeByTheMinuteAndNeverReusesAName) {
  const auto t = ov::make_civil(2024, 3, 5, 9, 7, 42);
  const fs::path first = ov::captura::recording_path(home(), t);
  EXPECT_EQ(first, home() / "Ondivo-rec-2024-03-05-09-07.mp3");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call looks for a free name. Suffixes start at -2.
  std::ofstream(first) << "x";
  EXPECT_EQ(ov::captura::recording_path(home(), t), home() / "Ondivo-rec-2024-03-05-09-07-2.mp3");
  std::ofstream(home() / "Ondivo-rec-2024-03-05-09-07-2.mp3") << "x";
  EXPECT_EQ(ov::captura::recording_path(home(), t), home() / "Ondivo-rec-2024-03-05-09-07-3.mp3");
  EXPECT_EQ(ov::captura::recording_path(home(), ov::make_civil(2024, 12, 31, 23, 59)),
            home() / "Ondivo-rec-2024-12-31-23-59.mp3");
}

TEST(RecorderWindowRules, ClockTextAndSizeRule) {
  EXPECT_EQ(ov::captura::formato_reloj(0), "00:00:00");
  EXPECT_EQ(ov::captura::formato_reloj(3660), "01:01:00");
  EXPECT_EQ(ov::captura::formato_reloj(100 * 3600 + 59), "100:00:59");
  struct Case {
    int w, h, ancho, alto;
  };
  // The cases fit width w - 20 held to 400..720 and height h - 90 held to 180..250: 700x300 gives
  // 680x210. The minimum wins even over the screen, so 300x200 still gives 400x180.
  for (const Case& c : {Case{1920, 1080, 720, 250}, Case{800, 240, 720, 180}, Case{1366, 768, 720, 250},
                        Case{300, 200, 400, 180}, Case{700, 300, 680, 210}}) {
    const auto t = ov::captura::tamanio_captura(c.w, c.h);
    EXPECT_EQ(t.ancho, c.ancho) << c.w << "x" << c.h;
    EXPECT_EQ(t.alto, c.alto) << c.w << "x" << c.h;
  }
}

}  // namespace
