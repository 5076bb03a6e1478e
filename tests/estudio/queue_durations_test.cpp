/*
 * Checks how a queue line becomes a duration in seconds and a display name. The duration comes
 * from the line's own field, else from the file's header, else from a run of ffprobe. The fixture
 * replaces ffprobe with a script that logs its runs, so the tests can check how often it was
 * called as well as what was answered. An expected 12.5 therefore means that the script was asked.
 * The last test uses the asynchronous form, whose answer arrives only while the test iterates the
 * GLib main loop.
 */
#include "estudio/automation/queue_durations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;

// Puts a stand-in `ffprobe` first on PATH. It logs each argument vector (one line, arguments
// separated by "|") and answers "N/A" for names holding "NOTAVAIL", else 12.5.
class DurationsTest : public ovtest::TempHomeTest {
 protected:
  // The base class goes first because home() is used right after it. PATH is changed for the whole
  // process, so TearDown has to put it back.
  void SetUp() override {
    TempHomeTest::SetUp();
    const fs::path bin = home() / "bin";
    fs::create_directories(bin);
    calls_ = home() / "ffprobe.calls";
    // "$*" joins the arguments with the first character of IFS, which is changed in a subshell so
    // that the rest of the script keeps the normal one. "$7" is the file argument, so the script
    // depends on the order of arguments that a later test checks.
    const fs::path script = write_file(bin / "ffprobe",
                                       "#!/bin/sh\n"
                                       "(IFS='|'; echo \"$*\") >> '" +
                                           calls_.string() +
                                           "'\n"
                                           "case \"$7\" in *NOTAVAIL*) echo 'N/A' ;; *) echo '12.500000' ;; esac\n");
    // Without the execute permission the search along PATH would pass over the script.
    fs::permissions(script, fs::perms::owner_all);
    // Left empty when PATH was not set at all, so that TearDown can tell that from an empty value
    // and unset it again.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    ::setenv("PATH", (bin.string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    media = home() / "media";
    fs::create_directories(media);
  }
  void TearDown() override {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    TempHomeTest::TearDown();
  }

  // One element for each probe, in the order they ran.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(calls_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path media;

 private:
  fs::path calls_;
  std::optional<std::string> old_path_;
};

TEST_F(DurationsTest, OwnDurationFieldNeedsNoProbe) {
  const std::string file = write_file(media / "a.mp3", "x").string();
  struct Case {
    std::string line;
    double seconds;
  };
  // Worked values: 03:45 is 3 * 60 + 45 = 225, and 1:02:03 is 3600 + 120 + 3 = 3723. In
  // 03:45.000.000 only the minutes count, 3 * 60 = 180. Blanks around the field and any field
  // after it are ignored.
  const Case cases[] = {
      {file + "\t03:45.000", 225},
      {file + "\t03:45.000.000", 180},  // as the player reads the line: the seconds are no number
      {file + "\t1:02:03", 3723},
      {file + "\t 00:30 \tmore", 30},
      {"http://radio.example/live\t00:00", 0},  // streams are never measured
      {"http://radio.example/live 30", 0},
      {"Hora", 0},  // relative: nothing to run
      {"rel/a.mp3\t00:00", 0},
      {media.string() + "/none.mp3", 0},            // missing
      {media.string() + "/none.mp3\t1e308:00", 0},  // sums to infinity: no duration
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(c.line), c.seconds) << c.line;
  // The zeros count here as well: streams, relative names and missing files must be answered
  // without starting a process.
  EXPECT_TRUE(calls().empty());
}

