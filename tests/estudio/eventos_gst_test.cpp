// Emergent events driven by the real main tick on the rig's null sink: an item written to
// `tmp/eventoslist` cuts the music, airs, leaves the list and hands back to the queue; lists that hold
// nothing playable leave the music alone; waiting events air after the next break's commercials.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "engine_test_support.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/eventos.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/sequencer.hpp"
#include "estudio/ui/status_snapshot.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

double last_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double t = -1;
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) t = x.start_s;
  }
  return t;
}

// The air's tick on a 200 ms timer, its files read off the loop as the air thread's are.
class TickDriver {
 public:
  TickDriver(std::filesystem::path home, ov::SharedAppState state) {
    tick_.home = std::move(home);
    tick_.state = std::move(state);
    id_ = g_timeout_add(200, &TickDriver::tick, this);
  }
  ~TickDriver() { g_source_remove(id_); }
  TickDriver(const TickDriver&) = delete;
  TickDriver& operator=(const TickDriver&) = delete;

 private:
  static gboolean tick(gpointer self) {
    ov::on_air_tick(static_cast<TickDriver*>(self)->tick_);
    return G_SOURCE_CONTINUE;
  }
  ov::AirTick tick_;
  guint id_ = 0;
};

class EventosTest : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Crossfade 0.3 s (settings line 4), so the fade is short and the tick keeps it.
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n0.3\n");
  }
  std::filesystem::path tone(const std::filesystem::path& rel, double freq, double secs) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  std::filesystem::path list(ov::PendingList l) const { return ov::pending_list_path(home(), l); }

  std::vector<std::string> report(const std::string& kind) const {
    ov::wait_for_song_reports();  // an item's line is written off the air
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data() / "reporte", ec)) {
      if (e.path().filename().string().rfind("OV6-" + kind + "-", 0) != 0) continue;
      const std::string text = read_file(e.path());
      std::size_t pos = 0;
      while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
      }
    }
    return out;
  }

  bool on_air(const std::string& title) {
    auto st = state_->lock();
    return st->on_air.title == title && !st->decks.track_starting && st->decks.at(st->decks.active).pipeline != nullptr;
  }
  bool idle() {
    auto st = state_->lock();
    return !st->sequencer.sequence_running && !st->sequencer.events_running;
  }
};

TEST_F(EventosTest, AnEventCutsTheMusicAirsLeavesTheListAndTheQueueGoesOn) {
  // Longer than any wait below: a queue that went on only once the cut song's length was out never gets there.
  const auto song1 = tone("music/song1.wav", 330, 90);
  const auto song2 = tone("music/song2.wav", 550, 4);
  const auto event = tone("ev/aviso.wav", 880, 1.2);
  make_state({track(song1), track(song2)}, 0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("song1"); }, 60));
  TickDriver tick(home(), state_);
  run_for(0.5);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_recorded(rec, 0.6));
  write_file(list(ov::PendingList::Eventos), event.string() + "\n");
  ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.events_running; }, 60));
  ov::on_status_snapshot_tick(home(), state_);
  ASSERT_TRUE(run_until_files_written());
  const std::string estado = read_file(data() / "tmp" / "estado.json");
  const auto key = estado.find("\"eventos_activos\"");
  ASSERT_NE(key, std::string::npos) << estado;
  const auto value = estado.find_first_not_of(" :", key + 17);
  EXPECT_EQ(estado.compare(value, 4, "true"), 0) << estado;
  ASSERT_TRUE(run_until([&] { return on_air("song2"); }, 60)) << "the queue did not go on after the event";
  EXPECT_TRUE(ovtest::run_until_tone(rec, 550)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  const double cut = last_heard(w, 330), ev = first_heard(w, 880), next = first_heard(w, 550);
  ASSERT_GE(ev, 0);
  // The list was written 0.6 s into the recording; the fade starts at the next tick and lasts 0.3 s.
  EXPECT_LT(cut, 0.6 + 0.5 + 0.3 + 0.1);
  EXPECT_LT(cut, ev + 0.1);
  EXPECT_LT(ev, next);
  EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), "");
  const auto lines = report("evento");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(event.string() + ",1,seg,evento"), std::string::npos) << lines[0];
  EXPECT_TRUE(idle());
}

// An event that ends with nothing left in the queue leaves the air waiting like any empty queue: the
// first entry that arrives afterwards starts (it used to stay silent for good).
TEST_F(EventosTest, AnEventThatEndsOnAnEmptyQueueLeavesTheAirWaitingForTheNextEntry) {
  const auto song = tone("music/song.wav", 330, 8);
  const auto later = tone("music/later.wav", 550, 3);
  const auto event = tone("ev/aviso.wav", 880, 1.0);
  make_state({track(song)}, 0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("song"); }, 60));
  TickDriver tick(home(), state_);
  run_for(0.5);
  write_file(list(ov::PendingList::Eventos), event.string() + "\n");
  ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.events_running; }, 60));
  ASSERT_TRUE(run_until([&] { return idle(); }, 60));
  EXPECT_TRUE(state_->lock()->sequencer.queue_dry) << "the air waits for entries";
  // As the editors write it: whole, by a rename (a reader never sees it half-written).
  ASSERT_TRUE(ov::write_file_atomic(data() / "tmp" / "playlist4", later.string() + "\t00:03\n"));
  EXPECT_TRUE(run_until([&] { return on_air("later"); }, 60)) << "the entry that arrived starts";
}

