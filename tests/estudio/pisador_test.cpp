// Which tracks get an automatic sweeper, and where the grid's sweeper folder of the hour is read.
#include "estudio/automation/pisador.hpp"

#include <gtest/gtest.h>

#include "common/civil_clock.hpp"
#include "ovpautaje/settings.hpp"
#include "support/temp_home.hpp"

namespace {

class PisadorTest : public ovtest::TempHomeTest {
 protected:
  // Settings lines 5 to 8: on/off, folder, every, excluded folders.
  void settings(bool on, const std::string& dir, int every, const std::string& excl) {
    // The file has to be written before it is read back below. Each call replaces the whole
    // settings snapshot but leaves the sequencer's count in the state as it was.
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n1\n" + std::string(on ? "1" : "0") + "\n" +
                                                   dir + "\n" + std::to_string(every) + "\n" + excl + "\n");
    // As the air tick hands the settings to the state.
    state.settings.file = std::make_shared<const ov::OndivoConfig>(ov::read_ondivo_config());
  }
  ov::AppState state;
};

// A match must end at a folder boundary: "/music/jinglesB" begins with the same text as
// "/music/jingles" but is another folder. A closing slash on either side makes no difference.
TEST(PisadorExclusion, FolderAndSubFoldersOnlyCaseSensitive) {
  struct Case {
    const char* track_folder;
    const char* excluded;
    bool out;
  } const cases[] = {
      {"/music/jingles", "/music/jingles/", true},
      {"/music/jingles/x", "/music/jingles/", true},
      {"/music/jinglesB", "/music/jingles/", false},
      {"/music/Jingles", "/music/jingles", false},
      {"/music", "/", true},
      {"/music", "", true},
      {"relative/dir", "/", false},
      {"/music/jingles/", "/music/jingles", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::pisador_folder_excluded(c.track_folder, c.excluded), c.out) << c.track_folder << " vs " << c.excluded;
  }
}

TEST_F(PisadorTest, EveryNthCountedTrackGetsOneAndExcludedTracksAreNotCounted) {
  // The excluded folder is written inside double quotes, and the match has to work without them.
  settings(true, "/pis", 3, "\"/music/jingles/\"");
  const char* tracks[] = {"/music/a.mp3", "/music/jingles/j.mp3", "/music/b.mp3", "/music/jingles/x/k.mp3",
                          "/music/c.mp3", "/music/d.mp3",         "/music/e.mp3", "/music/f.mp3"};
  std::string got;
  // Each call may advance the count, so every track is asked about once and in order. a, b and c
  // count 1, 2, 3 and c gets the sweeper; d, e and f do the same for f. The two jingles give 0 and
  // leave the count alone.
  for (const char* t : tracks) got += ov::should_play_auto_pisador(state, t) ? '1' : '0';
  EXPECT_EQ(got, "00001001");
}

TEST_F(PisadorTest, OffOrWithoutFolderNeverCounts) {
  // With a sweeper due on every track, one counted track would be enough to play it. The count
  // staying at 0 shows that the switch and the folder are looked at before counting.
  for (auto [on, dir] : {std::pair{false, "/pis"}, std::pair{true, ""}}) {
    settings(on, dir, 1, "");
    state.sequencer.pisador_count = 0;
    EXPECT_FALSE(ov::should_play_auto_pisador(state, "/music/a.mp3"));
    EXPECT_EQ(state.sequencer.pisador_count, 0u);
  }
  settings(true, "/pis", 0, "");  // 0 reads as every track
  // Two tracks in a row, since a single yes would not tell every track from every second one.
  EXPECT_TRUE(ov::should_play_auto_pisador(state, "/music/a.mp3"));
  EXPECT_TRUE(ov::should_play_auto_pisador(state, "/music/b.mp3"));
}

TEST_F(PisadorTest, GridFolderOfTheWeekdayAndHour) {
  // Days run from 1 for Monday to 7 for Sunday, and the last hour's file is "23-24", not "23-0".
  // The spaces and the line end around the folder are trimmed, so a blank file reads the same as
  // none.
  write_file(data() / "parrilla" / "7" / "23-24.pisador", "  /pis/noche\n");
  write_file(data() / "parrilla" / "1" / "0-1.pisador", " \n");
  {
    ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 13, 23, 15));  // a Sunday
    EXPECT_EQ(ov::pisador_dir_hora_actual(), "/pis/noche");
  }
  {
    ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 14, 0, 5));  // Monday, blank file
    EXPECT_EQ(ov::pisador_dir_hora_actual(), "");
  }
  {
    ov::ScopedCivilClock clock(ov::make_civil(2026, 12, 15, 9, 0));  // no file
    EXPECT_EQ(ov::pisador_dir_hora_actual(), "");
  }
}

}  // namespace
