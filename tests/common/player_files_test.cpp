// What the player and the scheduler both read and write: a queue line's duration and a played break's key.

#include "common/player_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using ov::player_files::format_queue_duration;
using ov::player_files::parse_duration_str;
using ov::player_files::queue_duration;
using ov::player_files::queue_line_path;
using ov::player_files::queue_line_seconds;

// One reading for both programs: the scheduler fills the queue to the end the player will play it to, so a field
// the player reads one way must not read another way in the scheduler (blanks inside a field, a sign).
TEST(PlayerFiles, EveryReaderOfTheQueueReadsADurationAlike) {
  struct Case {
    std::string text;
    double seconds;
  };
  const Case cases[] = {
      {"1:02:03", 3723}, {"  3:20  ", 200}, {"3:20.5", 200.5}, {"200", 0},         {"1:2:3:4", 0},
      {"x:30", 30},      {"3 : 20", 0},     {"03: 45", 180},   {"03:45.000", 225}, {"62:05.000", 3725},
      {"", 0},           {"1e1:0", 600},    {"+1:00", 60},     {"-1:30", -30},     {"inf:1", 1},
      {"nan:nan", 0},    {"1e308:0", 0},    {"03:4x", 180},    {"01:00:02", 3602},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(parse_duration_str(c.text), c.seconds) << c.text;
    EXPECT_DOUBLE_EQ(queue_line_seconds("/m/a.mp3\t" + c.text), c.seconds) << c.text;
    // The legacy form is cut at its last two spaces.
    if (c.text.find("  ") == std::string::npos) {
      EXPECT_DOUBLE_EQ(queue_line_seconds("/m/a  b.mp3  " + c.text), c.seconds) << c.text;
    }
  }
  EXPECT_EQ(queue_line_seconds("/m/a.mp3"), 0);
}

// The path the scheduler looks at (to find the folder of a queued pick) is the file the player will play: a legacy
// line is cut at its last two spaces, so a path holding two spaces keeps them.
TEST(PlayerFiles, AQueueLinesPathIsReadAsThePlayerReadsIt) {
  struct Case {
    std::string line;
    std::string path;
  };
  const Case cases[] = {
      {"/m/a.mp3\t03:45.000", "/m/a.mp3"},
      {"/m/a  b.mp3  03:45", "/m/a  b.mp3"},
      {"/m/a b.mp3\t03:45\r", "/m/a b.mp3"},
      {" /m/a.mp3 \t03:45", "/m/a.mp3"},
      {"/m/a  b.mp3\t03:45", "/m/a  b.mp3"},
      {"/m/a.mp3", ""},
      {"  03:45", ""},
      {"Hora\t00:00", "Hora"},
  };
  for (const auto& c : cases) EXPECT_EQ(queue_line_path(c.line), c.path) << c.line;
}

// Each writer's form, and that it reads back as the whole seconds it was written from.
TEST(PlayerFiles, EachWritersDurationReadsBackAsItsSeconds) {
  struct Case {
    double seconds;
    std::string player;     // the player's own lines
    std::string scheduler;  // the scheduler's and the finder's
  };
  const Case cases[] = {
      {0, "00:00", "00:00.000"},          {1, "00:01", "00:01.000"},
      {59.9, "00:59", "00:59.000"},       {225.7, "03:45", "03:45.000"},
      {3599.99, "59:59", "59:59.000"},    {3600, "01:00:00", "60:00.000"},
      {3602, "01:00:02", "60:02.000"},    {3725, "01:02:05", "62:05.000"},
      {86399, "23:59:59", "1439:59.000"}, {360000, "100:00:00", "6000:00.000"},
  };
  for (const auto& c : cases) {
    const auto whole = static_cast<std::uint64_t>(c.seconds);
    EXPECT_EQ(format_queue_duration(c.seconds), c.player) << c.seconds;
    EXPECT_EQ(queue_duration(whole), c.scheduler) << c.seconds;
    EXPECT_DOUBLE_EQ(parse_duration_str(c.player), static_cast<double>(whole)) << c.player;
    EXPECT_DOUBLE_EQ(parse_duration_str(c.scheduler), static_cast<double>(whole)) << c.scheduler;
  }
}

TEST(PlayerFiles, APlayedBreakKeyIsTheDateAndTheMinute) {
  EXPECT_EQ(ov::player_files::played_break_key(ov::make_civil(2025, 3, 14, 9, 5, 59)), "20250314 09:05");
}

}  // namespace
