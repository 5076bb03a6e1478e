// Commercial breaks on the rig's null sink: jingles around the items that air, the list drained as
// items start, report lines only for what aired, a stop that loses nothing unplayed, one run at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "engine_test_support.hpp"
#include "estudio/automation/break_player.hpp"
#include "estudio/automation/main_tick.hpp"
#include "estudio/automation/pending_lists.hpp"
#include "estudio/automation/pisador.hpp"
#include "estudio/automation/sequencer.hpp"
#include "support/audio_fixtures.hpp"

namespace {

using ovtest::run_for;
using ovtest::run_until;

// Start of the first window where `freq` is heard, in seconds; -1 when never.
double first_heard(const std::vector<ovtest::LevelWindow>& w, double freq) {
  for (const auto& x : w) {
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 20) return x.start_s;
  }
  return -1;
}

class BreakPlayerTest : public ovtest::EngineTest {
 protected:
  std::filesystem::path tone(const std::filesystem::path& rel, double freq, double secs) {
    const auto p = home() / rel;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  std::filesystem::path list() const { return ov::pending_list_path(home(), ov::PendingList::Comerciales); }

  std::vector<std::string> commercial_report() const {
    ov::wait_for_song_reports();  // an item's line is written off the air
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data() / "reporte", ec)) {
      if (e.path().filename().string().rfind("OV6-comercial-", 0) != 0) continue;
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

  bool break_over() { return !state_->lock()->sequencer.sequence_running; }
};

TEST_F(BreakPlayerTest, CommandBreakPlaysJinglesAroundTheItemsThatAirThenMusic) {
  tone("Ondivo/inicio-espacio-pub/open.wav", 440, 0.8);
  tone("Ondivo/fin-espacio-pub/close.wav", 660, 0.8);
  const auto a = tone("spots/a.wav", 880, 1.2);
  const auto b = tone("spots/b.wav", 1320, 1.2);
  const auto music = tone("music/song.wav", 330, 3);
  write_file(list(), (home() / "spots/missing.wav").string() + "\t5\n" + a.string() + "\t0\n" + b.string() + "\t0\n");
  make_state({track(music)}, 0.5);

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->on_air.title == "song" && !st->decks.track_starting;
      },
      60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 330)) << ovtest::describe(rec.heard());
  const auto w = rec.stop();

  const double t440 = first_heard(w, 440), t880 = first_heard(w, 880), t1320 = first_heard(w, 1320),
               t660 = first_heard(w, 660), t330 = first_heard(w, 330);
  ASSERT_GE(t440, 0);
  EXPECT_LT(t440, t880);
  EXPECT_LT(t880, t1320);
  EXPECT_LT(t1320, t660);
  EXPECT_LT(t660, t330);
  EXPECT_EQ(list_text(list()), "");
  const auto report = commercial_report();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(a.string() + ",1,seg,comercial"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find(b.string() + ",1,seg,comercial"), std::string::npos) << report[1];
  EXPECT_EQ(logs.count("Comercial no encontrado: "), 1);
}

