// The rules of the audio engine that need no sound: crossfade steps and ramps, the hard-switch rule,
// time-announcement markers, removing a started line from the queue file, and level readings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/shared_file.hpp"
#include "estudio/core/audio_pipeline.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/core/queue_lines.hpp"
#include "support/temp_home.hpp"

namespace {

// The count is twenty times the seconds: 1.55 s gives 31, and 0.07 s gives 1.4, which counts as 1.
// Zero, negative and NaN lengths still give one step, so a fade can complete. Lengths too large
// for 32 bits, infinity included, stop at 4294967295 instead of wrapping round to a short fade.
TEST(CrossfadeStepsTest, TwentyStepsASecondAtLeastOneNeverOverflowing) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::uint32_t> cases[] = {
      {3.0, 60}, {0.0, 1}, {0.04, 1},           {0.07, 1},          {1.55, 31},
      {-1.0, 1}, {NAN, 1}, {1e12, 4294967295u}, {inf, 4294967295u},
  };
  for (const auto& [secs, steps] : cases) EXPECT_EQ(ov::crossfade_steps(secs), steps) << secs;
}

// Both ramps are linear over the same steps, so at 30 of 60 each stands at half of 0.8, and their
// sum remains 0.8 from the first step to the last.
TEST(CrossfadeStepsTest, RampsMeetHalfWayAndStayWithinTarget) {
  const double target = 0.8;
  EXPECT_DOUBLE_EQ(ov::crossfade_out_volume(30, 60, target), 0.4);
  EXPECT_DOUBLE_EQ(ov::crossfade_in_volume(30, 60, target), 0.4);
  for (std::uint32_t n = 0; n <= 61; ++n) {
    const double out = ov::crossfade_out_volume(n, 60, target);
    const double in = ov::crossfade_in_volume(n, 60, target);
    EXPECT_GE(out, 0.0) << n;
    EXPECT_LE(in, target) << n;
    // Step 61 lies past the end of the ramp. There only the bounds are required: the outgoing
    // volume must not turn negative and the incoming one must not exceed the target.
    if (n <= 60) {
      EXPECT_NEAR(out + in, target, 1e-12) << n;
    }
  }
  EXPECT_DOUBLE_EQ(ov::crossfade_in_volume(1, 1, target), target) << "length 0: one step completes it";
}

// A track must hold two crossfades to fade out: with 3 s, a 6.0 s track fades and a 5.9 s one
// plays to its end. A crossfade of 0 would let everything through, so a minimum length applies as
// well: 1.0 s plays to its end and 2.0 s fades. An unknown or NaN duration also plays to its end.
TEST(TrackExitTest, LongTracksCrossfadeOutShortOnesPlayToTheirEnd) {
  using ov::TrackExit;
  struct Case {
    std::optional<double> duration;
    double crossfade;
    TrackExit exit;
  };
  const Case cases[] = {
      {10.0, 3.0, TrackExit::CrossfadeOut},      {6.0, 3.0, TrackExit::CrossfadeOut},
      {180.0, 3.0, TrackExit::CrossfadeOut},     {4.5, 3.0, TrackExit::PlayToEnd},
      {3.5, 3.0, TrackExit::PlayToEnd},          {5.9, 3.0, TrackExit::PlayToEnd},
      {std::nullopt, 3.0, TrackExit::PlayToEnd}, {0.6, 0.0, TrackExit::PlayToEnd},
      {1.0, 0.0, TrackExit::PlayToEnd},          {2.0, 0.0, TrackExit::CrossfadeOut},
      {NAN, 3.0, TrackExit::PlayToEnd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::track_exit_rule(c.duration, c.crossfade), c.exit)
        << (c.duration ? std::to_string(*c.duration) : "unknown") << " / " << c.crossfade;
  }
}

