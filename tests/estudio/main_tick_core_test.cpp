/*
 * Checks the decisions of the main tick apart from its window: request and duration parsing,
 * volume and timer thresholds, the silence and drift watchdog, and the small files it exchanges.
 * The watchdog tests pass in made-up times and levels, so they need neither waiting nor sound.
 * They start from one input that counts as silent and change only what the case is about. The
 * watchdog's memory of when silence began travels through its input and result, so a caller must
 * hand the returned value to the next call. The file tests work in the tmp directory of a
 * temporary home.
 */
#include "estudio/automation/main_tick_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "estudio/servidor/mensajes.hpp"
#include "estudio/ui/status_snapshot.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::MonoTime;
using ov::WatchAction;
using ov::WatchTrigger;

// Two or three parts split by colons make a duration: 3:25 is 3 * 60 + 25 = 205. A lone number or
// four parts give 0. A part that is not a number counts as 0, so "x:30" is 30, and spaces around a
// part are ignored.
TEST(MainTickCore, DurationTexts) {
  struct Case {
    const char* text;
    double secs;
  } cases[] = {
      {"3:25", 205}, {"1:02:03", 3723}, {"205", 0},      {"x:30", 30},
      {"", 0},       {"1:2:3:4", 0},    {"00:00:00", 0}, {" 2 : 05", 125},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::parse_play_now_duration(c.text), c.secs) << c.text;
}

// The first tab ends the path, and the rest is kept as the duration text, further tabs included.
// In "1:02:03\textra" the last part is then no number and counts as 0, leaving 3600 + 120 = 3720.
// A missing duration becomes "00:00:00", and an empty path rejects the request. The title is the
// file name without its extension, or "Audio" for the name that is not valid UTF-8.
TEST(MainTickCore, PlayNowGrammar) {
  struct Case {
    const char* text;
    bool valid;
    const char* path;
    const char* duration_text;
    double secs;
    const char* title;
  } cases[] = {
      {"/m/tone.wav", true, "/m/tone.wav", "00:00:00", 0, "tone"},
      {"  /m/tone.wav\t3:25\n", true, "/m/tone.wav", "3:25", 205, "tone"},
      {"/m/a b.mp3\t1:02:03\textra", true, "/m/a b.mp3", "1:02:03\textra", 3720, "a b"},
      {"\t3:25", false, "", "", 0, ""},
      {"   \t  ", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
      // A line feed inside the duration stays in the duration: the path still makes one queue line.
      {"/m/t.wav\t0:\n05", true, "/m/t.wav", "0:\n05", 5, "t"},
      // A control character in the path would break the queue file's lines.
      {"/m/a\rb.wav\t0:05", false, "", "", 0, ""},
      {"/m/\xff\xfe.wav", true, "/m/\xff\xfe.wav", "00:00:00", 0, "Audio"},
  };
  for (const auto& c : cases) {
    const auto r = ov::parse_play_now(c.text);
    ASSERT_EQ(r.has_value(), c.valid) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->duration_text, c.duration_text);
    EXPECT_EQ(r->duration, c.secs) << c.text;
    EXPECT_EQ(r->title, c.title);
  }
}

// Percentages outside 0 to 100 are clamped. A change of 0.004 is too small to count as a move,
// while 0.006 counts.
TEST(MainTickCore, VolumesClampAndIgnoreSmallMoves) {
  EXPECT_EQ(ov::volume_from_percent(150), 1.0);
  EXPECT_EQ(ov::volume_from_percent(-5), 0.0);
  EXPECT_DOUBLE_EQ(ov::volume_from_percent(42), 0.42);
  EXPECT_FALSE(ov::volume_moved(0.900, 0.904));
  EXPECT_TRUE(ov::volume_moved(0.900, 0.906));
}

// A gap must exceed 2 s: exactly 2000 ms is still normal, and 2500 ms is reported as 2.5 seconds.
TEST(MainTickCore, TimerGap) {
  const MonoTime t0{};
  EXPECT_FALSE(ov::timer_gap(t0, t0 + 200ms));
  EXPECT_FALSE(ov::timer_gap(t0, t0 + 2000ms));
  ASSERT_TRUE(ov::timer_gap(t0, t0 + 2500ms));
  EXPECT_DOUBLE_EQ(*ov::timer_gap(t0, t0 + 2500ms), 2.5);
}

