#include "estudio/automation/slot_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/civil_clock.hpp"
#include "estudio/automation/queue_file.hpp"
#include "ovpautaje/storage.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::make_civil;

TEST(SlotLine, DayMaskAgainstEveryWeekday) {
  struct Case {
    std::string days;
    const char* active;  // one character per weekday, Monday first: 'x' active
  };
  const Case cases[] = {
      {"135", "x.x.x.."}, {"1, 3, 5", "x.x.x.."}, {" 7 ", "......x"}, {"1234567", "xxxxxxx"},
      {"0", "......."},   {"", "......."},        {"8x", "......."},
  };
  for (const auto& c : cases) {
    for (int d = 0; d < 7; ++d) {
      ov::ScopedCivilClock clock(make_civil(2025, 3, 10 + d));  // 10 March 2025 is a Monday
      ASSERT_EQ(ov::civil_now().weekday, d + 1);
      EXPECT_EQ(ov::valid_day_mask(c.days), c.active[d] == 'x') << '"' << c.days << "\" day " << d + 1;
    }
  }
}

TEST(SlotLine, DateRange) {
  struct Case {
    ov::CivilTime today;
    std::string start, end;
    bool active;
  };
  const Case cases[] = {
      {make_civil(2025, 3, 14), "0", "", true},
      {make_civil(1999, 1, 1), "", "0", true},
      {make_civil(2025, 3, 1), "20250301", "20250331", true},
      {make_civil(2025, 3, 31), "20250301", "20250331", true},
      {make_civil(2025, 2, 28), "20250301", "20250331", false},
      {make_civil(2025, 4, 1), "20250301", "20250331", false},
      {make_civil(2025, 3, 14), " 20250301\r", "20250331\r\r", true},
      {make_civil(2025, 3, 14), "0", "2025", false},  // compared as text
  };
  for (const auto& c : cases) {
    ov::ScopedCivilClock clock(c.today);
    EXPECT_EQ(ov::valid_date_range(c.start, c.end), c.active)
        << c.today.date_compact() << " " << c.start << "-" << c.end;
  }
}

class SlotFileTest : public ovtest::TempHomeTest {
 protected:
  fs::path slot(std::uint32_t hour, std::uint32_t minute) const {
    return ov::slot_file_path(home(), ov::SlotKind::Comerciales, hour, minute);
  }
};

TEST_F(SlotFileTest, Paths) {
  EXPECT_EQ(slot(9, 5), home() / ".ovtv/data/comerciales/9/5.com");
  EXPECT_EQ(ov::slot_file_path(home(), ov::SlotKind::EventosEspera, 23, 55),
            home() / ".ovtv/data/eventos-espera/23/55.com");
  EXPECT_EQ(ov::played_breaks_path(home()), home() / ".ovtv/data/tmp/played_breaks");
}

TEST_F(SlotFileTest, SwapKeepsEveryOtherLineAsItWas) {
  struct Case {
    std::string before;
    std::size_t a, b;
    std::string after;
  };
  const Case cases[] = {
      {"A\nB\nC\n", 0, 2, "C\nB\nA\n"},
      {"A\nB\nC\n", 0, 3, "A\nB\nC\n"},
      {"A\r\nB", 0, 1, "B\nA\n"},
      {"X \r\nA|1|0|0\n\n\tY\r\nB|1|0|0\nZ", 1, 4, "X \r\nB|1|0|0\n\n\tY\r\nA|1|0|0\nZ"},
      {"A\n\nB\n", 1, 2, "A\nB\n\n"},
  };
  for (const auto& c : cases) {
    write_file(slot(9, 5), c.before);
    (void)ov::swap_com_file_lines(home(), 9, 5, c.a, c.b);
    EXPECT_EQ(read_file(slot(9, 5)), c.after) << c.before;
  }
}

TEST_F(SlotFileTest, DeleteKeepsEveryOtherLineAsItWas) {
  struct Case {
    std::string before;
    std::size_t index;
    std::string after;
  };
  const Case cases[] = {
      {"A\n\nB\n", 1, "A\nB\n"}, {"A\n", 0, "\n"},        {"A\r\nB\nC \r\n", 1, "A\r\nC \r\n"},
      {"A\nB", 1, "A\n"},        {"A\nB\n", 2, "A\nB\n"},
  };
  for (const auto& c : cases) {
    write_file(slot(0, 0), c.before);
    (void)ov::delete_com_file_line(home(), 0, 0, c.index);
    EXPECT_EQ(read_file(slot(0, 0)), c.after) << c.before;
  }
}

TEST_F(SlotFileTest, UnreadableSlotFilesAreLeftAlone) {
  const std::string bad = "A|1|0|0\n/m/\xff.mp3|1|0|0\n";
  write_file(slot(10, 0), bad);
  ovtest::LogCapture logs;
  EXPECT_FALSE(ov::swap_com_file_lines(home(), 10, 0, 0, 1));
  EXPECT_FALSE(ov::delete_com_file_line(home(), 10, 0, 0));
  EXPECT_EQ(read_file(slot(10, 0)), bad);
  EXPECT_FALSE(ov::delete_com_file_line(home(), 11, 0, 0));
  EXPECT_FALSE(fs::exists(slot(11, 0)));
  EXPECT_EQ(logs.at(spdlog::level::warn).size(), 3u);
}