TEST(TrackExitTest, NearEndAdvanceFollowsTheRule) {
  // The clock is filled by position: where the track stands, its duration, the seconds since it
  // started, whether the stream ended and whether it failed. Swapping the first and third values
  // would still compile and would change what the cases mean.
  struct Case {
    const char* what;
    ov::DeckClock clock;
    double crossfade;
    bool advance;
  };
  // With a 3 s crossfade, 5 s left is enough to ask and 5.1 s is not, so the lead is 2 s on top of
  // the fade. The time since the start can hold the request back: at 7.5 of 10 s only 2.5 s are
  // left, but a start 0.2 s ago means the position cannot be believed yet. An ended stream or an
  // error asks whatever the times say.
  const Case cases[] = {
      {"180 s song at 177 s", {177.0, 180.0, 177, false, false}, 3.0, true},
      // Asked for its crossfade's lead ahead, so the next one prerolls before the fade is due.
      {"180 s song at 175 s", {175.0, 180.0, 175, false, false}, 3.0, true},
      {"180 s song at 174.9 s", {174.9, 180.0, 174.9, false, false}, 3.0, false},
      // A short song is not asked for while its own 3 s fade-in may still be heard.
      {"7 s song 2 s after its start", {2.0, 7.0, 2.0, false, false}, 3.0, false},
      {"7 s song 3.1 s after its start", {3.1, 7.0, 3.1, false, false}, 3.0, true},
      {"10 s song at 7.1 s", {7.1, 10.0, 7, false, false}, 3.0, true},
      {"4.5 s jingle 2 s before its end plays on", {2.5, 4.5, 2.5, false, false}, 3.0, false},
      // What follows is asked for well before its end, held prerolled, and set playing as it ends.
      {"4.5 s jingle: the next is asked for 1.5 s before its end", {3.0, 4.5, 3.0, false, false}, 3.0, true},
      {"1 s jingle: the next is asked for as it plays", {0.1, 1.0, 0.1, false, false}, 3.0, true},
      {"a jingle not yet playing asks for nothing", {0.0, 1.0, 0.0, false, false}, 3.0, false},
      {"3.5 s jingle at its end of stream", {3.5, 3.5, 3.5, true, false}, 3.0, true},
      {"error on air", {1.0, 10.0, 1, false, true}, 3.0, true},
      {"fresh start, stale position", {7.5, 10.0, 0.2, false, false}, 3.0, false},
      {"crossfade 0: 0.1 s left", {9.9, 10.0, 9.9, false, false}, 0.0, true},
      {"crossfade 0: 2.2 s left", {7.8, 10.0, 7.8, false, false}, 0.0, false},
      {"unknown duration", {5.0, std::nullopt, 5, false, false}, 3.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::should_advance(c.clock, c.crossfade), c.advance) << c.what;
}

// The whole stem has to match, so "horas" and "la hora" are ordinary tracks. The extension may be
// anything or absent, and a folder called hora does not make the files inside it markers.
TEST(HoraMarkerTest, StemHoraInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"Hora", true},          {"/m/HORA.mp3", true},     {"/m/hora.wav", true}, {"/m/Hora", true},
      {"/m/horas.mp3", false}, {"/m/la hora.mp3", false}, {"", false},           {"/m/hora/tema.mp3", false},
  };
  for (const auto& [path, marker] : cases) EXPECT_EQ(ov::is_hora_marker(path), marker) << path;
}

class RemoveQueueLineTest : public ovtest::TempHomeTest {};

// A started entry's line leaves the file the way the player takes it out: by path and occurrence.
ov::Status remove_entry(const std::filesystem::path& file, std::string path, std::size_t occurrence = 0) {
  // The occurrence counts from 0 among the lines that name the same path, so the default takes the
  // first of them.
  ov::QueueFileEdit edit;
  edit.remove.push_back({std::move(path), occurrence});
  return ov::edit_queue_file(file, edit);
}

TEST_F(RemoveQueueLineTest, RemovesTheNthAcceptedLineOnly) {
  // The text mixes what the reader must cope with: LF and CRLF endings, blank and rejected lines,
  // two spaces in place of the tab, and a last line without a newline.
  const std::string file =
      "/m/a.mp3\t03:00\n\nnot a queue line\n/m/b.mp3\t03:00\r\n   \n/m/c.mp3  03:00\n/m/d.mp3\t01:00";
  struct Case {
    std::string entry;
    std::string expected;
  };
  // Taking out b also drops the empty line and "not a queue line" above it, up to a's line, and
  // its own CRLF. Taking out a leaves those two lines, because they stand below it. Every other
  // byte has to survive, line endings included, and an entry that is not in the file leaves it
  // identical.
  const Case cases[] = {
      {"/m/a.mp3", "\nnot a queue line\n/m/b.mp3\t03:00\r\n   \n/m/c.mp3  03:00\n/m/d.mp3\t01:00"},
      // Lines the reader rejects just above the removed one go with it.
      {"/m/b.mp3", "/m/a.mp3\t03:00\n   \n/m/c.mp3  03:00\n/m/d.mp3\t01:00"},
      {"/m/c.mp3", "/m/a.mp3\t03:00\n\nnot a queue line\n/m/b.mp3\t03:00\r\n/m/d.mp3\t01:00"},
      {"/m/d.mp3", "/m/a.mp3\t03:00\n\nnot a queue line\n/m/b.mp3\t03:00\r\n   \n/m/c.mp3  03:00\n"},
      {"/m/e.mp3", file},
  };
  const auto path = data() / "tmp" / "playlist4";
  for (const auto& c : cases) {
    write_file(path, file);
    EXPECT_TRUE(remove_entry(path, c.entry)) << c.entry;
    EXPECT_EQ(read_file(path), c.expected) << c.entry;
  }
}