TEST_F(DurationsTest, AFileIsMeasuredOnceWhileItIsUnchanged) {
  const fs::path file = write_file(media / "a b.mp3", "first");
  // Four ways to name one file, none with a usable duration: a zero field, no field, a suffix
  // after "|", and a bare number. They share one remembered measurement, so only the first runs
  // the script.
  const std::string lines[] = {file.string() + "\t00:00", file.string(), file.string() + "|135|0|0",
                               file.string() + "\t245"};
  for (const auto& line : lines) EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(line), 12.5) << line;
  ASSERT_EQ(calls().size(), 1u);
  // The space in "a b.mp3" stays inside a single argument, and the file: prefix makes ffprobe take
  // the path as a local file.
  EXPECT_EQ(calls()[0],
            "-v|error|-show_entries|format=duration|-of|default=noprint_wrappers=1:nokey=1|file:" + file.string());

  // Replaced by another file: measured again.
  write_file(file, "second, longer");
  // Two writes close together could get the same timestamp, so it is moved forward. The size
  // changes too, so this test does not tell which of the two triggers the new measurement.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(file.string()), 12.5);
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(DurationsTest, FailuresAreNotRemembered) {
  const fs::path na = write_file(media / "NOTAVAIL.mp3", "x");
  EXPECT_EQ(ov::duration_for_queue_line(na.string()), 0);  // shown as "—"
  EXPECT_EQ(ov::duration_for_queue_line(na.string()), 0);
  // Two questions, two runs: an "N/A" answer gives 0 but is asked again next time.
  EXPECT_EQ(calls().size(), 2u);

  const fs::path later = media / "later.mp3";
  EXPECT_EQ(ov::duration_for_queue_line(later.string()), 0);
  // A missing file gives 0 without a probe, so the count stays at 2. That 0 is not kept either, as
  // the file is measured once it exists.
  EXPECT_TRUE(calls().size() == 2u);
  write_file(later, "x");
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(later.string()), 12.5);
}

TEST_F(DurationsTest, FolderItemsUseTheirFirstAudioFile) {
  const fs::path spots = media / "spots";
  write_file(spots / "b.wav", "x");
  write_file(spots / "a.MP3", "x");  // fails the exact-case test
  write_file(spots / "Z.mp3", "x");  // sorts before b
  write_file(spots / "notes.txt", "x");
  // The three spellings of a folder are equivalent. The name is the folder's plus "-random", with
  // 12.5 seconds cut down to 00:12.
  for (const std::string& key : {spots.string() + "/*", spots.string() + "/", spots.string()}) {
    EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(key), 12.5) << key;
    EXPECT_EQ(ov::display_name_for_queue_line(key + "|1234567|0|0"), "spots-random (00:12)") << key;
  }
  ASSERT_FALSE(calls().empty());
  // Names sort by byte, so "Z" (90) comes before "b" (98), and Z.mp3 is the file measured.
  EXPECT_NE(calls()[0].find("|file:" + (spots / "Z.mp3").string()), std::string::npos);

  fs::create_directories(media / "jingles");
  write_file(media / "unmeasurable" / "NOTAVAIL.ogg", "x");
  // With no audio file, or one that gives no duration, the name has no time in brackets.
  EXPECT_EQ(ov::display_name_for_queue_line((media / "jingles").string() + "/*"), "jingles-random");
  EXPECT_EQ(ov::display_name_for_queue_line((media / "unmeasurable").string() + "/*"), "unmeasurable-random");
  EXPECT_FALSE(ov::first_audio_duration_in_dir(media / "missing"));
  EXPECT_EQ(ov::duration_for_queue_line((media / "jingles").string()), 0);
}

TEST_F(DurationsTest, DisplayNames) {
  struct Case {
    std::string line, name;
  };
  // Only the last extension is removed, so tema.final.flac keeps "tema.final". A stream keeps its
  // whole text up to the TAB, and "/" has no file name to show, so it stays as it is.
  const Case cases[] = {
      {"/m/a.mp3\t03:45", "a"},
      {"/spots/a.mp3|135|20250101|20251231", "a"},
      {"  /m/tema.final.flac  ", "tema.final"},
      {"Hora", "Hora"},
      {"http://radio.example/live 30", "http://radio.example/live 30"},
      {"https://radio.example/a\t00:00", "https://radio.example/a"},
      {"HTTP://radio.example/Up", "Up"},  // only the exact lower-case schemes are streams
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::display_name_for_queue_line(c.line), c.name) << c.line;
  EXPECT_TRUE(calls().empty());
}