TEST_F(EventosTest, APlaylistEventReplacesTheQueueAndItsFirstEntryPlaysNext) {
  const auto old = tone("music/old.wav", 330, 8);
  const auto later = tone("music/later.wav", 440, 8);
  std::string playlist;
  for (const char* name : {"uno", "dos", "tres"}) {
    playlist += tone(std::string("lista/") + name + ".wav", 660, 3).string() + "\t00:00:03\n";
  }
  const auto ondivo = write_file("lista/mañana.ONDIVO", playlist);
  make_state({track(old), track(later)}, 0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("old"); }, 60));
  TickDriver tick(home(), state_);
  ovtest::EngineLogCapture logs;
  write_file(list(ov::PendingList::Eventos), ondivo.string() + "\n");
  ASSERT_TRUE(run_until([&] { return on_air("uno"); }, 60));
  EXPECT_EQ(logs.count("Playlist reemplazada con 3 temas desde"), 1);
  {
    auto st = state_->lock();
    ASSERT_EQ(st->sequencer.queue.size(), 2u) << "the first entry left the queue as it started";
    EXPECT_EQ(st->sequencer.queue[0].title, "dos");
  }
  EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), "");
}

// Lists that put nothing on air: the music on air is never touched.
TEST_F(EventosTest, ListsWithNothingToAirLeaveTheMusicAlone) {
  struct Case {
    const char* name;
    std::string content;
    std::string remains;  // the list afterwards
    const char* warn;     // a warn line the case must give once
  };
  const std::string missing = (home() / "ev" / "missing.wav").string();
  const std::string not_utf8 = std::string("/ev/a\xff\xfe.wav\n");
  const std::vector<Case> cases = {
      {"comment only", "# nota\n\n", "# nota\n\n", nullptr},
      {"not UTF-8", not_utf8, not_utf8, "no es UTF-8"},
      {"missing file", missing + "\t10\n", "", "Evento emergente no encontrado: "},
  };
  const auto song = tone("music/song.wav", 330, 30);
  make_state({track(song)}, 0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("song"); }, 60));
  TickDriver tick(home(), state_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ov::SharedElement before;
    {
      auto st = state_->lock();
      before = st->decks.at(st->decks.active).pipeline;
    }
    ovtest::EngineLogCapture logs;
    write_file(list(ov::PendingList::Eventos), c.content);
    run_for(1.2);  // several ticks
    EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), c.remains);
    if (c.warn != nullptr) {
      EXPECT_EQ(logs.count(c.warn), 1);
    }
    auto st = state_->lock();
    EXPECT_EQ(st->decks.at(st->decks.active).pipeline, before) << "the track on air was not replaced";
    EXPECT_EQ(st->decks.at(st->decks.active).state, ov::DeckState::Playing);
    EXPECT_NE(ov::pipeline_volume(before.get(), 0), 0.0) << "and not faded";
    EXPECT_FALSE(st->sequencer.events_running);
    EXPECT_FALSE(st->sequencer.sequence_running);
  }
}

TEST_F(EventosTest, AStreamThatNeverStartsIsSkippedWithoutLongDeadAir) {
  int port = 0;
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    close(fd);  // nothing listens there any more
  }
  const auto song1 = tone("music/song1.wav", 330, 8);
  const auto song2 = tone("music/song2.wav", 550, 6);
  make_state({track(song1), track(song2)}, 0.3);
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("song1"); }, 60));
  TickDriver tick(home(), state_);
  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_recorded(rec, 0.5));
  write_file(list(ov::PendingList::Eventos), "http://127.0.0.1:" + std::to_string(port) + "/live 30\n");
  ASSERT_TRUE(run_until([&] { return logs.count("Stream no disponible") > 0; }, 60));
  ASSERT_TRUE(run_until([&] { return on_air("song2"); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 550)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  ASSERT_GE(first_heard(w, 550), 0);
  // From the cut to the next track: the skip and the next preroll, never the stream's listed 30 s.
  EXPECT_LT(first_heard(w, 550) - last_heard(w, 330), 3.0);
  EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), "");
  EXPECT_TRUE(report("evento").empty());
}