// Longest run of 10 ms windows whose RMS is under -50 dBFS between `from` and `to` (seconds).
double longest_quiet(const std::vector<float>& s, double from, double to) {
  constexpr std::size_t kWin = 480;
  const double floor = std::pow(10.0, -50.0 / 20.0);
  double longest = 0, run = 0;
  for (auto i = static_cast<std::size_t>(std::max(0.0, from) * 48000); i + kWin <= s.size() && i < to * 48000;
       i += kWin) {
    double sum = 0;
    for (std::size_t k = i; k < i + kWin; ++k) sum += static_cast<double>(s[k]) * s[k];
    run = std::sqrt(sum / kWin) < floor ? run + 0.01 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Every hand-over of a break is heard as one item ending and the next beginning: jingle to ad, ad to ad, ad to
// closing jingle and that jingle back to the music, with no silence a listener hears between them.
TEST_F(BreakPlayerTest, ItemsFollowEachOtherWithoutSilenceBetween) {
  constexpr double kLevel = 0.5;
  tone("Ondivo/inicio-espacio-pub/open.wav", 440, 0.6);
  tone("Ondivo/fin-espacio-pub/close.wav", 660, 0.6);
  const auto a = tone("spots/a.wav", 880, 0.8);
  const auto b = tone("spots/b.wav", 1320, 0.8);
  const auto c = tone("spots/c.wav", 1760, 0.8);
  const auto music = tone("music/song.wav", 220, 3);
  write_file(list(), a.string() + "\t0\n" + b.string() + "\t0\n" + c.string() + "\t0\n");
  make_state({track(music)}, 0.5);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until(
      [&] {
        auto st = state_->lock();
        return st->on_air.title == "song" && !st->decks.track_starting;
      },
      60));
  EXPECT_TRUE(ovtest::run_until_tone(rec, 220)) << ovtest::describe(rec.heard());
  rec.stop();
  const auto s = rec.samples();

  const double first = ovtest::tone_reaches(s, 440, kLevel, 0.5);
  const double song = ovtest::tone_reaches(s, 220, kLevel, 0.9, first);
  ASSERT_GE(first, 0);
  ASSERT_GT(song, first);
  EXPECT_LE(longest_quiet(s, first, song), 0.05) << ovtest::describe(rec.heard());
  // Each is heard whole: neither its first moments (a prepared item once prerolled them at no level) nor its last
  // (a tail released while the output still held it) are lost to the hand-over.
  const struct {
    double freq;
    double secs;
  } items[] = {{440, 0.6}, {880, 0.8}, {1320, 0.8}, {1760, 0.8}, {660, 0.6}};
  for (const auto& item : items) {
    const auto span = ovtest::heard_span(s, item.freq, kLevel, first);
    EXPECT_GE(span.second - span.first, item.secs - 0.03)
        << item.freq << " Hz heard from " << span.first << " to " << span.second << " s";
  }
}

TEST_F(BreakPlayerTest, ReportHoldsOnlyItemsThatAiredWithTheirRealSeconds) {
  const auto a = tone("spots/a.wav", 880, 2.2);
  const auto bad = write_file("spots/bad.wav", "not audio at all\n");
  const auto c = tone("spots/c.wav", 1320, 1.2);
  // Listed durations are caps: a longer listing never holds dead air nor inflates the report. Each listing is
  // longer than the wait for the break's end, so one held as dead air never lets the break end in time.
  write_file(list(), a.string() + "\t300\n" + bad.string() + "\t150\n" + c.string() + "\t200\n");
  make_state({}, 0.5);
  ovtest::EngineLogCapture logs;
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until([this] { return state_->lock()->sequencer.break_running; }, 60));
  ASSERT_TRUE(run_until([this] { return break_over(); }, 60)) << "a listed length was held as dead air";
  const auto report = commercial_report();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(a.string() + ",2,seg,comercial"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find(c.string() + ",1,seg,comercial"), std::string::npos) << report[1];
  EXPECT_EQ(list_text(list()), "");
  EXPECT_EQ(logs.count("Pipeline error ("), 1);
}

TEST_F(BreakPlayerTest, StopDuringACommercialSilencesAndKeepsTheUnplayedLines) {
  const auto a = tone("spots/a.wav", 880, 5);
  const auto b = tone("spots/b.wav", 1320, 1);
  const std::string rest = b.string() + "\t0\n";
  write_file(list(), a.string() + "\t0\n" + rest);
  make_state({}, 0.5);
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until([this] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  run_for(1.0);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(ovtest::run_until_recorded(rec, 0.3));
  ov::interrupt_pautaje(state_);
  ASSERT_TRUE(run_until([this] { return break_over(); }, 60));
  EXPECT_TRUE(ovtest::run_until_recorded(rec, rec.seconds() + 1.0));
  const auto w = rec.stop();
  double last_sound = -1;
  for (const auto& x : w)
    if (x.peak > 0.02) last_sound = x.start_s;
  EXPECT_LT(last_sound, 0.3 + 0.3 + 0.1) << "silence within 300 ms of the stop";
  EXPECT_EQ(list_text(list()), rest);
  EXPECT_TRUE(commercial_report().empty());
  {
    auto st = state_->lock();
    EXPECT_FALSE(st->sequencer.stop_requested) << "the stop ends with its run";
    EXPECT_FALSE(st->sequencer.break_running);
  }
  // The next start plays the break: the stop did not outlive its run.
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until([this] { return state_->lock()->sequencer.break_running; }, 60));
  ASSERT_TRUE(run_until([this] { return break_over(); }, 60));
  ASSERT_EQ(commercial_report().size(), 1u);
  EXPECT_EQ(list_text(list()), "");
}