// Builds a playing track whose clock and position agree, so there is no drift, and whose levels
// are fresh but silent. Tests change single fields from here; the silence limit is 5 s.
ov::WatchdogInput on_air_at(double pos, MonoTime now) {
  ov::WatchdogInput in;
  in.on_air = true;
  in.playing = true;
  in.silence_max_secs = 5;
  in.position = pos;
  in.now = now;
  // A duration in fractional seconds does not convert implicitly to the clock's integer ticks,
  // hence the cast.
  in.track_started =
      now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(pos));
  in.last_level_at = now;
  in.rms_db_left = -60;
  in.rms_db_right = -60;
  return in;
}

// Silence takes two calls to act. The first only records its start; the second, exactly 5 s later,
// reaches the limit, acts and clears the start. Loop takes precedence over stop_after when both
// are set.
TEST(MainTickCore, SilenceRecordsThenActsByFlags) {
  const MonoTime t0 = MonoTime{} + 1000s;
  struct Case {
    bool loop, stop_after;
    WatchAction action;
    std::string_view word;
  } cases[] = {
      {false, false, WatchAction::Advance, "avanzando"},
      {true, false, WatchAction::Restart, "reiniciando (loop)"},
      {false, true, WatchAction::Stop, "deteniendo"},
      {true, true, WatchAction::Restart, "reiniciando (loop)"},
  };
  for (const auto& c : cases) {
    auto in = on_air_at(30, t0);
    in.loop = c.loop;
    in.stop_after = c.stop_after;
    auto first = ov::run_watchdog(in);
    EXPECT_EQ(first.action, WatchAction::None);
    ASSERT_TRUE(first.silence_since);
    EXPECT_EQ(*first.silence_since, t0);

    auto later = on_air_at(35, t0 + 5s);
    later.loop = c.loop;
    later.stop_after = c.stop_after;
    later.silence_since = first.silence_since;
    const auto second = ov::run_watchdog(later);
    EXPECT_EQ(second.trigger, WatchTrigger::Silence);
    EXPECT_EQ(second.action, c.action);
    EXPECT_FALSE(second.silence_since);
    EXPECT_EQ(ov::action_word(c.loop, c.stop_after), c.word);
  }
}

// Silence needs both channels quiet, so one loud channel is enough to prevent it. Levels that
// stopped arriving also count as silence, whatever their last value: at 1600 ms old they are
// stale, at 1400 ms not yet.
TEST(MainTickCore, SilenceNeedsRealSilence) {
  const MonoTime t0 = MonoTime{} + 1000s;
  struct Case {
    const char* name;
    double left, right;
    std::chrono::milliseconds level_age;
    bool silent;
  } cases[] = {
      {"both below -45", -60, -60, 0ms, true},
      {"one channel loud", -60, -20, 0ms, false},
      {"levels stale", -10, -10, 1600ms, true},
      {"levels fresh and loud", -10, -10, 1400ms, false},
  };
  for (const auto& c : cases) {
    auto in = on_air_at(30, t0);
    in.rms_db_left = c.left;
    in.rms_db_right = c.right;
    in.last_level_at = t0 - c.level_age;
    // Ten seconds is already past the 5 s limit, so a silent case fires in this single call and a
    // loud one must clear the start.
    in.silence_since = t0 - 10s;
    const auto r = ov::run_watchdog(in);
    EXPECT_EQ(r.trigger == WatchTrigger::Silence, c.silent) << c.name;
    if (!c.silent) {
      EXPECT_FALSE(r.silence_since) << c.name;
    }
  }
}

// Each condition alone switches off both checks and forgets the silence start, so silence has to
// be timed afresh once the watchdog is active again.
TEST(MainTickCore, WatchdogOffClearsSilenceStart) {
  const MonoTime t0 = MonoTime{} + 1000s;
  struct Case {
    const char* name;
    void (*tweak)(ov::WatchdogInput&);
  } cases[] = {
      {"limit 0", [](ov::WatchdogInput& in) { in.silence_max_secs = 0; }},
      {"not on air", [](ov::WatchdogInput& in) { in.on_air = false; }},
      {"paused", [](ov::WatchdogInput& in) { in.playing = false; }},
      {"break", [](ov::WatchdogInput& in) { in.break_running = true; }},
      {"events", [](ov::WatchdogInput& in) { in.events_running = true; }},
      {"advance pending", [](ov::WatchdogInput& in) { in.advance_pending = true; }},
  };
  for (const auto& c : cases) {
    auto in = on_air_at(30, t0);
    in.silence_since = t0 - 60s;
    // With the position at 30 s, a clock of 600 s means 570 s of drift, so the input would act on
    // either count without the tweak.
    in.track_started = t0 - 600s;  // a drift too
    c.tweak(in);
    const auto r = ov::run_watchdog(in);
    EXPECT_EQ(r.action, WatchAction::None) << c.name;
    EXPECT_FALSE(r.silence_since) << c.name;
  }
}

