/*
 * Checks how entries turn into lines of the queue file and back, and what happens to the file when
 * playlists are merged in, lines are swapped or folders are scanned for audio. The line tests are
 * tables of text and expected path, seconds and title, run straight through the parsers. The
 * others work in a temporary home, where the fixture works out the queue file's path and a test
 * compares the file's exact text with the queue in memory. Text that cannot be decoded has to
 * leave both as they were, and log captures count the warnings that go with a refusal. The edit
 * through the shared state runs as a file job, so its test waits for the jobs before it looks.
 */
#include "estudio/automation/queue_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "common/file_jobs.hpp"
#include "common/player_files.hpp"
#include "support/audio_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::Track;
using ovtest::LogCapture;

// Takes the duration before the title, while Track itself is filled in the order path, title,
// duration. The title defaults to empty, so a comparison with a loaded entry has to pass the title
// the reader derives from the file name.
Track track(std::string path, double duration, std::string title = "") {
  return Track{std::move(path), std::move(title), duration};
}

// Compares queues by path and order alone, since a reload may change the title and cut the
// fraction off the duration.
std::vector<std::string> paths_of(const std::vector<Track>& q) {
  std::vector<std::string> out;
  for (const auto& t : q) out.push_back(t.path);
  return out;
}

// The fraction is cut, not rounded: 225.7 s gives 3 min 45 s and 3599.99 s stays at 59:59. The
// hours field appears once an hour is reached and may pass two digits, as 360000 s gives
// 100:00:00. Negative and NaN input become zero. The largest unsigned 64-bit count,
// 18446744073709551615, is 5124095576030431 hours with 15 seconds left over.
TEST(QueueLine, DurationIsWrittenFromWholeSeconds) {
  struct Case {
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {0, "00:00"},
      {225.7, "03:45"},
      {3599.99, "59:59"},
      {3602, "01:00:02"},
      {360000, "100:00:00"},
      {-5, "00:00"},
      {std::nan(""), "00:00"},
      {1e30, "5124095576030431:00:15"},  // saturates at the largest 64-bit count of seconds
  };
  for (const auto& c : cases) EXPECT_EQ(ov::player_files::format_queue_duration(c.seconds), c.text) << c.seconds;
}