TEST_F(BreakPlayerTest, AStopWithNothingRunningAffectsNothingLaterAndRunsNeverOverlap) {
  const auto a = tone("spots/a.wav", 880, 1.2);
  const auto b = tone("spots/b.wav", 1320, 1.2);
  make_state({}, 0.5);
  ov::interrupt_pautaje(state_);
  write_file(list(), a.string() + "\t0\n" + b.string() + "\t0\n");
  ovtest::EngineLogCapture logs;
  ov::start_break_run(home(), state_);
  ASSERT_TRUE(run_until([this] { return state_->lock()->pipelines.comm != nullptr; }, 60));
  ov::start_break_run(home(), state_);  // a second command while the break runs
  ASSERT_TRUE(run_until([this] { return break_over(); }, 60));
  run_for(0.3);
  EXPECT_EQ(logs.count("se aplaza"), 1);
  const auto report = commercial_report();
  ASSERT_EQ(report.size(), 2u) << "each item aired once";
  EXPECT_NE(report[0].find(a.string()), std::string::npos);
  EXPECT_NE(report[1].find(b.string()), std::string::npos);
}

// A break (or a waiting event) decided at a song's end: the song plays on to its crossfade point and fades
// out as the opening jingle enters, and what was paid for, or the event, starts only once the song is gone.
struct SongEndBreak {
  const char* name;
  bool commercial;  // an ad in the commercial list; else a waiting event
};

class BreakAtSongEnd : public BreakPlayerTest, public ::testing::WithParamInterface<SongEndBreak> {};

TEST_P(BreakAtSongEnd, TheSongFadesAtItsCrossfadePointAndNothingPaidSoundsOverIt) {
  constexpr double kSong = 7.0, kFade = 2.0, kLevel = 0.5;
  tone("Ondivo/inicio-espacio-pub/open.wav", 440, 0.8);
  tone("Ondivo/fin-espacio-pub/close.wav", 660, 0.8);
  const auto item = tone("spots/item.wav", 880, 1.5);
  const auto song = tone("music/song.wav", 220, kSong);
  const auto next = tone("music/next.wav", 1320, 2);
  make_state({track(song), track(next)}, kFade);

  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  // Written while the song airs: its end finds them.
  const auto list_path = GetParam().commercial ? list() : ov::pending_list_path(home(), ov::PendingList::EventosEspera);
  write_file(list_path, item.string() + "\t0\n");
  {
    ovtest::AdvanceTick tick(state_);
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          return st->on_air.title == "next" && !st->decks.track_starting;
        },
        60));
    EXPECT_TRUE(ovtest::run_until_tone(rec, 1320, 0.5)) << ovtest::describe(rec.heard());
  }
  rec.stop();
  const auto s = rec.samples();

  const double song_in = ovtest::tone_reaches(s, 220, kLevel, 0.5);
  const double item_in = ovtest::tone_reaches(s, 880, kLevel, 0.5);
  ASSERT_GE(song_in, 0);
  ASSERT_GT(item_in, song_in);
  // Nothing of the song under the item: it had faded out before the item began.
  EXPECT_LT(ovtest::tone_level(s, item_in + 0.05, 0.3, 220), 0.05 * kLevel) << "the song sounds under the item";
  // The song was not cut short: it stood at its level until its crossfade point.
  EXPECT_GT(ovtest::tone_level(s, song_in + kSong - kFade - 0.5, 0.1, 220), 0.8 * kLevel) << "faded out early";
  if (GetParam().commercial) {
    // The opening jingle enters as the song's fade is heard, not seconds before it.
    const double jingle_in = ovtest::tone_reaches(s, 440, kLevel, 0.5);
    ASSERT_GT(jingle_in, 0);
    EXPECT_GT(jingle_in, song_in + kSong - kFade - 0.4);
    EXPECT_LT(jingle_in, song_in + kSong - kFade + 0.4);
    ASSERT_EQ(commercial_report().size(), 1u);
  }
  // And the music is back with the next entry.
  EXPECT_GT(ovtest::tone_reaches(s, 1320, kLevel, 0.9), item_in);
  EXPECT_EQ(list_text(list_path), "");
}

