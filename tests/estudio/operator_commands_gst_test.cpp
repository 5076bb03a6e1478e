// The operator's commands while a break's commercial airs, on the rig's null sink: whichever way the operator
// asks for music (Next from the toolbar, a deck or the remote, play-now, a queue row, the start button, a late
// start-up timer, Play from the remote or a deck), no music sounds under the commercial, the entries used up are
// exactly the ones meant, and a line another program adds to the queue file meanwhile stays.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "common/shared_file.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

constexpr double kSpotHz = 880;
constexpr double kMusicHz[] = {330, 550, 770};
constexpr double kPlayNowHz = 990;

struct Case {
  const char* name;
  // What the operator does, given the state and the play-now file.
  std::function<void(const ov::SharedAppState&, const std::filesystem::path& queue_file, const ov::Track& play_now)>
      act;
  std::string on_air;                  // the title that airs once the break hands back
  std::vector<std::string> remaining;  // the queue's titles afterwards
};

bool near(double a, double b) { return std::abs(a - b) < 20; }

class OperatorCommandTest : public ovtest::EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  std::filesystem::path tone(const std::filesystem::path& rel, double freq, double secs) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }

  // Another program's edit of the queue file, under the file's lock, as the finder and the server make it.
  void append_line(const std::string& line) {
    const auto done = ov::edit_shared_file(queue_file(), [&line](std::optional<std::string>& text) -> ov::Result<bool> {
      text = text.value_or(std::string()) + line;
      return true;
    });
    ASSERT_TRUE(done) << done.error();
  }

  std::vector<std::string> queue_titles() {
    std::vector<std::string> out;
    for (const auto& t : state_->lock()->sequencer.queue) out.push_back(t.title);
    return out;
  }
};

TEST_P(OperatorCommandTest, NoMusicUnderTheCommercialAndExactlyTheMeantEntriesUsed) {
  const Case& c = GetParam();
  std::vector<ov::Track> queue;
  for (int i = 0; i < 3; ++i) queue.push_back(track(tone("music/m" + std::to_string(i) + ".wav", kMusicHz[i], 6)));
  const auto spot = tone("spots/spot.wav", kSpotHz, 2.5);
  const auto play_now_file = tone("music/pn.wav", kPlayNowHz, 6);
  write_file(ov::pending_list_path(home(), ov::PendingList::Comerciales), spot.string() + "\t0\n");
  make_state(queue, 0.5);

  // Whether a deck plays while the commercial's pipeline airs, looked at every 5 ms.
  bool overlap = false;
  auto watch = [&] {
    auto st = state_->lock();
    GstElement* comm = st->pipelines.comm.get();
    if (comm == nullptr || ov::pipeline_ended(comm)) return;
    for (const auto d : {ov::ActiveDeck::A, ov::ActiveDeck::B}) {
      GstElement* p = st->decks.at(d).pipeline.get();
      if (p == nullptr) continue;
      GstState now = GST_STATE_NULL;
      gst_element_get_state(p, &now, nullptr, 0);
      if (now == GST_STATE_PLAYING) overlap = true;
    }
  };
  using Watch = decltype(watch);
  const guint watch_id = g_timeout_add(
      5,
      [](gpointer w) -> gboolean {
        (*static_cast<Watch*>(w))();
        return G_SOURCE_CONTINUE;
      },
      &watch);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  // The start finds the commercial list pending: the break airs first.
  ov::on_startup_timer(state_);
  ASSERT_TRUE(run_until([this] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  run_for(0.8);
  ASSERT_TRUE(state_->lock()->sequencer.break_running) << "the command must fall inside the commercial";

  const ov::Track pn{play_now_file.string(), "pn", 6};
  c.act(state_, queue_file(), pn);
  append_line("/otros/durante-la-tanda.mp3\t00:03\n");
  // Another line arrives while the hand-back's start is under way.
  ASSERT_TRUE(run_until([this] { return state_->lock()->decks.track_starting; }, 60));
  append_line("/otros/durante-el-inicio.mp3\t00:03\n");
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return !st->sequencer.sequence_running && !st->decks.track_starting && st->on_air.title == c.on_air &&
               st->sequencer.queue_edits_in_flight == 0;
      },
      60));
  run_for(0.8);
  g_source_remove(watch_id);
  const auto w = rec.stop();

  EXPECT_FALSE(overlap) << "a deck played while the commercial aired";
  double spot_last = -1;
  double music_first = -1;
  // Counted from the commercial's first sound: the player airs nothing before it, and what the monitor gives back
  // from before the recording's start (the previous test's last song, rendered ahead on the null sink) is not this
  // test's music.
  bool spot_heard = false;
  for (const auto& x : w) {
    if (x.peak < 0.02) continue;
    if (near(x.freq_hz, kSpotHz)) {
      spot_last = x.start_s;
      spot_heard = true;
    }
    if (!spot_heard) continue;
    const bool music = near(x.freq_hz, kPlayNowHz) || std::any_of(std::begin(kMusicHz), std::end(kMusicHz),
                                                                  [&](double f) { return near(x.freq_hz, f); });
    if (music && music_first < 0) music_first = x.start_s;
  }
  ASSERT_GE(spot_last, 0) << "the commercial was heard";
  ASSERT_GE(music_first, 0) << "the music came back";
  EXPECT_GT(music_first, spot_last - 0.06) << "music heard before the commercial's end";

  EXPECT_EQ(queue_titles(), c.remaining);
  std::string expected_file;
  for (const auto& title : c.remaining) {
    const std::string path = title == "pn" ? play_now_file.string() : (home() / "music" / (title + ".wav")).string();
    expected_file += path + "\t" + (title == "pn" ? "00:06" : "00:04") + "\n";
  }
  expected_file += "/otros/durante-la-tanda.mp3\t00:03\n/otros/durante-el-inicio.mp3\t00:03\n";
  EXPECT_EQ(queue_file_text(), expected_file);
}

