/*
 * Checks how a chosen track is handed over through two small files: play_now, which holds one
 * track, and the queue playlist4, which grows at either end. Lengths come first, since each
 * handed-over line carries one, read from the audio header or else from ffprobe. The tests compare
 * the exact bytes left in the files, the messages on stderr and the returned status. For refused
 * input or a failed read or write they also check that nothing was changed or created.
 */
#include "rastreo/entrega.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rastreo/stand_in.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A PCM WAV of `seconds` at 8 kHz, mono, 8 bits: its header tells its length and it decodes.
std::string wav_bytes(double seconds) {
  // One byte per sample, so 5 seconds are 40000 bytes of data.
  const auto data_size = static_cast<std::uint32_t>(8000 * seconds);
  std::string out;
  // WAV numbers are written lowest byte first, whatever the order of the machine.
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&out](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: of the 44 header bytes 36 remain, so 5 seconds
  // give 40036.
  u32(36 + data_size);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  out += "data";
  u32(data_size);
  // Samples of 8 bits are unsigned, so 0x80 is the middle value, silence.
  out += std::string(data_size, '\x80');
  return out;
}

// A stand-in ffprobe first on PATH: 3725.9 for names holding "long", 360000 for "huge", "N/A" otherwise.
class HandOverTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The file is the seventh argument, after three options with their values. If the command
    // gains or loses an argument before it, the script looks at the wrong one.
    ovtest::write_stand_in(home() / "bin", "ffprobe", calls(),
                           "case \"$7\" in *long*) echo 3725.900000 ;; *huge*) echo 360000.0 ;; *) echo N/A ;; esac\n");
    path_.emplace(home() / "bin", false);
    // The functions that write do not create this folder, so it has to exist before a test hands
    // anything over.
    fs::create_directories(tmp());
    wav = write_file("music/Cinco Segundos.wav", wav_bytes(5));
  }
  void TearDown() override {
    path_.reset();
    TempHomeTest::TearDown();
  }
  fs::path calls() const { return home() / "ffprobe.calls"; }
  fs::path tmp() const { return data() / "tmp"; }
  fs::path queue() const { return tmp() / "playlist4"; }

  fs::path wav;

 private:
  std::optional<ovtest::PathGuard> path_;
};