INSTANTIATE_TEST_SUITE_P(Items, BreakAtSongEnd,
                         ::testing::Values(SongEndBreak{"Commercial", true}, SongEndBreak{"WaitingEvent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The break command (the ▶ of a break card, or `tmp/cmd_play_tanda`) comes just after the next song was started, while
// that song is still held for the fade of the one before it: the song was never heard, so it is no airing. It goes back
// to the head of the queue and airs whole after the break, with one report line; the song before it ends as it would.
TEST_F(BreakPlayerTest, ABreakThatOvertakesAnUnheardStartHandsTheSongBack) {
  constexpr double kLevel = 0.5;
  // Long enough that the next song is asked for its whole lead (2 s) before the crossfade is due.
  const auto first = tone("music/first.wav", 440, 8);
  const auto second = tone("music/second.wav", 660, 4);
  const auto spot = tone("spots/spot.wav", 1320, 1);
  struct Case {
    const char* name;
    double after;  // seconds after the second song took the air; negative: while it still opens
    bool by_file;  // through `tmp/cmd_play_tanda` and the air tick
  };
  const Case cases[] = {{"while it opens", -1, false}, {"at once", 0, false}, {"0.5 s", 0.5, false},
                        {"1 s", 1.0, false},           {"1.5 s", 1.5, false}, {"command file, 1 s", 1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "reporte");
    make_state({track(first), track(second)}, 2.0);
    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    ov::on_startup_timer(state_);
    ASSERT_TRUE(await_start());
    const std::uint64_t first_item = state_->lock()->sequencer.air_item;
    {
      ovtest::AdvanceTick tick(state_);
      if (c.after < 0) {
        ASSERT_TRUE(run_until([&] { return state_->lock()->decks.track_starting; }, 60));
      } else {
        ASSERT_TRUE(run_until(
            [&] {
              auto st = state_->lock();
              return st->sequencer.air_item != first_item && !st->decks.track_starting;
            },
            60));
        run_for(c.after);
      }
      // As the break panel does: the card's items into the commercial list, then the command.
      write_file(list(), spot.string() + "\t0\n");
      if (c.by_file) {
        write_file(data() / "tmp" / "cmd_play_tanda", "1");
        ov::AirTickMemory mem;
        ASSERT_TRUE(run_until(
            [&] {
              ov::run_air_tick(home(), state_, true, mem);
              return !std::filesystem::exists(data() / "tmp" / "cmd_play_tanda");
            },
            60));
      } else {
        ov::start_break_run(home(), state_);
      }
      ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.sequence_running; }, 60));
      ASSERT_TRUE(run_until([&] { return break_over(); }, 60));
      ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == second.string(); }, 60))
          << "the song never came back";
      ASSERT_TRUE(ovtest::run_until_tone_ended(rec, 660, 0.3));
    }
    const auto samples = rec.samples();
    rec.stop();
    const auto spot_heard = ovtest::heard_span(samples, 1320, kLevel);
    const auto song_heard = ovtest::heard_span(samples, 660, kLevel);
    ASSERT_GE(spot_heard.first, 0) << "the break did not air";
    // It follows the break as any song does (started a moment before the spot's last samples are heard).
    EXPECT_GT(song_heard.first, spot_heard.second - 0.3) << "the song sounded before the break";
    EXPECT_GE(song_heard.second - song_heard.first, 4.0 - 0.3) << "the song aired whole after the break";
    // One line for each song, with what was heard of it; nothing for the start that gave way.
    ASSERT_TRUE(run_until([&] { return report_lines().size() >= 2; }, 60));
    run_for(0.3);
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(first.string() + ","), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(second.string() + ",4,seg,parrilla"), std::string::npos) << lines[1];
    EXPECT_TRUE(queue_file_entries().empty());
    {
      auto st = state_->lock();
      ov::action_stop(*st, ov::ActiveDeck::A);
      ov::action_stop(*st, ov::ActiveDeck::B);
    }
    state_.reset();
    ASSERT_TRUE(run_until([] { return ov::engine_work_in_flight() == 0; }, 60));
  }
}

