// What the player and the scheduler both read: a queue line's duration and a played break's key.

#include "common/player_files.hpp"

#include <gtest/gtest.h>

namespace {

using ov::player_files::queue_line_seconds;

TEST(PlayerFiles, ReadsTheQueueLineDurationForms) {
  EXPECT_EQ(queue_line_seconds("/m/a.mp3\t03:45.000"), 225);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3\t03:45"), 225);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3\t01:00:02"), 3602);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3  62:05.000"), 3725);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3\t245"), 0);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3\t03:4x"), 180);
  EXPECT_EQ(queue_line_seconds("/m/a.mp3"), 0);
  EXPECT_EQ(ov::player_files::queue_duration(3725), "62:05.000");
  EXPECT_EQ(ov::player_files::queue_duration(0), "00:00.000");
}

TEST(PlayerFiles, APlayedBreakKeyIsTheDateAndTheMinute) {
  EXPECT_EQ(ov::player_files::played_break_key(ov::make_civil(2025, 3, 14, 9, 5, 59)), "20250314 09:05");
}

}  // namespace