// A queue line needs a non-empty path and a separator, a tab or two spaces; without either it is
// skipped. A duration that does not parse keeps the entry at 0 s. Fields are trimmed, a third tab
// field is ignored, and text after the audio extension is cut off, so "/m/a.mp3/old-tail" reads as
// "/m/a.mp3". With two fields the first counts minutes with no upper limit: 75:10 is 75 × 60 + 10
// = 4510 s.
TEST(QueueLine, ReaderAcceptsEveryWritersForm) {
  struct Case {
    std::string line;
    std::optional<std::string> path;  // nothing: the line is skipped
    double seconds;
    std::string title;
  };
  const Case cases[] = {
      {"/m/a.mp3\t03:45", "/m/a.mp3", 225, "a"},
      {"/m/a.mp3\t03:45.000", "/m/a.mp3", 225, "a"},             // the finder's MM:SS.000
      {"/m/a.mp3  03:45", "/m/a.mp3", 225, "a"},                 // legacy two spaces
      {"/m/a b  x.mp3  03:45", "/m/a b  x.mp3", 225, "a b  x"},  // cut at the last two spaces
      {"/m/a.mp3\t01:00:02", "/m/a.mp3", 3602, "a"},
      {"/m/a.mp3\t1:00:02", "/m/a.mp3", 3602, "a"},
      {"/m/a.mp3\t75:10.000", "/m/a.mp3", 4510, "a"},  // minutes may pass 59
      {"/m/a.mp3\t245", "/m/a.mp3", 0, "a"},           // a bare number is no duration
      {"/m/a.mp3\t1:00\textra", "/m/a.mp3", 60, "a"},
      {" /m/a.mp3 \t 03:45 \r", "/m/a.mp3", 225, "a"},
      {"/m/a.mp3/old-tail\t00:10", "/m/a.mp3", 10, "a"},
      {"Hora\t00:00", "Hora", 0, "Hora"},
      {"http://radio.example/live.mp3\t00:00", "http://radio.example/live.mp3", 0, "live"},
      {"/m/a.mp3", std::nullopt, 0, ""},
      {"\t03:45", std::nullopt, 0, ""},
      {"  03:45", std::nullopt, 0, ""},
      {" \t \r", std::nullopt, 0, ""},
      {"", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    const auto got = ov::parse_queue_line(c.line);
    // Has to be an ASSERT: the checks below dereference both optionals, and the next line leaves
    // the loop early just for lines that both sides agree to skip.
    ASSERT_EQ(got.has_value(), c.path.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->path, *c.path) << c.line;
    EXPECT_DOUBLE_EQ(got->duration, c.seconds) << c.line;
    EXPECT_EQ(got->title, c.title) << c.line;
  }
}

// The player and the scheduler each read the queue with a reader of their own: whatever duration either of them
// writes must come back as the same seconds on both sides, or the scheduler fills to another end than the air plays.
TEST(QueueLine, PlayerAndSchedulerReadEachOthersDurationsAlike) {
  // The values sit on both sides of the points where the written form changes: 59 s, 3599 s as the
  // last without an hours field, 3600 s as the first with one, and 360000 s with three-digit
  // hours.
  for (const std::uint64_t seconds : {0, 1, 59, 225, 3599, 3600, 3602, 3725, 86399, 360000}) {
    auto player = ov::format_queue_line(track("/m/a.mp3", static_cast<double>(seconds)));
    ASSERT_TRUE(player) << seconds;
    player->pop_back();  // its line feed
    const std::string scheduler = "/m/a.mp3\t" + ov::player_files::queue_duration(seconds);
    // Both writers' lines go through both readers, four combinations for a value, so a change to
    // one writer or one reader alone shows up here.
    for (const std::string& line : {*player, scheduler}) {
      const auto read = ov::parse_queue_line(line);
      ASSERT_TRUE(read) << line;
      EXPECT_DOUBLE_EQ(read->duration, static_cast<double>(seconds)) << line;
      EXPECT_DOUBLE_EQ(ov::player_files::queue_line_seconds(line), static_cast<double>(seconds)) << line;
    }
  }
}

// Looser than the queue's grammar: a path without a duration is a valid entry of 0 s, and a bare
// number counts as seconds with its fraction, 245.5 staying 245.5. Minutes that do not parse count
// as zero, so "x:30" gives 30 s. Just the blank line is skipped. A path that ends in a slash has
// no file name to make a title from and gets "Audio".
TEST(PlaylistLine, GrammarOfOndivoFiles) {
  struct Case {
    std::string line;
    std::optional<std::string> path;
    double seconds;
    std::string title;
  };
  const Case cases[] = {
      {"/m/b.flac\t04:05.000", "/m/b.flac", 245, "b"},
      {"/m/b.flac\t245.5", "/m/b.flac", 245.5, "b"},
      {"/m/b.flac", "/m/b.flac", 0, "b"},
      {"/m/b.flac\t1:02:03", "/m/b.flac", 60, "b"},  // H:MM:SS reads as h×60
      {"/m/b.flac\tabc", "/m/b.flac", 0, "b"},
      {"/m/b.flac\tx:30", "/m/b.flac", 30, "b"},
      {"  /m/b.flac/x \t 03:00 ", "/m/b.flac/x", 180, "x"},  // taken verbatim, no cleaning
      {"/m/\t03:00", "/m/", 180, "Audio"},
      {"   ", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    const auto got = ov::parse_playlist_line(c.line);
    ASSERT_EQ(got.has_value(), c.path.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->path, *c.path) << c.line;
    EXPECT_DOUBLE_EQ(got->duration, c.seconds) << c.line;
    EXPECT_EQ(got->title, c.title) << c.line;
  }
}

class QueueFileTest : public ovtest::TempHomeTest {
 protected:
  // The base set-up has to run first, because home() and data() are what the paths here are built
  // from.
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
    queue_file = ov::queue_file_path(home());
  }
  fs::path queue_file;
};

TEST_F(QueueFileTest, RoundTripThroughTheQueueFile) {
  // The first title is "A" on purpose: the file has no title field, so the entry comes back as
  // "a", taken from its file name, and its 225.7 s come back as 225.
  const std::vector<Track> queue = {track("/m/a.mp3", 225.7, "A"), track("/m/b.mp3", 0), track("/m/c.mp3", 3602)};
  ASSERT_TRUE(ov::save_playlist_to_file(queue, queue_file));
  EXPECT_EQ(read_file(queue_file), "/m/a.mp3\t03:45\n/m/b.mp3\t00:00\n/m/c.mp3\t01:00:02\n");

  const auto back = ov::load_playlist(queue_file);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], track("/m/a.mp3", 225, "a"));
  EXPECT_EQ(back[1], track("/m/b.mp3", 0, "b"));
  EXPECT_EQ(back[2], track("/m/c.mp3", 3602, "c"));

  // Saving an empty queue leaves an empty file behind; it does not remove the file.
  ASSERT_TRUE(ov::save_playlist_to_file({}, queue_file));
  EXPECT_EQ(read_file(queue_file), "");
}