// A report line carries the seconds the item really played, in every format the station airs: an ad heard whole
// (Ogg files were billed as one second of several), and a song that the operator's Next cuts with a crossfade.
TEST_F(BreakPlayerTest, ReportLinesCarryTheSecondsPlayedInEveryFormat) {
  constexpr double kLevel = 0.5;
  struct Case {
    const char* name;
    ovtest::AudioFormat format;
    const char* ext;
  };
  const Case cases[] = {{"Ogg Vorbis", ovtest::AudioFormat::OggVorbis, "ogg"},
                        {"Opus in Ogg", ovtest::AudioFormat::OggOpus, "opus"},
                        {"FLAC", ovtest::AudioFormat::Flac, "flac"},
                        {"MP3 CBR", ovtest::AudioFormat::Mp3, "mp3"},
                        {"MP3 VBR without Xing", ovtest::AudioFormat::Mp3Vbr, "mp3"},
                        {"WAV", ovtest::AudioFormat::Wav, "wav"},
                        {"M4A", ovtest::AudioFormat::M4a, "m4a"}};
  const auto next = tone("music/next.wav", 330, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "reporte");
    // Two ads: the second is opened while the first airs, as in any break.
    const auto ad = home() / "spots" / (std::string("ad-") + c.ext + "." + c.ext);
    const auto ad2 = home() / "spots" / (std::string("ad2-") + c.ext + "." + c.ext);
    std::filesystem::create_directories(ad.parent_path());
    ASSERT_TRUE(ovtest::make_tone(ad, 880, 4, c.format));
    ASSERT_TRUE(ovtest::make_tone(ad2, 1320, 3, c.format));
    const auto song = home() / "music" / (std::string("song-") + c.ext + "." + c.ext);
    ASSERT_TRUE(ovtest::make_tone(song, 660, 8, c.format));

    // The ad, heard whole in a break.
    write_file(list(), ad.string() + "\t0\n" + ad2.string() + "\t0\n");
    make_state({}, 1.0);
    ov::start_break_run(home(), state_);
    ASSERT_TRUE(run_until([&] { return state_->lock()->sequencer.sequence_running; }, 60));
    ASSERT_TRUE(run_until([&] { return break_over(); }, 60));
    const auto ads = commercial_report();
    ASSERT_EQ(ads.size(), 2u);
    EXPECT_NE(ads[0].find(ad.string() + ",4,seg,comercial"), std::string::npos) << ads[0];
    EXPECT_NE(ads[1].find(ad2.string() + ",3,seg,comercial"), std::string::npos) << ads[1];

    // The song, cut by Next a few seconds in: its line holds what was heard of it, fade included.
    make_state({track(song), track(next)}, 1.0);
    ovtest::MonitorRecorder rec("ov_main");
    ASSERT_TRUE(rec.start());
    ov::on_startup_timer(state_);
    ASSERT_TRUE(await_start());
    ASSERT_TRUE(ovtest::run_until_tone(rec, 660));
    run_for(2.5);
    ov::command_next(state_, ov::NextFrom::Toolbar);
    ASSERT_TRUE(await_start());
    ASSERT_TRUE(ovtest::run_until_tone(rec, 330));
    ASSERT_TRUE(run_until([&] { return !report_lines().empty(); }, 60));
    const auto samples = rec.samples();
    rec.stop();
    const auto heard = ovtest::heard_span(samples, 660, kLevel * 0.1);  // down to a twentieth of its level
    ASSERT_GE(heard.first, 0);
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = lines[0].substr(lines[0].rfind(song.string() + ",") + song.string().size() + 1);
    const int billed = std::stoi(tail.substr(0, tail.find(',')));
    EXPECT_NEAR(billed, heard.second - heard.first, 1.0) << lines[0];
    {
      auto st = state_->lock();
      ov::action_stop(*st, ov::ActiveDeck::A);
      ov::action_stop(*st, ov::ActiveDeck::B);
    }
    state_.reset();
    ASSERT_TRUE(run_until([] { return ov::engine_work_in_flight() == 0; }, 60));
  }
}

// A waiting event whose file does not open (its open blocks, as on a stalled mount) once the break before it has
// ended: nothing else airs, so it is not waited for. It is skipped with one warning and the music follows, with no
// more silence at that place than any hand-over.
TEST_F(BreakPlayerTest, AWaitingEventThatDoesNotOpenIsSkippedWithoutDeadAir) {
  const auto spot = tone("spots/spot.wav", 880, 1.5);
  const auto music = tone("music/song.wav", 330, 3);
  const auto slow = home() / "eventos" / "slow.wav";
  std::filesystem::create_directories(slow.parent_path());
  ASSERT_EQ(mkfifo(slow.c_str(), 0644), 0);  // no writer: whoever opens it waits
  write_file(list(), spot.string() + "\t0\n");
  write_file(ov::pending_list_path(home(), ov::PendingList::EventosEspera), slow.string() + "\n");
  make_state({track(music)}, 0.5);

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::on_startup_timer(state_);  // the start finds the break and the waiting event first
  ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.path == music.string(); }, 60));
  ASSERT_TRUE(ovtest::run_until_tone(rec, 330));
  ASSERT_TRUE(ovtest::run_until_recorded(rec, rec.seconds() + 0.3));
  const auto samples = rec.samples();
  rec.stop();
  const auto spot_heard = ovtest::heard_span(samples, 880, 0.5);
  const auto music_heard = ovtest::heard_span(samples, 330, 0.5);
  ASSERT_GE(spot_heard.first, 0);
  ASSERT_GE(music_heard.first, 0);
  EXPECT_LE(longest_quiet(samples, spot_heard.first, music_heard.first + 0.2), 0.3)
      << "spot " << spot_heard.first << "-" << spot_heard.second << " s, music from " << music_heard.first << " s";
  EXPECT_EQ(logs.count("se salta"), 1);

  // The open that was given up returns once a writer comes, and its pipeline is let go.
  const int writer = open(slow.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
}

}  // namespace

