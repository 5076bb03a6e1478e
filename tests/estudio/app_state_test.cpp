// The player state as the window creates it from the queue, volume and settings files.
#include "estudio/core/app_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/temp_home.hpp"

namespace {

// Builds player states from files written under a temporary home and checks which fields the files
// set and which keep their starting values. Each file-based test writes its files first, since
// `read_app_state_sources` reads them when called and `new_app_state` works from that result. The
// last test needs no files: it checks the shared state's lock from a second thread.
class AppStateTest : public ovtest::TempHomeTest {};

TEST_F(AppStateTest, VolumesComeFromTheVolumeFilesWithinZeroAndOne) {
  struct Case {
    const char* upvol;  // nullptr: no file
    const char* downvol;
    double volume;
    double duck;
  };
  // The files hold percentages: "75\n" gives 0.75, and "150" would be 1.5 but is limited to 1.0. A
  // missing file, "abc" and "nan" all give full volume, while "-inf" ends at 0.
  const Case cases[] = {
      {"150", "20", 1.0, 0.2},    {"-5", "-1", 0.0, 0.0},   {nullptr, nullptr, 1.0, 1.0},
      {"75\n", "abc", 0.75, 1.0}, {"nan", "inf", 1.0, 1.0}, {"-inf", "0", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    // Without the removal, a nullptr case would read the previous case's file: the third would see
    // "-5" and get 0 instead of 1.
    std::filesystem::remove(data() / "tmp" / "upvol");
    std::filesystem::remove(data() / "tmp" / "downvol");
    if (c.upvol != nullptr) write_file(data() / "tmp" / "upvol", c.upvol);
    if (c.downvol != nullptr) write_file(data() / "tmp" / "downvol", c.downvol);
    const ov::AppState s = ov::new_app_state(ov::read_app_state_sources(nullptr));
    EXPECT_DOUBLE_EQ(s.settings.volume, c.volume) << (c.upvol ? c.upvol : "(missing)");
    EXPECT_DOUBLE_EQ(s.settings.duck_volume, c.duck) << (c.downvol ? c.downvol : "(missing)");
  }
}

TEST_F(AppStateTest, QueueStationAndCrossfadeComeFromTheirFiles) {
  write_file(data() / "tmp" / "ovtv.config", "\n\nRadio Sur\n2.5\n\n\n\n\n9\n");
  // The blank line and the one without a tab are dropped, leaving two of four entries.
  write_file(data() / "tmp" / "playlist4", "/m/a.mp3\t03:25\n\nnot a queue line\n/m/b.mp3\t00:10\n");
  const ov::AppState s = ov::new_app_state(ov::read_app_state_sources(nullptr));
  ASSERT_EQ(s.sequencer.queue.size(), 2u);
  EXPECT_EQ(s.sequencer.queue[0].path, "/m/a.mp3");
  EXPECT_EQ(s.sequencer.queue[1].title, "b");
  EXPECT_EQ(s.settings.station_name, "Radio Sur");
  EXPECT_DOUBLE_EQ(s.settings.crossfade_secs, 2.5);
  EXPECT_DOUBLE_EQ(s.settings.silence_max_secs, 5.0)
      << "the watchdog limit starts at 5 s; the main tick follows line 9";
  EXPECT_EQ(s.sequencer.current_index, 0u);
  EXPECT_EQ(s.decks.active, ov::ActiveDeck::A);
  EXPECT_EQ(s.decks.a.state, ov::DeckState::Stopped);
  EXPECT_TRUE(s.meters->lock()->vu_on);
  EXPECT_DOUBLE_EQ(s.meters->lock()->rms_db_left, -100);
  EXPECT_FALSE(s.decks.fade_cancel.cancelled());
}

TEST_F(AppStateTest, ProcessorSlotHoldsTheMasterOnlyWhenGiven) {
  ov::ProcessorConfig on;
  on.enabled = true;
  const ov::SharedDsp master = ov::nuevo_shared_dsp(on);
  EXPECT_EQ(ov::new_app_state(ov::read_app_state_sources(master)).pipelines.dsp, master);
  EXPECT_EQ(ov::new_app_state(ov::read_app_state_sources(nullptr)).pipelines.dsp, nullptr);
}

TEST(GuardedAppStateTest, TryLockFailsWhileHeldElsewhere) {
  auto shared = ov::make_shared_app_state(ov::AppState{});
  // As a streaming thread would: trying a mutex that the same thread holds is undefined.
  auto try_elsewhere = [&shared] {
    bool got = false;
    // The temporary lock is released within its own statement, and the join makes `got` safe to
    // read.
    std::thread([&] { got = shared->try_lock().owns_lock(); }).join();
    return got;
  };
  auto held = shared->lock();
  EXPECT_FALSE(try_elsewhere());
  // Unlocking before the second try shows that the first failed only because of `held`.
  held.unlock();
  EXPECT_TRUE(try_elsewhere());
}

}  // namespace