TEST_F(QueueFileTest, LoadSkipsBlankAndMalformedLines) {
  // Mixes a CRLF ending, a line of blanks, a line without a duration, one without a path and a
  // legacy two-space line that ends the file with no line feed. The two good entries must survive
  // their neighbours.
  write_file(queue_file, "\n/m/a.mp3\t03:45\r\n   \nno-duration\n\t01:00\n/m/b.mp3  00:10");
  EXPECT_EQ(paths_of(ov::load_playlist(queue_file)), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
}

TEST_F(QueueFileTest, UnreadableQueueIsEmptyAndNeverOverwritten) {
  // The bytes \xff and \xfe cannot occur in UTF-8. One such line makes the whole file count as
  // unreadable, its sound first line included, so the load returns nothing rather than a partial
  // queue.
  const std::string bad = "/m/a.mp3\t03:45\n/m/\xff\xfe.mp3\t01:00\n";
  write_file(queue_file, bad);
  LogCapture logs;
  EXPECT_TRUE(ov::load_playlist(queue_file).empty());
  EXPECT_EQ(logs.at(spdlog::level::warn, "No se pudo leer playlist " + queue_file.string() + ": ").size(), 1u);

  // The empty queue that the failed load gave must not reach the disk: a save checks the text
  // already there and returns false, or the operator's entries would be lost.
  EXPECT_FALSE(ov::save_playlist_to_file({track("/m/new.mp3", 10)}, queue_file));
  EXPECT_EQ(read_file(queue_file), bad);

  // Nor does a failed insertion or a playlist merge write over it.
  std::vector<Track> queue;
  std::uint64_t version = 0;
  write_file(home() / "list.ondivo", "/m/x.mp3\t00:10.000\n");
  // The list itself is good here, so the refusal comes from the queue file it would be merged
  // into.
  EXPECT_FALSE(ov::apply_ondivo_file(queue, version, home() / "list.ondivo", true, 0, queue_file));
  EXPECT_EQ(read_file(queue_file), bad);
  EXPECT_FALSE(logs.at(spdlog::level::warn, "apply_ondivo_file: no se edita").empty());
}

TEST_F(QueueFileTest, PathsThatWouldSplitALineAreLeftOut) {
  LogCapture logs;
  // The three bad paths hold a line feed, a carriage return and a tab. The tab matters because the
  // reader ends the path at the first one: "/m/d\te.mp3" would come back as "/m/d". Such entries
  // are dropped with one warning apiece and the save still succeeds with the rest.
  const std::vector<Track> queue = {track("/m/a.mp3", 1), track("/m/evil\n/m/injected.mp3", 2), track("/m/b\rc.mp3", 3),
                                    track("/m/d\te.mp3", 4), track("/m/f.mp3", 5)};
  ASSERT_TRUE(ov::save_playlist_to_file(queue, queue_file));
  EXPECT_EQ(read_file(queue_file), "/m/a.mp3\t00:01\n/m/f.mp3\t00:05\n");
  EXPECT_EQ(logs.at(spdlog::level::warn, "save_playlist_to_file").size(), 3u);
  EXPECT_FALSE(ov::format_queue_line(track("/m/x\ny.mp3", 1)));
}

TEST_F(QueueFileTest, ApplyOndivoFileInsertsOrReplaces) {
  // The blank line is skipped and y.mp3, which has no duration, is still an entry, so the list
  // counts three.
  const fs::path list = write_file("listas/tarde.ondivo", "/m/x.mp3\t00:10.000\n\n/m/y.mp3\n/m/z.mp3\t1:00\n");
  const std::vector<Track> three = {track("/q/0.mp3", 1), track("/q/1.mp3", 1), track("/q/2.mp3", 1)};
  struct Case {
    bool insert;
    std::size_t position;
    std::vector<std::string> expected;
  };
  // A position past the end is clamped to it: 10 in a queue of three appends at 3. Replacing
  // ignores the position.
  const Case cases[] = {
      {true, 1, {"/q/0.mp3", "/m/x.mp3", "/m/y.mp3", "/m/z.mp3", "/q/1.mp3", "/q/2.mp3"}},
      {true, 10, {"/q/0.mp3", "/q/1.mp3", "/q/2.mp3", "/m/x.mp3", "/m/y.mp3", "/m/z.mp3"}},
      {false, 1, {"/m/x.mp3", "/m/y.mp3", "/m/z.mp3"}},
  };
  for (const auto& c : cases) {
    auto queue = three;
    ASSERT_TRUE(ov::save_playlist_to_file(queue, queue_file));
    std::uint64_t version = 7;
    // Made afresh in the loop, so the count of one info line below belongs to this case alone.
    LogCapture logs;
    ASSERT_TRUE(ov::apply_ondivo_file(queue, version, list, c.insert, c.position, queue_file));
    EXPECT_EQ(paths_of(queue), c.expected);
    // A merge of three entries is one change of the queue: the version goes up by one, not by
    // three.
    EXPECT_EQ(version, 8u);
    EXPECT_EQ(paths_of(ov::load_playlist(queue_file)), c.expected);
    // The message gives the clamped position, so the case asking for 10 logs 3.
    const auto info = c.insert ? "Insertados temas desde \"" + list.string() + "\" en posición " +
                                     std::to_string(std::min<std::size_t>(c.position, 3))
                               : "Playlist reemplazada con 3 temas desde \"" + list.string() + "\"";
    EXPECT_EQ(logs.at(spdlog::level::info, info).size(), 1u) << info;
  }
}

TEST_F(QueueFileTest, ApplyOndivoFileOnTheSharedState) {
  const fs::path list = write_file("l.ondivo", "/m/x.mp3\t00:10.000\n");
  ov::AppState initial;
  initial.sequencer.queue = {track("/q/0.mp3", 1), track("/q/1.mp3", 1)};
  initial.sequencer.queue_version = 5;
  ASSERT_TRUE(ov::save_playlist_to_file(initial.sequencer.queue, queue_file));
  const auto state = ov::make_shared_app_state(std::move(initial));
  // This overload gets no file path; the edit lands in the queue file of the test's home. It
  // changes the queue in memory and leaves the file to a job.
  ASSERT_TRUE(ov::apply_ondivo_file(state, list, true, 1));
  // Waits before taking the lock, as the file's text and the count of edits in flight are settled
  // once the job has run.
  ov::wait_for_file_jobs();
  auto locked = state->lock();
  EXPECT_EQ(locked->sequencer.queue_edits_in_flight, 0u);
  EXPECT_EQ(paths_of(locked->sequencer.queue), (std::vector<std::string>{"/q/0.mp3", "/m/x.mp3", "/q/1.mp3"}));
  EXPECT_EQ(locked->sequencer.queue_version, 6u);
  EXPECT_EQ(read_file(queue_file), "/q/0.mp3\t00:01\n/m/x.mp3\t00:10\n/q/1.mp3\t00:01\n");
}

TEST_F(QueueFileTest, ApplyOndivoFileThatCannotBeReadChangesNothing) {
  write_file(queue_file, "/q/0.mp3\t00:01\n");
  write_file("bad.ondivo", "/m/\xff.mp3\t00:10.000\n");
  // Uses replace mode, where the damage would be greatest: a list that failed to load but passed
  // for an empty one would wipe the queue.
  for (const fs::path& list : {home() / "missing.ondivo", home() / "bad.ondivo"}) {
    std::vector<Track> queue = {track("/q/0.mp3", 1)};
    std::uint64_t version = 3;
    LogCapture logs;
    EXPECT_FALSE(ov::apply_ondivo_file(queue, version, list, false, 0, queue_file));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(read_file(queue_file), "/q/0.mp3\t00:01\n");
    EXPECT_EQ(logs.at(spdlog::level::err, "apply_ondivo_file: no se pudo leer \"" + list.string() + "\"").size(), 1u);
  }
}

TEST_F(QueueFileTest, ApplyOndivoFileRefusesACarriageReturnInsideAPath) {
  // A carriage return inside a path drops that entry alone; the call still succeeds and the next
  // line is inserted.
  const fs::path list = write_file("cr.ondivo", "/m/a\rb.mp3\t00:10.000\n/m/ok.mp3\t00:10.000\n");
  std::vector<Track> queue;
  std::uint64_t version = 0;
  ASSERT_TRUE(ov::apply_ondivo_file(queue, version, list, true, 0, queue_file));
  EXPECT_EQ(paths_of(queue), std::vector<std::string>{"/m/ok.mp3"});
  EXPECT_EQ(read_file(queue_file), "/m/ok.mp3\t00:10\n");
}

class InsertPathsTest : public QueueFileTest {
 protected:
  // Gives the path without creating the folder, so a test has to create it before making tones in
  // it.
  fs::path media() const { return home() / "media"; }
};

// Two of the five paths pass. The upper-case extension of a.MP3 is accepted, b.txt fails on its
// extension, c.wav has a good extension but does not decode, and d.mp3 does not exist. The result
// keeps the order of the input.
TEST_F(InsertPathsTest, OnlyExistingDecodableAudioIsInsertedInOrder) {
  fs::create_directories(media());
  ASSERT_TRUE(ovtest::make_tone(media() / "a.MP3", 440, 1.0, ovtest::AudioFormat::Mp3));
  ASSERT_TRUE(ovtest::make_tone(media() / "e.wav", 660, 2.0));
  write_file(media() / "b.txt", "hello");
  write_file(media() / "c.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
  const std::vector<std::string> paths = {(media() / "a.MP3").string(), (media() / "b.txt").string(),
                                          (media() / "c.wav").string(), (media() / "d.mp3").string(),
                                          (media() / "e.wav").string()};
  LogCapture logs;
  const std::vector<Track> tracks = ov::probe_insertable_paths(paths);
  ASSERT_EQ(paths_of(tracks), (std::vector<std::string>{paths[0], paths[4]}));
  EXPECT_EQ(tracks[0].title, "a");
  // MP3 audio is stored in whole frames, so its length may differ a little from the tone's; the
  // WAV below has to match exactly.
  EXPECT_NEAR(tracks[0].duration, 1, 1);
  EXPECT_EQ(tracks[1].duration, 2);

  const auto warns = logs.at(spdlog::level::warn);
  // The total is checked as well as the single messages, so a refused path cannot log twice and an
  // accepted one cannot log at all.
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "b.txt").size(), 1u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "Audio inválido descartado al insertar: " + paths[2]).size(), 1u);
  EXPECT_EQ(logs.at(spdlog::level::warn, "d.mp3").size(), 1u);
}