// Drift is the clock since the track started less the deck's position: 16 - 10 = 6 s, enough to
// advance even though the sound is loud.
TEST(MainTickCore, DriftOfAStuckPosition) {
  const MonoTime t0 = MonoTime{} + 1000s;
  auto in = on_air_at(10, t0);
  in.rms_db_left = in.rms_db_right = -10;  // not silent
  in.track_started = t0 - 16s;
  const auto r = ov::run_watchdog(in);
  EXPECT_EQ(r.trigger, WatchTrigger::Drift);
  EXPECT_EQ(r.action, WatchAction::Advance);
  EXPECT_NEAR(r.drift, 6.0, 1e-9);
  EXPECT_NEAR(r.clock, 16.0, 1e-9);

  // Before 8 s on the clock, or at position 0, no drift is seen.
  in.position = 1;
  // 7 - 1 is the same 6 s of drift that acted above, so only the short clock holds it back here.
  in.track_started = t0 - 7s;
  EXPECT_EQ(ov::run_watchdog(in).action, WatchAction::None);
  in.position = 0;
  // The clock is now long enough, so position 0 alone must prevent the drift.
  in.track_started = t0 - 60s;
  EXPECT_EQ(ov::run_watchdog(in).action, WatchAction::None);
}

// Early silence is neither acted on nor forgotten: unlike a switched-off watchdog, this case hands
// the recorded start back unchanged.
TEST(MainTickCore, SilenceIgnoredInFirstTwoSeconds) {
  const MonoTime t0 = MonoTime{} + 1000s;
  auto in = on_air_at(1.5, t0);
  in.silence_since = t0 - 60s;
  const auto r = ov::run_watchdog(in);
  EXPECT_EQ(r.action, WatchAction::None);
  ASSERT_TRUE(r.silence_since);  // left as it was
}

TEST(MainTickCore, QueueTotalSumsDurations) {
  using ov::Track;
  EXPECT_EQ(ov::queue_total({{"/a.mp3", "a", 180}, {"/b.mp3", "b", 183.5}}), 363.5);
  EXPECT_EQ(ov::queue_total({}), 0);
}

// Hours appear only when there are some: 247 s is 4 * 60 + 7, shown as 04:07, while 3723 s gets
// three parts. Negative times show as zero.
TEST(MainTickCore, TimeText) {
  EXPECT_EQ(ov::time_text(247), "04:07");
  EXPECT_EQ(ov::time_text(3723), "01:02:03");
  EXPECT_EQ(ov::time_text(-4), "00:00");
  EXPECT_EQ(ov::time_text(0), "00:00");
}

class MainTickFiles : public ovtest::TempHomeTest {
 protected:
  fs::path tmp() const { return data() / "tmp"; }
};

// The files are created in the reverse of the expected order, so the result must follow the
// function's own order, not that of creation. Taking a command deletes its file, which is why the
// second call finds none.
TEST_F(MainTickFiles, CommandFilesAllTakenInOrder) {
  for (const char* name : {"cmd_stop_general", "cmd_stop", "cmd_pause"}) write_file(tmp() / name, "1");
  const auto cmds = ov::take_command_files(tmp());
  using C = ov::RemoteCommand;
  EXPECT_EQ(cmds, (std::vector<C>{C::Pause, C::Stop, C::StopGeneral}));
  EXPECT_FALSE(fs::exists(tmp() / "cmd_pause"));
  EXPECT_FALSE(fs::exists(tmp() / "cmd_stop"));
  EXPECT_TRUE(ov::take_command_files(tmp()).empty());
}

// A missing file and an empty one both give no request, but the empty one stays in place for a
// later tick. Only a file with content is read and removed.
TEST_F(MainTickFiles, RequestFileTakenOnlyWhenComplete) {
  const auto f = tmp() / "play_now";
  EXPECT_FALSE(ov::take_request_file(f));
  write_file(f, "");
  EXPECT_FALSE(ov::take_request_file(f));
  EXPECT_TRUE(fs::exists(f)) << "an empty request is a writer still at work";
  write_file(f, "/m/a.wav\t0:05");
  EXPECT_EQ(ov::take_request_file(f), "/m/a.wav\t0:05");
  EXPECT_FALSE(fs::exists(f));
}