TEST_F(RemoveQueueLineTest, EmptyPathLinesAboveTheStartedEntryLeaveWithIt) {
  const auto path = data() / "tmp" / "playlist4";
  // Lines with a duration but no path go with the next started entry below them: the first two
  // leave with a, and the third stays until b starts.
  write_file(path, "\t00:03\n  \t00:05\n/m/a.mp3\t03:00\n\t00:03\n/m/b.mp3\t03:00\n");
  ASSERT_TRUE(remove_entry(path, "/m/a.mp3"));
  EXPECT_EQ(read_file(path), "\t00:03\n/m/b.mp3\t03:00\n");
  ASSERT_TRUE(remove_entry(path, "/m/b.mp3"));
  EXPECT_EQ(read_file(path), "") << "the queue file ends empty";
}

// A missing file counts as success and must not be created by the edit.
TEST_F(RemoveQueueLineTest, MissingFileIsNothingAndUnreadableFileStaysAsItWas) {
  const auto path = data() / "tmp" / "playlist4";
  EXPECT_TRUE(remove_entry(path, "/m/a.mp3"));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The bytes 0xff and 0xfe never occur in UTF-8. The line for b is well formed, yet the edit is
  // refused as a whole, since writing the text back could damage the name on the other line.
  const std::string not_utf8 = "/m/\xff\xfe.mp3\t03:00\n/m/b.mp3\t03:00\n";
  write_file(path, not_utf8);
  EXPECT_FALSE(remove_entry(path, "/m/b.mp3"));
  EXPECT_EQ(read_file(path), not_utf8);
}

TEST_F(RemoveQueueLineTest, TheEntryIsFoundByPathAndOccurrenceWhereverOthersMovedIt) {
  const auto path = data() / "tmp" / "playlist4";
  struct Case {
    const char* what;
    const char* before;
    const char* entry;
    std::size_t occurrence;
    const char* after;
  };
  // In "repeated, second", occurrence 1 picks the middle of three j.wav lines, and the surviving
  // 00:06 shows that the last one was not taken. In "repeated, gone", only occurrence 0 is left,
  // so nothing matches.
  const Case cases[] = {
      {"in place", "/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n", "/m/b.mp3", 0,
       "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n"},
      // A second program took "a" off the top: "b" moved up, and whatever now stands at its index stays.
      {"moved up", "/m/b.mp3\t01:00\n/m/c.mp3\t01:00\n", "/m/b.mp3", 0, "/m/c.mp3\t01:00\n"},
      {"moved down", "/m/x.mp3\t01:00\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n", "/m/a.mp3", 0,
       "/m/x.mp3\t01:00\n/m/b.mp3\t01:00\n"},
      // Already gone (removed by the operator meanwhile): no other entry pays for it.
      {"gone", "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n", "/m/z.mp3", 0, "/m/a.mp3\t01:00\n/m/c.mp3\t01:00\n"},
      // A repeated jingle: the second one started, the first (and the third) stay.
      {"repeated, second", "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n/m/j.wav\t00:05\n/m/b.mp3\t01:00\n/m/j.wav\t00:06\n",
       "/m/j.wav", 1, "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n/m/b.mp3\t01:00\n/m/j.wav\t00:06\n"},
      {"repeated, last", "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n/m/j.wav\t00:06\n", "/m/j.wav", 1,
       "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n"},
      // Its line is already gone: the other jingle is not taken in its place.
      {"repeated, gone", "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n", "/m/j.wav", 1, "/m/j.wav\t00:05\n/m/a.mp3\t01:00\n"},
  };
  for (const auto& c : cases) {
    write_file(path, c.before);
    // An entry that is not found still reports success, so the result alone does not tell whether
    // a line was removed; the file's content does.
    EXPECT_TRUE(remove_entry(path, c.entry, c.occurrence)) << c.what;
    EXPECT_EQ(read_file(path), c.after) << c.what;
  }
}