TEST_F(InsertPathsTest, DirectoriesAndNamesWithLineBreaksAreRefused) {
  write_file(queue_file, "/q/0.mp3\t00:01\n");
  // A folder with an audio extension passes a test on the name, so the refusal has to come from
  // what is on the disk.
  fs::create_directories(media() / "folder.mp3");
  // A decodable file whose name holds a line feed would add a line of its own to the queue file.
  const fs::path newline = media() / "x\ninjected.wav\t00:01\ny.wav";
  // The tone is made under a plain name and then renamed, so the file decodes and its name is the
  // sole ground for refusing it.
  ASSERT_TRUE(ovtest::make_tone(media() / "plain.wav", 440, 0.5));
  fs::rename(media() / "plain.wav", newline);
  LogCapture logs;
  EXPECT_TRUE(ov::probe_insertable_paths({}).empty());
  EXPECT_TRUE(ov::probe_insertable_paths({(media() / "folder.mp3").string(), newline.string()}).empty());
  EXPECT_EQ(logs.at(spdlog::level::warn, "salto de línea").size(), 1u);
}

TEST_F(InsertPathsTest, DurationOfNamesThatAreSpecialInAUri) {
  fs::create_directories(media());
  // In a URI "#" starts a fragment, "?" a query and "%" an escape. A path put into one unescaped
  // would point at another file, and the duration would not come back as 2.
  for (const std::string name : {"tema #1.wav", "¿qué? 100%.wav"}) {
    ASSERT_TRUE(ovtest::make_tone(media() / name, 440, 2.0));
    const Track t = ov::make_track_from_path((media() / name).string());
    EXPECT_EQ(t.duration, 2) << name;
    EXPECT_EQ(t.path, (media() / name).string());
  }
  // A file that cannot be opened still gives a track, with 0 s and the title from its name; the
  // root path has no file name and gets the fixed title.
  EXPECT_EQ(ov::make_track_from_path((media() / "missing.wav").string()),
            track((media() / "missing.wav").string(), 0, "missing"));
  EXPECT_EQ(ov::make_track_from_path("/").title, "desconocido");
}