TEST_F(SlotFileTest, MarkBreakPlayedKeepsOnlyCurrentKeys) {
  fs::create_directories(data() / "tmp");
  const fs::path played = ov::played_breaks_path(home());
  write_file(played, "20250313 09:00\n20250314 08:00\n20250315 00:05\n20250316 00:05\n");
  ov::ScopedCivilClock clock(make_civil(2025, 3, 14, 9, 1));
  ASSERT_TRUE(ov::mark_break_played(9, 5, home()));
  EXPECT_EQ(read_file(played), "20250314 08:00\n20250315 00:05\n20250314 09:05\n");
  ASSERT_TRUE(ov::mark_break_played(9, 5, home()));
  EXPECT_EQ(read_file(played), "20250314 08:00\n20250315 00:05\n20250314 09:05\n");
  EXPECT_TRUE(ov::is_break_played(home(), "20250314", 9, 5));
  EXPECT_FALSE(ov::is_break_played(home(), "20250315", 9, 5));

  fs::remove(played);
  ASSERT_TRUE(ov::mark_break_played(7, 0, home(), "20250314"));
  EXPECT_EQ(read_file(played), "20250314 07:00\n");
  EXPECT_FALSE(ov::mark_break_played(7, 0, home(), "2025031\n"));
  EXPECT_EQ(read_file(played), "20250314 07:00\n");
}

TEST_F(SlotFileTest, ABreakAfterMidnightIsKeyedWithItsOwnDate) {
  struct Case {
    ov::CivilTime now;
    std::uint32_t hour, minute;
    std::string date;
  };
  const Case cases[] = {
      {make_civil(2025, 3, 14, 23, 55), 0, 10, "20250315"}, {make_civil(2025, 3, 31, 23, 55), 0, 10, "20250401"},
      {make_civil(2025, 12, 31, 22, 0), 1, 59, "20260101"}, {make_civil(2025, 3, 14, 10, 59), 11, 0, "20250314"},
      {make_civil(2025, 3, 14, 11, 1), 11, 0, "20250314"},  // just passed: today's
      {make_civil(2025, 3, 15, 0, 5), 23, 59, "20250314"},  // just passed, before midnight
      {make_civil(2025, 3, 14, 10, 0), 14, 0, "20250314"},
  };
  for (const auto& c : cases) {
    ov::ScopedCivilClock clock(c.now);
    EXPECT_EQ(ov::break_date_for(c.hour, c.minute), c.date) << c.now.date_compact() << " " << c.now.time_hms();
  }

  fs::create_directories(data() / "tmp");
  ov::ScopedCivilClock clock(make_civil(2025, 3, 14, 23, 55));
  ASSERT_TRUE(ov::mark_break_played(0, 10, home()));
  EXPECT_EQ(read_file(ov::played_breaks_path(home())), "20250315 00:10\n");
  // Today's 00:10 break (long past) is not hidden by it.
  EXPECT_FALSE(ov::is_break_played(home(), "20250314", 0, 10));
}

// Only a missing file is absent: a file that cannot even be looked at (here a link to itself) is someone's
// data, so the queue save and the played-breaks mark report it and leave it.
TEST_F(SlotFileTest, AFileThatCannotBeLookedAtIsNotAbsent) {
  fs::create_directories(data() / "tmp");
  const fs::path queue = ov::queue_file_path(home());
  const fs::path played = ov::played_breaks_path(home());
  for (const auto& p : {queue, played}) fs::create_symlink(p.filename(), p);
  ov::Track track;
  track.path = "/m/a.mp3";
  track.duration = 10;
  EXPECT_FALSE(ov::save_playlist_to_file({track}, queue));
  EXPECT_FALSE(ov::mark_break_played(9, 5, home(), "20250314"));
  for (const auto& p : {queue, played}) {
    EXPECT_TRUE(fs::is_symlink(p)) << p;
    EXPECT_EQ(fs::read_symlink(p), p.filename()) << p;
  }
}

TEST_F(SlotFileTest, UnreadablePlayedBreaksIsLeftAlone) {
  const std::string bad = "20250314 09:00\n\xff\n";
  write_file(ov::played_breaks_path(home()), bad);
  ov::ScopedCivilClock clock(make_civil(2025, 3, 14, 9, 1));
  EXPECT_FALSE(ov::mark_break_played(9, 5, home()));
  EXPECT_EQ(read_file(ov::played_breaks_path(home())), bad);
}

// A slot file is read whole up to its bound and refused one byte past it, with the reason, rather than read in part:
// a break built from half a file would drop its last items without a word.
TEST_F(SlotFileTest, ASlotFileIsReadUpToItsBoundAndRefusedPastIt) {
  constexpr std::size_t kBound = ov::storage::kMaxBytesArchivo;
  const std::string line = "/anuncios/spot.mp3\t30\n";
  std::string at_bound;
  while (at_bound.size() + line.size() <= kBound) at_bound += line;
  at_bound.append(kBound - at_bound.size() - 1, 'x');
  at_bound += '\n';
  ASSERT_EQ(at_bound.size(), kBound);
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {{"exactly at the bound", at_bound, true}, {"one byte over", at_bound + "y", false}};
  for (const auto& c : cases) {
    const fs::path p = slot(10, 30);
    fs::create_directories(p.parent_path());
    write_file(p, c.text);
    ovtest::LogCapture logs;
    const auto got = ov::read_slot_file(p);
    ASSERT_EQ(got.ok(), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(got->size(), kBound) << c.name;
      EXPECT_EQ(*got, c.text) << c.name;
    } else {
      EXPECT_FALSE(got.error().empty()) << c.name;
    }
  }
}

}  // namespace