// A sweeper is due 800 ms into its song; here the song is a short jingle that ends before then, and a break card
// waits at its end: the break begins first. The sweeper belonged to the jingle: it is dropped, never laid over the
// break's opening jingle (which it would cut, and the first ad then cut it in turn). The operator's sweeper button
// pressed while the opening airs gives way the same.
struct SweeperAtBreak {
  const char* name;
  bool button;  // the toolbar's sweeper, pressed as the opening airs; else the automatic one of the short entry
};

class SweeperAsBreakBegins : public BreakPlayerTest, public ::testing::WithParamInterface<SweeperAtBreak> {};

TEST_P(SweeperAsBreakBegins, TheOpeningJingleIsHeardWholeThenTheAds) {
  constexpr double kLevel = 0.5, kOpening = 2.0;
  const auto sweepers = home() / "pisadores";
  tone("pisadores/sweeper.wav", 550, 1.0);
  tone("Ondivo/inicio-espacio-pub/open.wav", 440, kOpening);
  const auto ad = tone("spots/card0.wav", 880, 1.0);
  const auto jingle = tone("music/j3.wav", 330, 0.5);
  const auto next = tone("music/next.wav", 1320, 2);
  // Sweepers on, from that folder, over every track.
  write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n1\n1\n" + sweepers.string() + "\n1\n\n");
  make_state({track(jingle), track(next)}, 0.2);

  ovtest::EngineLogCapture logs;
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  ov::start_next_track(state_, 0);
  ASSERT_TRUE(await_start());
  write_file(list(), ad.string() + "\t0\n");
  {
    ovtest::AdvanceTick tick(state_);
    if (GetParam().button) {
      ASSERT_TRUE(run_until([&] { return state_->lock()->on_air.comm_label == "open"; }, 60));
      ov::on_pisador_clicked(home(), state_);
    }
    ASSERT_TRUE(run_until(
        [&] {
          auto st = state_->lock();
          return st->on_air.title == "next" && !st->decks.track_starting;
        },
        60));
    EXPECT_TRUE(ovtest::run_until_tone(rec, 1320, 0.5)) << ovtest::describe(rec.heard());
  }
  rec.stop();
  const auto s = rec.samples();

  const double open_in = ovtest::tone_reaches(s, 440, kLevel, 0.5);
  ASSERT_GE(open_in, 0) << ovtest::describe(rec.heard());
  EXPECT_GT(ovtest::tone_level(s, open_in + kOpening - 0.5, 0.3, 440), 0.8 * kLevel) << "the opening was cut";
  // Over the entry it was due for it may sound (a machine slow to begin the break), its output's last samples under
  // the opening's start too, never later.
  EXPECT_LT(ovtest::tone_reaches(s, 550, kLevel, 0.2, open_in + 0.8), 0) << "the sweeper sounded over the break";
  if (GetParam().button) {
    EXPECT_EQ(logs.count("Reproduciendo: 🎯"), 0);
  }
  const double ad_in = ovtest::tone_reaches(s, 880, kLevel, 0.5);
  EXPECT_GT(ad_in, open_in + kOpening - 0.4) << "the ad came before the opening's end";
  ASSERT_EQ(commercial_report().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sweepers, SweeperAsBreakBegins,
                         ::testing::Values(SweeperAtBreak{"DueOverTheEntryBefore", false},
                                           SweeperAtBreak{"ButtonDuringTheOpening", true}),
                         [](const auto& info) { return std::string(info.param.name); });