// A PCM WAV of `seconds` at 8 kHz, mono, 8 bits: the header alone tells its length.
std::string wav_bytes(double seconds) {
  // One byte per sample, so 2.5 seconds are 8000 * 2.5 = 20000 bytes.
  const auto data_size = static_cast<std::uint32_t>(8000 * seconds);
  std::string out;
  auto u32 = [&out](std::uint32_t v) {
    // WAV numbers are stored lowest byte first. Shifting gives that order on any host.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&out](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  // This size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the data
  // chunk's header, then the samples. For 2.5 seconds that is 20036.
  u32(36 + data_size);
  out += "WAVEfmt ";
  u32(16);
  u16(1);     // PCM
  u16(1);     // mono
  u32(8000);  // samples per second
  u32(8000);  // bytes per second
  u16(1);     // block size
  u16(8);     // bits
  out += "data";
  u32(data_size);
  // In unsigned 8-bit audio 0x80 is the middle level, so the samples are silence.
  out += std::string(data_size, '\x80');
  return out;
}

// The header reader answers first; ffprobe (which can take long) only runs for what it cannot read.
TEST_F(DurationsTest, HeadersAreReadBeforeAnyProbe) {
  const fs::path wav = write_file(media / "dos.wav", wav_bytes(2.5));
  // 2.5 differs from the script's 12.5, so the value itself shows that the header was used.
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(wav.string()), 2.5);
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(wav.string() + "|1234567|0|0"), 2.5);
  EXPECT_TRUE(calls().empty());

  const fs::path junk = write_file(media / "junk.mp3", "not audio");
  EXPECT_DOUBLE_EQ(ov::duration_for_queue_line(junk.string()), 12.5);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(DurationsTest, TheAsynchronousFormAnswersOnTheLoopWhileItsOwnerLives) {
  const fs::path wav = write_file(media / "uno.wav", wav_bytes(1.0));
  const fs::path junk = write_file(media / "junk.ogg", "not audio");

  auto owner = std::make_shared<int>(0);
  std::optional<std::vector<double>> got;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id answered_on;
  ov::durations_for_queue_lines_async({wav.string(), junk.string(), "/m/a.mp3\t00:30", "http://radio.example/live"},
                                      owner, [&](std::vector<double> seconds) {
                                        got = std::move(seconds);
                                        answered_on = std::this_thread::get_id();
                                      });
  while (!got) g_main_context_iteration(nullptr, TRUE);  // the window's loop
  // The answers keep the order of the lines, and each comes by another route: header, script, own
  // field, and a stream that is not measured.
  EXPECT_EQ(*got, (std::vector<double>{1.0, 12.5, 30, 0}));
  // The callback runs on the thread that iterates the loop, so it can write to the test's local
  // variables without a lock.
  EXPECT_EQ(answered_on, main_thread);

  // The window closed before the answer came: nothing is called back, in a quiet period measured from the
  // answer to a live request made after it.
  bool called = false;
  auto gone = std::make_shared<int>(0);
  std::weak_ptr<int> watch = gone;
  ov::durations_for_queue_lines_async({wav.string()}, gone, [&](std::vector<double>) { called = true; });
  gone.reset();
  // Shows that the pending request does not keep its owner alive. If it held a strong reference,
  // the callback would still run.
  ASSERT_TRUE(watch.expired());
  got.reset();
  // Made after the abandoned request and with a living owner, so its answer marks the point from
  // which the short extra wait starts.
  ov::durations_for_queue_lines_async({wav.string()}, owner, [&](std::vector<double> seconds) { got = seconds; });
  while (!got) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(ovtest::run_until([&] { return called; }, 0.1));
}

}  // namespace