// Line ends, including a carriage return, are removed and blank lines dropped, but the leading
// space of " b" is kept. Joining puts line feeds between entries and none after the last.
TEST_F(MainTickFiles, PendingEntriesKeepLinesUntrimmed) {
  const auto f = write_file(tmp() / "eventos-esperalist", "a\r\n\n b\n   \n");
  const auto e = ov::pending_entries(f);
  EXPECT_EQ(e, (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(ov::join_lines(e), "a\n b");
  // The same non-blank lines with blank lines gone give the same text: no rebuild.
  write_file(f, "a\n b");
  EXPECT_EQ(ov::join_lines(ov::pending_entries(f)), "a\n b");
  EXPECT_TRUE(ov::file_has_content(f));
  // Spaces, tabs and line feeds alone do not count as content, so size is no substitute for this
  // check.
  write_file(f, " \n\t\n");
  EXPECT_FALSE(ov::file_has_content(f));
  EXPECT_TRUE(ov::pending_entries(tmp() / "missing").empty());
  EXPECT_FALSE(ov::file_has_content(tmp() / "missing"));
}

// The two decks are in different states on purpose: one playing deck sets reproduciendo and one
// paused deck sets pausado, so both can be true at once.
TEST_F(MainTickFiles, StatusRecordAndFile) {
  // The blank last line is not counted, which gives 2 entries. The waiting list is never written,
  // and a missing file counts as 0.
  write_file(tmp() / "comercialeslist4", "a\nb\n\n");
  write_file(tmp() / "eventoslist", "x\n");
  ov::StatusFields f;
  f.current_path = "/music/dir.v2/song.name.mp3";
  f.volume = 0.875;
  f.duck_volume = 0.2;
  f.deck_a_state = ov::DeckState::Playing;
  f.deck_b_state = ov::DeckState::Paused;
  f.events_running = true;
  f.current_index = 7;
  const auto e = ov::build_estado(f, tmp());
  EXPECT_TRUE(e.reproduciendo);
  EXPECT_TRUE(e.pausado);
  EXPECT_EQ(e.track_actual, f.current_path);
  // Only the last extension is cut from the file name, and the point in the directory name plays
  // no part.
  EXPECT_EQ(e.titulo_actual, "song.name");
  // 0.875 * 100 = 87.5 is rounded to 88, not cut to 87.
  EXPECT_EQ(e.upvol, 88);
  EXPECT_EQ(e.downvol, 20);
  // The activity flags come from the fields, not from the lists: two commercials are pending here
  // and the flag is still false.
  EXPECT_FALSE(e.comerciales_activos);
  EXPECT_TRUE(e.eventos_activos);
  EXPECT_EQ(e.num_comerciales, 2);
  EXPECT_EQ(e.num_eventos, 1);
  EXPECT_EQ(e.num_eventos_espera, 0);
  EXPECT_EQ(e.indice_actual, 7u);

  ov::escribir_estado_json(tmp(), e);
  const std::string text = read_file(tmp() / "estado.json");
  EXPECT_EQ(text, servidor::codificar_estado(e));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Decoding the written text must give back an equal record, so a field lost on either side would
  // show here.
  const auto back = servidor::decodificar_estado(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);

  ov::StatusFields empty;
  const auto e2 = ov::build_estado(empty, tmp());
  EXPECT_EQ(e2.track_actual, "");
  EXPECT_EQ(e2.titulo_actual, "");
  EXPECT_FALSE(e2.reproduciendo);
  EXPECT_FALSE(e2.pausado);
}

// The result saturates at the range of a byte, not at 100: 9.0 would be 900 and becomes 255.
// Negative values and NaN become 0.
TEST(MainTickCore, VolumeByte) {
  EXPECT_EQ(ov::volume_byte(1.0), 100);
  EXPECT_EQ(ov::volume_byte(0.875), 88);
  EXPECT_EQ(ov::volume_byte(-1), 0);
  EXPECT_EQ(ov::volume_byte(9.0), 255);
  EXPECT_EQ(ov::volume_byte(std::nan("")), 0);
}

}  // namespace