TEST_F(EventosTest, AStopDuringTheFirstEventKeepsTheRestAndStartsNoMusic) {
  const auto a = tone("ev/a.wav", 880, 5);
  const auto b = tone("ev/b.wav", 1320, 1);
  const auto c = tone("ev/c.wav", 990, 1);
  const std::string rest = b.string() + "\n" + c.string() + "\n";
  const auto song = tone("music/song.wav", 330, 4);
  make_state({track(song)}, 0.3);
  write_file(list(ov::PendingList::Eventos), a.string() + "\n" + rest);
  {
    const bool waiting = ov::eventos_waiting(list(ov::PendingList::Eventos));
    auto st = state_->lock();
    ASSERT_TRUE(ov::start_eventos_if_due(st, state_, waiting));
  }
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "a"; }, 60));
  run_for(0.3);
  ov::interrupt_pautaje(state_);
  ASSERT_TRUE(run_until([&] { return idle(); }, 60));
  run_for(0.5);
  EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), rest);
  EXPECT_TRUE(report("evento").empty()) << "an event cut by the stop is not reported";
  {
    auto st = state_->lock();
    EXPECT_FALSE(st->decks.a.pipeline || st->decks.b.pipeline) << "no music after a stop";
    EXPECT_FALSE(st->sequencer.stop_requested);
    EXPECT_FALSE(st->pipelines.comm);
  }
  // The lines left are the next run's.
  {
    const bool waiting = ov::eventos_waiting(list(ov::PendingList::Eventos));
    auto st = state_->lock();
    ASSERT_TRUE(ov::start_eventos_if_due(st, state_, waiting));
  }
  ASSERT_TRUE(run_until([&] { return on_air("song"); }, 60));
  EXPECT_EQ(list_text(list(ov::PendingList::Eventos)), "");
  EXPECT_EQ(report("evento").size(), 2u);
}

TEST_F(EventosTest, WaitingEventsAirAfterTheNextBreaksCommercialsAndBeforeTheMusic) {
  const auto spot = tone("spots/spot.wav", 660, 1);
  const auto e1 = tone("ev/e1.wav", 880, 1.2);
  const auto e2 = tone("ev/e2.wav", 1320, 1.2);
  const auto song = tone("music/song.wav", 330, 3);
  write_file(list(ov::PendingList::Comerciales), spot.string() + "\n");
  const std::string e2_line = e2.string() + "\t0\n";
  write_file(list(ov::PendingList::EventosEspera), e1.string() + "\t0\n" + e2_line);
  make_state({track(song)}, 0.3);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "e1"; }, 60));
  // Rewritten off the air thread, the list may lag its item by the disk's time.
  EXPECT_TRUE(run_until([&] { return list_text(list(ov::PendingList::EventosEspera)) == e2_line; }, 60))
      << "each line leaves as its item starts";
  ASSERT_TRUE(run_until([&] { return on_air("song"); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const double t_spot = first_heard(w, 660), t1 = first_heard(w, 880), t2 = first_heard(w, 1320),
               t_song = first_heard(w, 330);
  ASSERT_GE(t_spot, 0);
  EXPECT_LT(t_spot, t1);
  EXPECT_LT(t1, t2);
  EXPECT_LT(t2, t_song);
  EXPECT_EQ(list_text(list(ov::PendingList::EventosEspera)), "");
  EXPECT_EQ(report("evento").size(), 2u);
}

// An event that arrives just as the next song is being started (the near-end ask, its crossfade) lets that hand-over
// finish: the incoming song comes in whole and then fades out for the event like any song on air. It is never
// replaced unheard, and its report line holds what it aired.
TEST_F(EventosTest, AnEventArrivingAsACrossfadeStartsLetsTheIncomingSongInAndReportsWhatItAired) {
  constexpr double kLevel = 0.5;
  write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n2\n");
  const auto song1 = tone("music/song1.wav", 220, 6);
  const auto song2 = tone("music/song2.wav", 440, 8);
  const auto event = tone("ev/aviso.wav", 880, 1.0);
  make_state({track(song1), track(song2)}, 2.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(run_until([&] { return on_air("song1"); }, 60));
  TickDriver tick(home(), state_);
  // The near-end ask opens song2's start; the event comes then.
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->decks.track_starting || st->decks.fading_out != nullptr;
      },
      60));
  write_file(list(ov::PendingList::Eventos), event.string() + "\n");
  ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.events_running; }, 60));
  ASSERT_TRUE(run_until([&] { return idle(); }, 60));
  EXPECT_TRUE(ovtest::run_until_tone_ended(rec, 880)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();
  const auto s = rec.samples();

  const double song2_whole = ovtest::tone_reaches(s, 440, kLevel, 0.9);
  const double event_in = ovtest::tone_reaches(s, 880, kLevel, 0.5);
  ASSERT_GE(event_in, 0);
  ASSERT_GE(song2_whole, 0) << "the incoming song never came in whole";
  EXPECT_LT(song2_whole, event_in);
  EXPECT_LT(ovtest::tone_level(s, event_in + 0.05, 0.3, 440), 0.05 * kLevel) << "song2 sounds under the event";
  const double heard = last_heard(w, 440) + 0.05 - first_heard(w, 440);
  std::vector<std::string> lines;
  for (const auto& l : report_lines()) {
    if (l.find(song2.string() + ",") != std::string::npos) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 1u) << "song2 reported once";
  const auto at = lines[0].find(song2.string() + ",") + song2.string().size() + 1;
  const double secs = std::stod(lines[0].substr(at));
  EXPECT_NEAR(secs, heard, 1.0) << lines[0];
  EXPECT_EQ(report("evento").size(), 1u);
}

}  // namespace