// The player's start removals race appends made the way the finder and the server make them (a locked
// edit of the same file): no append is lost and no removed line comes back.
TEST_F(RemoveQueueLineTest, RemovalsRacingLockedAppendsLoseNothing) {
  const auto path = data() / "tmp" / "playlist4";
  constexpr int kStarted = 150;
  constexpr int kAppended = 300;
  std::string initial;
  for (int i = 0; i < kStarted; ++i) initial += "/m/old" + std::to_string(i) + ".mp3\t01:00\n";
  write_file(path, initial);
  std::thread appender([&] {
    for (int i = 0; i < kAppended; ++i) {
      const std::string line = "/m/new" + std::to_string(i) + ".mp3\t01:00\n";
      ASSERT_TRUE(ov::edit_shared_file(path, [&](std::optional<std::string>& text) -> ov::Result<bool> {
        // An absent text is treated as empty, so the append works even if there is nothing to
        // read.
        text = text.value_or(std::string()) + line;
        return true;
      }));
    }
  });
  for (int i = 0; i < kStarted; ++i) {
    ASSERT_TRUE(remove_entry(path, "/m/old" + std::to_string(i) + ".mp3"));
  }
  appender.join();
  // One thread appends in sequence, so the new lines must stand in exactly this order, with none
  // of the 150 old ones among them.
  std::string expected;
  for (int i = 0; i < kAppended; ++i) expected += "/m/new" + std::to_string(i) + ".mp3\t01:00\n";
  EXPECT_EQ(read_file(path), expected);
}

TEST(LevelTest, ParseLevelField) {
  struct Case {
    const char* text;
    const char* field;
    std::vector<double> numbers;
  };
  // Fields are found by name, whichever comes first, and a bare value without braces reads as a
  // list of one. A missing field gives an empty list. The malformed 1.2.3 is skipped without
  // ending the parse, so -4 then stands first in the list.
  const Case cases[] = {
      {"level, endtime=(guint64)1, rms=(double){ -20.5, -21 }, peak=(double){ -3, -4 };", "rms", {-20.5, -21}},
      {"level, peak=(double){ -3, -4 }, rms=(double){ -7.25 };", "rms", {-7.25}},
      {"level, rms=(double)-12.5, peak=(double)-1;", "rms", {-12.5}},
      {"level, peak=(double){ -3, -4 };", "rms", {}},
      {"level, rms=(double){ 1.2.3, -4 };", "rms", {-4}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::parse_level_field(c.text, c.field), c.numbers) << c.text;
}

// The scale is linear from -50 dB to -3 dB, a span of 47: -10 dB lies 40 above the bottom and
// gives 40/47. Values outside are held at 0 or 1, and NaN and minus infinity read as 0 so that
// silence cannot break the meter.
TEST(LevelTest, MeterScale) {
  const std::pair<double, double> cases[] = {{-100, 0},        {-60, 0}, {-50, 0},
                                             {-10, 40.0 / 47}, {-3, 1},  {0, 1},
                                             {6, 1},           {NAN, 0}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [db, meter] : cases) EXPECT_DOUBLE_EQ(ov::meter_from_db(db), meter) << db;
}

TEST(LevelTest, ReadingUpdatesMetersOnlyWhileTheyAreOn) {
  // A new record has its meters on, as the first reading shows by moving them without vu_on being
  // set.
  ov::MeterRecord m;
  const double mono[] = {-10};
  ov::apply_level_reading(m, mono, 1);
  EXPECT_DOUBLE_EQ(m.vu_left, 40.0 / 47);
  EXPECT_DOUBLE_EQ(m.vu_right, m.vu_left) << "one channel shows on both meters";
  m.vu_on = false;
  // 0.5 is a value neither channel could produce: -20 dB would give 30/47 and -30 dB 20/47, so any
  // update would show.
  m.vu_left = m.vu_right = 0.5;
  // An hour back leaves no doubt in the later comparison, even if the clock has not ticked between
  // the two readings.
  const auto before = ov::MonoClock::now() - std::chrono::hours(1);
  m.last_level_at = before;
  const double stereo[] = {-20, -30};
  ov::apply_level_reading(m, stereo, 2);
  EXPECT_DOUBLE_EQ(m.vu_left, 0.5);
  EXPECT_DOUBLE_EQ(m.vu_right, 0.5);
  // The raw decibel values are stored even with the meters off; only the scaled needles are held.
  EXPECT_DOUBLE_EQ(m.rms_db_left, -20);
  EXPECT_DOUBLE_EQ(m.rms_db_right, -30);
  EXPECT_GT(m.last_level_at, before) << "the reading's time is noted while the meters are off";
}

}  // namespace
