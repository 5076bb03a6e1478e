// Once GTK sets the user's locale, a Spanish or Portuguese decimal comma must change no number that our files
// hold: every reader and writer of decimals is run here under those locales.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "common/decimal.hpp"
#include "common/player_files.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/queue_durations.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/path_helpers.hpp"
#include "ovpautaje/settings.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// The parameter is the locale name given to setlocale, so each test body runs once per locale.
class LocaleNumbersTest : public ovtest::TempHomeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // A failed assertion in SetUp keeps the test body from running, so a missing locale shows up
    // as a failure instead of a pass under the old locale.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
        << GetParam() << " is not installed: scripts/install-deps generates it";
  }
  void TearDown() override {
    // The locale belongs to the whole process; without this reset, later tests in the same program
    // would run with a decimal comma.
    std::setlocale(LC_ALL, "C");
    TempHomeTest::TearDown();
  }
};

TEST_P(LocaleNumbersTest, DecimalsReadAndWriteWithAPoint) {
  // Under a locale with a decimal point the checks below would prove nothing, because
  // locale-dependent code would pass them too.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",") << "the locale must use a decimal comma";

  // A reader that followed the locale would stop at the point and give 20, and a writer would give
  // "20,5".
  EXPECT_EQ(ov::decimal_from_text("20.5"), 20.5);
  EXPECT_EQ(ov::decimal_to_text(20.5), "20.5");
  EXPECT_EQ(ov::parse_decimal("2.5"), 2.5);
  // The fraction belongs to the seconds: 1:20.5 is 60 + 20.5 = 80.5, and 1:00:00.25 is 3600 +
  // 0.25.
  EXPECT_DOUBLE_EQ(ov::player_files::parse_duration_str("1:20.5"), 80.5);
  EXPECT_DOUBLE_EQ(ov::player_files::parse_duration_str("1:00:00.25"), 3600.25);

  // Each line parser is checked in its own right, with durations as plain seconds, as an -endpos
  // argument and as minutes and seconds.
  EXPECT_DOUBLE_EQ(ov::parse_commercial_line("/m/a.mp3\t12.5")->duration, 12.5);
  EXPECT_DOUBLE_EQ(ov::parse_commercial_line("mplayer -endpos 7.5 http://r.example/s")->duration, 7.5);
  EXPECT_DOUBLE_EQ(ov::parse_queue_line("/m/a.mp3\t01:20.5")->duration, 80.5);
  EXPECT_DOUBLE_EQ(ov::parse_playlist_line("/m/a.mp3\t2.5")->duration, 2.5);
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line("/m/a.mp3\t00:20.5"), 20.5);

  // The settings file round trip and the volume files.
  fs::create_directories(data() / "tmp");
  ov::OndivoConfig config;
  // 2.5 and 0.75 are exact in binary, so the values read back can be compared with EXPECT_EQ.
  config.crossfade = 2.5;
  config.silence = 0.75;
  ASSERT_TRUE(ov::write_ondivo_config(config));
  const std::string text = read_file(data() / "tmp" / "ovtv.config");
  // The line feeds on both sides require the number to fill its line, so "12.5", "2.50" or "2,5"
  // would not match.
  EXPECT_NE(text.find("\n2.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0.75\n"), std::string::npos) << text;
  const auto back = ov::read_ondivo_config();
  EXPECT_EQ(back.crossfade, 2.5);
  EXPECT_EQ(back.silence, 0.75);
  write_file(data() / "tmp" / "upvol", "87.5\n");
  EXPECT_EQ(ov::read_f64_from_file(data() / "tmp" / "upvol"), 87.5);
}

// The suffix is cut to "es_ES" or "pt_BR", because test names may not hold the dash and point of
// "UTF-8".
INSTANTIATE_TEST_SUITE_P(CommaLocales, LocaleNumbersTest, ::testing::Values("es_ES.UTF-8", "pt_BR.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

}  // namespace
