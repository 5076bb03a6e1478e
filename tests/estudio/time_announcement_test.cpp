// Which recorded time files announce a given local time.
#include "estudio/automation/time_announcement.hpp"

#include <gtest/gtest.h>

#include "common/civil_clock.hpp"
#include "support/temp_home.hpp"

namespace {

class TimeFilesTest : public ovtest::TempHomeTest {};

TEST_F(TimeFilesTest, HourAndMinuteFilesOrTheFullHourFile) {
  const auto dir = home() / "Time";
  for (const char* f :
       {"HRS14.mp3", "MIN07.mp3", "HRS14_O.mp3", "HRS00.mp3", "MIN30.mp3", "HRS15_0.mp3", "MIN09.mp3"}) {
    write_file(dir / f, "x");
  }
  struct Case {
    int h, m;
    std::vector<std::string> names;
    const char* label;
  } const cases[] = {
      {14, 0, {"HRS14_O.mp3"}, "🕐 14:00"},
      {14, 7, {"HRS14.mp3", "MIN07.mp3"}, "🕐 14:07"},
      {0, 30, {"HRS00.mp3", "MIN30.mp3"}, "🕐 00:30"},
      {15, 0, {}, "🕐 15:00"},             // HRS15_0 (digit zero) is not the full-hour file
      {16, 9, {"MIN09.mp3"}, "🕐 16:09"},  // a missing hour file keeps the minute file
  };
  for (const auto& c : cases) {
    ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 13, c.h, c.m));
    std::vector<std::string> got;
    for (const auto& p : ov::hora_audio_paths(dir)) got.push_back(p.filename().string());
    EXPECT_EQ(got, c.names) << c.h << ":" << c.m;
    EXPECT_EQ(ov::hora_label(), c.label);
  }
}

}  // namespace