const Case kCases[] = {
    {"ToolbarNext", [](const auto& s, const auto&, const auto&) { ov::on_next_clicked(s); }, "m0", {"m1", "m2"}},
    {"DeckNext", [](const auto& s, const auto&, const auto&) { ov::on_deck_next_clicked(s); }, "m0", {"m1", "m2"}},
    {"RemoteSiguiente",
     [](const auto& s, const auto&, const auto&) { ov::command_next(s, ov::NextFrom::Remote); },
     "m0",
     {"m1", "m2"}},
    {"StartButton", [](const auto& s, const auto&, const auto&) { ov::on_start_clicked(s); }, "m0", {"m1", "m2"}},
    {"LateStartupTimer", [](const auto& s, const auto&, const auto&) { ov::on_startup_timer(s); }, "m0", {"m1", "m2"}},
    {"PlayNow",
     [](const auto& s, const auto& file, const auto& pn) { ov::command_play_now(s, file, pn); },
     "pn",
     {"m0", "m1", "m2"}},
    {"RemotePlay",
     [](const auto& s, const auto& file, const auto&) {
       const auto tmp = file.parent_path();
       std::ofstream(tmp / "cmd_play").flush();
       ov::AirTickMemory memory;
       ov::run_air_tick(tmp.parent_path().parent_path().parent_path(), s, true, memory);
     },
     "m0",
     {"m1", "m2"}},
    {"DeckPlay",
     [](const auto& s, const auto&, const auto&) {
       ov::on_deck_play_clicked(s, ov::ActiveDeck::A);
       ov::on_deck_play_clicked(s, ov::ActiveDeck::B);
     },
     "m0",
     {"m1", "m2"}},
    {"QueueRowClick",
     [](const auto& s, const auto&, const auto&) {
       const auto ref = ov::queue_entry_ref(s->lock()->sequencer.queue, 1);
       ov::on_queue_row_play(s, ref);
     },
     "m1",
     {"m0", "m2"}},
};

INSTANTIATE_TEST_SUITE_P(DuringABreak, OperatorCommandTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