TEST(DurationTexts, BothForms) {
  struct Case {
    std::uint64_t seconds;
    std::string text, queue;
  };
  // The queue form has no hours and carries them into the minutes: 01:02:05 becomes 60 + 2 = 62
  // minutes, and 100 hours become 6000.
  const Case cases[] = {{0, "00:00:00", "00:00.000"},
                        {4, "00:00:04", "00:04.000"},
                        {3725, "01:02:05", "62:05.000"},
                        {360000, "100:00:00", "6000:00.000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ov::duration_text(c.seconds), c.text);
    EXPECT_EQ(ov::queue_duration_text(c.text), c.queue);
  }
  // A part that is not a number counts as zero, so only the 2 minutes remain.
  EXPECT_EQ(ov::queue_duration_text("xx:02:yy"), "02:00.000");
  EXPECT_EQ(ov::queue_duration_text(""), "00:00.000");
}

TEST_F(HandOverTest, LengthsFromHeadersOrFfprobe) {
  write_file("music/a long.mkv", "x");
  write_file("music/a huge.mkv", "x");
  write_file("music/na.mkv", "x");
  struct Case {
    fs::path file;
    std::string text;
  };
  // The fraction is cut, not rounded: 3725.9 seconds give 01:02:05. An answer of "N/A" gives zero.
  const Case cases[] = {{wav, "00:00:05"},
                        {home() / "music/a long.mkv", "01:02:05"},
                        {home() / "music/a huge.mkv", "100:00:00"},
                        {home() / "music/na.mkv", "00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(ov::get_duration(c.file), c.text) << c.file;
  // The WAV's header answered; ffprobe ran only for the three it cannot read.
  EXPECT_EQ(ovtest::read_lines(calls()).size(), 3u);

  // With no ffprobe to run, the length is zero as well, not an error. The guard ends with the
  // test, before the fixture drops its own.
  ovtest::PathGuard none(home() / "empty", true);
  EXPECT_EQ(ov::get_duration(home() / "music/a long.mkv"), "00:00:00");
}

TEST_F(HandOverTest, NamesThatLookLikeOptionsReachFfprobeAsFiles) {
  write_file("music/-i long.mkv", "x");
  write_file("music/concat:long.mkv", "x");
  const fs::path old = fs::current_path();
  // The names must be relative here, or they would not begin with "-i" or "concat:". The expected
  // arguments are absolute and start with "file:", so ffprobe can read neither as an option or a
  // protocol.
  fs::current_path(home() / "music");
  EXPECT_EQ(ov::get_duration("-i long.mkv"), "01:02:05");
  EXPECT_EQ(ov::get_duration("concat:long.mkv"), "01:02:05");
  // The working folder belongs to the whole process and must not stay inside a home that is about
  // to be removed.
  fs::current_path(old);
  const auto got = ovtest::read_lines(calls());
  ASSERT_EQ(got.size(), 2u);
  const std::string fixed = "-v|error|-show_entries|format=duration|-of|default=noprint_wrappers=1:nokey=1|";
  EXPECT_EQ(got[0], fixed + "file:" + (home() / "music/-i long.mkv").string());
  EXPECT_EQ(got[1], fixed + "file:" + (home() / "music/concat:long.mkv").string());
}

TEST_F(HandOverTest, PlayNowKeepsOnlyTheLastTrack) {
  CaptureStderr();
  EXPECT_TRUE(ov::write_play_now("/m/first.mp3", "00:03:00").ok());
  EXPECT_TRUE(ov::write_play_now(wav, "00:00:05").ok());
  const std::string err = GetCapturedStderr();
  // The second write replaces the first, and the line has no line break at its end, unlike the
  // lines of the queue.
  EXPECT_EQ(read_file(tmp() / "play_now"), wav.string() + "\t00:00:05");
  EXPECT_EQ(err,
            "[buscador] play_now → /m/first.mp3\t00:03:00\n[buscador] play_now → " + wav.string() + "\t00:00:05\n");
}

TEST_F(HandOverTest, QueueLinesAtEitherEnd) {
  const std::string line = wav.string() + "\t00:05.000\n";
  struct Case {
    std::string name;
    std::optional<std::string> before;
    bool head;
    std::string after, message;
  };
  // Existing lines are kept as they are, even "02:00" without its fraction. When the last line
  // lacks its end, a line break is added first, or the two tracks would run together.
  const Case cases[] = {
      {"append to a missing queue", std::nullopt, false, line, "Agregado a playlist: Cinco Segundos (00:05.000)"},
      {"prepend to a missing queue", std::nullopt, true, line, "Insertado al inicio: Cinco Segundos (00:05.000)"},
      {"prepend to two lines", "/a.mp3\t01:00.000\n/b.mp3\t02:00\n", true, line + "/a.mp3\t01:00.000\n/b.mp3\t02:00\n",
       "Insertado al inicio"},
      {"append after a last line without its end", "/a.mp3\t01:00.000", false, "/a.mp3\t01:00.000\n" + line,
       "Agregado a playlist"},
      {"append to an empty queue", "", false, line, "Agregado a playlist"},
  };
  for (const auto& c : cases) {
    fs::remove(queue());
    // No value means that there is no queue file at all, which is a different case from an empty
    // one.
    if (c.before) write_file(queue(), *c.before);
    CaptureStderr();
    EXPECT_TRUE((c.head ? ov::prepend_to_playlist(wav) : ov::append_to_playlist(wav)).ok()) << c.name;
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(read_file(queue()), c.after) << c.name;
    // Only the start is compared, so a case may give a shortened message.
    EXPECT_EQ(err.rfind("[buscador] " + c.message, 0), 0u) << c.name << ": " << err;
  }
}

TEST_F(HandOverTest, BadInputLeavesTheFilesAlone) {
  const std::string queue_text = "/a.mp3\t01:00.000\n";
  // The extension says audio but the content does not decode, and that is enough to refuse it.
  const fs::path text_file = write_file("music/notes.mp3", "just some text\n");
  const fs::path broken = write_file("music/two\nlines.wav", wav_bytes(1));
  const fs::path latin1 = write_file("music/canci\xf3n.wav", wav_bytes(1));
  struct Case {
    std::string name;
    fs::path file;
    std::string append_line, prepend_line;
  };
  // An ordinary path is printed as it is. One with a line break or a byte that is not UTF-8 is
  // quoted, with the break written as \n and the byte replaced by U+FFFD, so that the message
  // stays on one readable line.
  const Case cases[] = {
      {"not audio", text_file, "[buscador] audio inválido, no agregado: " + text_file.string() + "\n",
       "[buscador] audio inválido, no insertado: " + text_file.string() + "\n"},
      {"line break in the name", broken,
       "[buscador] audio inválido, no agregado: \"" + (home() / "music/two\\nlines.wav").string() + "\"\n",
       "[buscador] audio inválido, no insertado: \"" + (home() / "music/two\\nlines.wav").string() + "\"\n"},
      {"not UTF-8", latin1,
       "[buscador] audio inválido, no agregado: \"" + (home() / "music/canci\xef\xbf\xbdn.wav").string() + "\"\n",
       "[buscador] audio inválido, no insertado: \"" + (home() / "music/canci\xef\xbf\xbdn.wav").string() + "\"\n"},
  };
  write_file(queue(), queue_text);
  for (const auto& c : cases) {
    CaptureStderr();
    const auto agregado = ov::append_to_playlist(c.file);
    EXPECT_EQ(GetCapturedStderr(), c.append_line) << c.name;
    ASSERT_FALSE(agregado.ok()) << c.name;
    EXPECT_NE(agregado.error().find("/music/"), std::string::npos) << agregado.error();
    CaptureStderr();
    EXPECT_FALSE(ov::prepend_to_playlist(c.file).ok()) << c.name;
    EXPECT_EQ(GetCapturedStderr(), c.prepend_line) << c.name;
    EXPECT_EQ(read_file(queue()), queue_text) << c.name;
  }

  CaptureStderr();
  // A line break inside the path would split the single line of play_now, so the path is refused
  // and the file is not even created.
  EXPECT_FALSE(ov::write_play_now(broken, "00:00:01").ok());
  EXPECT_EQ(GetCapturedStderr(),
            "[buscador] ruta inválida, no enviada: \"" + (home() / "music/two\\nlines.wav").string() + "\"\n");
  EXPECT_FALSE(fs::exists(tmp() / "play_now"));
}

TEST_F(HandOverTest, AnUnreadableQueueIsNeverReplaced) {
  // The byte \xf3 makes the queue invalid as UTF-8. Adding a track rewrites or extends what was
  // read, so both ends must stop at the failed read and leave the bytes as they are.
  const std::string latin1 = "/m/canci\xf3n.mp3\t01:00.000\n";
  write_file(queue(), latin1);
  for (const bool head : {false, true}) {
    CaptureStderr();
    const auto entregado = head ? ov::prepend_to_playlist(wav) : ov::append_to_playlist(wav);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "[buscador] Error leyendo playlist4: el archivo no es UTF-8 válido\n");
    ASSERT_FALSE(entregado.ok());
    EXPECT_NE(entregado.error().find(queue().string()), std::string::npos) << entregado.error();
    EXPECT_EQ(read_file(queue()), latin1);
  }
}

TEST_F(HandOverTest, AWriteThatFailsIsReportedAsAFailure) {
  // With the folder gone the queue merely counts as missing, which is no read error, so the calls
  // get as far as writing and fail there.
  fs::remove_all(tmp());
  CaptureStderr();
  // The elements of a braced list are evaluated from left to right, which fixes the order of the
  // messages compared below.
  const ov::Status entregas[] = {ov::append_to_playlist(wav), ov::prepend_to_playlist(wav),
                                 ov::write_play_now(wav, "00:00:05")};
  const std::string err = GetCapturedStderr();
  const fs::path archivos[] = {queue(), queue(), tmp() / "play_now"};
  for (std::size_t i = 0; i < std::size(entregas); ++i) {
    ASSERT_FALSE(entregas[i].ok()) << i;
    EXPECT_NE(entregas[i].error().find(archivos[i].string() + ": No such file or directory"), std::string::npos)
        << entregas[i].error();
  }
  const std::string reason = ": No such file or directory (os error 2)\n";
  EXPECT_EQ(err, "[buscador] Error escribiendo " + queue().string() + reason + "[buscador] Error escribiendo " +
                     queue().string() + reason + "[buscador] Error escribiendo " + (tmp() / "play_now").string() +
                     reason);
  // A failed write must not create the folder either.
  EXPECT_FALSE(fs::exists(tmp()));
}

}  // namespace