// Indexes count non-blank lines from zero while blank ones stay where they are: in "A, blank, B,
// C", swapping 2 and 0 exchanges C and A around the gap. A swap that takes place rewrites the line
// ends, so "A\r" loses its carriage return and a last line without a line feed gains one.
TEST_F(QueueFileTest, SwapLinesCountsOnlyNonBlankLines) {
  const fs::path list = data() / "tmp" / "eventoslist";
  struct Case {
    std::string before;
    std::size_t a, b;
    std::string after;
  };
  const Case cases[] = {
      {"A\n\nB\nC\n", 0, 1, "B\n\nA\nC\n"}, {"A\n\nB\nC\n", 2, 0, "C\n\nB\nA\n"},
      {"A\r\n  \nB", 1, 0, "B\n  \nA\n"},   {"A\n\nB\nC\n", 0, 3, "A\n\nB\nC\n"},  // out of range: untouched
      {"A\n\nB\nC\n", 1, 1, "A\n\nB\nC\n"},
  };
  for (const auto& c : cases) {
    write_file(list, c.before);
    (void)ov::swap_lines_in_file(list, c.a, c.b);
    EXPECT_EQ(read_file(list), c.after) << c.before << " " << c.a << "," << c.b;
  }
  const std::string bad = "A\n\xff\nB\n";
  write_file(list, bad);
  LogCapture logs;
  // Undecodable text makes the swap fail before it writes, even though the bad line is one of the
  // two asked for.
  EXPECT_FALSE(ov::swap_lines_in_file(list, 0, 1));
  EXPECT_EQ(read_file(list), bad);
  EXPECT_EQ(logs.at(spdlog::level::warn, "swap_lines_in_file").size(), 1u);
}

TEST_F(QueueFileTest, CountsNonBlankLines) {
  // Five lines, of which "A" and "B" count; a lone carriage return is blank too. An undecodable or
  // missing file gives 0, so a zero does not tell an empty file from a failed read.
  write_file("a", " \nA\r\n\n\t B \n\r\n");
  write_file("bad", "A\n\xff\n");
  EXPECT_EQ(ov::contar_lineas_archivo(home() / "a"), 2u);
  EXPECT_EQ(ov::contar_lineas_archivo(home() / "bad"), 0u);
  EXPECT_EQ(ov::contar_lineas_archivo(home() / "missing"), 0u);
}

// A writer's unfinished temporary (or a lock file) is never one of the folder's files.
TEST_F(QueueFileTest, FolderScansSkipTemporaries) {
  const fs::path dir = home() / "scan";
  write_file(dir / "a.mp3", "x");
  write_file(dir / ".ovtmp-Ab12Cd", "x");
  write_file(dir / ".ovtmp-lock-a.mp3", "");
  // The filter accepts whatever it is given, so the two temporaries can be left out by the scan
  // alone.
  const auto found = ov::scan_folder(dir, [](const fs::path&) { return true; });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<fs::path>{dir / "a.mp3"}));
}

TEST_F(QueueFileTest, AudioFileTestsOfFolderScans) {
  const fs::path dir = home() / "scan";
  for (const char* name : {"a.mp3", "b.MP3", "c.m4a", "d.aac", ".mp3", "noext", "e.tar.ogg", "f.flac", "g.wav"}) {
    write_file(dir / name, "x");
  }
  fs::create_directories(dir / "sub.mp3");
  fs::create_symlink(dir / "a.mp3", dir / "link.ogg");
  fs::create_symlink(dir / "gone.mp3", dir / "dangling.mp3");
  struct Case {
    std::string name;
    bool random, in_dir, sweeper, insertable;
  };
  const Case cases[] = {
      {"a.mp3", true, true, true, true},     {"b.MP3", false, false, true, true},
      {"c.m4a", false, true, true, true},    {"d.aac", false, false, false, true},
      {".mp3", false, false, false, false},  {"noext", false, false, false, false},
      {"e.tar.ogg", true, true, true, true}, {"sub.mp3", false, false, true, true},
      {"link.ogg", true, true, true, true},  {"dangling.mp3", false, false, true, true},
      {"f.flac", true, true, true, true},    {"g.wav", true, true, true, true},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    EXPECT_EQ(ov::is_random_audio_file(p), c.random) << c.name;
    EXPECT_EQ(ov::is_dir_audio_file(p), c.in_dir) << c.name;
    EXPECT_EQ(ov::is_sweeper_audio_file(p), c.sweeper) << c.name;
    EXPECT_EQ(ov::is_insertable_audio_extension(p), c.insertable) << c.name;
  }
  auto found = ov::scan_folder(dir, ov::is_random_audio_file);
  ASSERT_TRUE(found);
  // A directory is listed in no fixed order, so the result is sorted before the comparison. The
  // link appears under its own name, not its target's.
  std::sort(found->begin(), found->end());
  EXPECT_EQ(*found,
            (std::vector<fs::path>{dir / "a.mp3", dir / "e.tar.ogg", dir / "f.flac", dir / "g.wav", dir / "link.ogg"}));
  // A missing folder is a failure, distinct from a folder in which nothing matches.
  EXPECT_FALSE(ov::scan_folder(home() / "missing", ov::is_random_audio_file));
}

}  // namespace
