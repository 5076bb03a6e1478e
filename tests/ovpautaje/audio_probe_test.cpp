#include "ovpautaje/audio_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/audio_fixtures.hpp"
#include "support/child_usage.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One second of a 440 Hz tone through ffmpeg's encoders, for the codecs GStreamer does not write.
bool ffmpeg_tone(const fs::path& out, const std::vector<std::string>& codec_args, int inputs = 1) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  for (int i = 0; i < inputs; ++i) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(440 + 110 * i) + ":duration=1"});
  }
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.push_back(out.string());
  // Generous: encoders on a loaded machine can take many seconds.
  auto run = ov::run_capture(argv, {.timeout = std::chrono::seconds(120), .keep_stderr = true});
  return run && run->exit_code == 0 && fs::file_size(out) > 0;
}

// Offset of the first byte of a WAV file's "data" chunk.
size_t wav_data_offset(const std::string& wav) {
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + pos + 4, 4);
    if (wav.compare(pos, 4, "data") == 0) return pos + 8;
    pos += 8 + size + (size & 1);
  }
  return std::string::npos;
}

class AudioProbeTest : public ::testing::Test {
 protected:
  // Fixtures are made once for the suite; encoding them is the slow part.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "ov-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    using ovtest::AudioFormat;
    ASSERT_TRUE(ovtest::make_tone(dir_ / "tone.wav", 440, 1, AudioFormat::Wav));
    ASSERT_TRUE(ovtest::make_tone(dir_ / "tone.mp3", 440, 1, AudioFormat::Mp3));
    ASSERT_TRUE(ovtest::make_tone(dir_ / "tone.ogg", 440, 1, AudioFormat::OggVorbis));
    ASSERT_TRUE(ovtest::make_tone(dir_ / "tone.flac", 440, 1, AudioFormat::Flac));
    ASSERT_TRUE(ovtest::make_tone(dir_ / "tone.m4a", 440, 1, AudioFormat::M4a));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "ima.wav", {"-c:a", "adpcm_ima_wav"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "msadpcm.wav", {"-c:a", "adpcm_ms"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "alaw.wav", {"-c:a", "pcm_alaw"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "float.wav", {"-c:a", "pcm_f32le"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "tone.mka", {"-c:a", "libvorbis"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "tone.aac", {"-c:a", "aac", "-f", "adts"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "opus.ogg", {"-c:a", "libopus"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "opus.mka", {"-c:a", "libopus"}));
    ASSERT_TRUE(ffmpeg_tone(dir_ / "alac.m4a", {"-c:a", "alac"}));
    // Opus first, Vorbis second: only the first track is tried.
    ASSERT_TRUE(ffmpeg_tone(dir_ / "opus-then-vorbis.mka",
                            {"-map", "0", "-map", "1", "-c:a:0", "libopus", "-c:a:1", "libvorbis"}, 2));

    // An IMA ADPCM block whose header holds a step index beyond 88 cannot be decoded.
    std::string ima = read_bytes(dir_ / "ima.wav");
    const size_t data = wav_data_offset(ima);
    ASSERT_NE(data, std::string::npos);
    ima[data + 2] = static_cast<char>(0xFF);
    write_bytes(dir_ / "bad-first-block.wav", ima);

    // Cut off after a few frames: what was read is good audio.
    write_bytes(dir_ / "cut.mp3", read_bytes(dir_ / "tone.mp3").substr(0, 2500));
    write_bytes(dir_ / "text.mp3", "this is a text file, not audio\n");
    write_bytes(dir_ / "notes.txt", "just words\n");
    write_bytes(dir_ / "empty.wav", "");
    // Playlists: FFmpeg's HLS reader would follow them to the network, or to a local file that
    // does decode; a playlist is not audio.
    write_bytes(dir_ / "live.m3u8",
                "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/seg0.mp3\n#EXT-X-ENDLIST\n");
    write_bytes(dir_ / "local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + (dir_ / "tone.mp3").string() +
                                         "\n#EXT-X-ENDLIST\n");
    fs::create_directories(dir_ / "folder.mp3");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.mp3").c_str(), 0644), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static inline fs::path dir_;
};

TEST_F(AudioProbeTest, AcceptsTheSupportedContainersAndCodecs) {
  for (const char* name : {"tone.wav", "tone.mp3", "tone.ogg", "tone.flac", "tone.m4a", "ima.wav", "msadpcm.wav",
                           "alaw.wav", "float.wav", "tone.mka", "tone.aac", "cut.mp3"}) {
    EXPECT_TRUE(audio_probe::is_playable(dir_ / name)) << name;
  }
}

TEST_F(AudioProbeTest, RefusesWhatDoesNotDecodeAsAcceptedAudio) {
  for (const char* name :
       {"opus.ogg", "opus.mka", "alac.m4a", "opus-then-vorbis.mka", "bad-first-block.wav", "text.mp3", "notes.txt",
        "empty.wav", "live.m3u8", "local.m3u8", "folder.mp3", "fifo.mp3", "missing.mp3"}) {
    EXPECT_FALSE(audio_probe::is_playable(dir_ / name)) << name;
  }
}

TEST_F(AudioProbeTest, NamesThatLookLikeUrlsAreLocalPaths) {
  // A name is always a local path, never a URL or another FFmpeg protocol.
  const std::string names[] = {"http://127.0.0.1:9/tone.mp3", "https://example.invalid/a.mp3", "pipe:0",
                               "concat:" + (dir_ / "tone.mp3").string()};
  for (const auto& name : names) {
    EXPECT_FALSE(audio_probe::is_playable(name)) << name;
  }
  // A file whose name begins like a protocol is still found.
  const fs::path odd = dir_ / "http:";
  fs::create_directories(odd);
  fs::copy_file(dir_ / "tone.mp3", odd / "tone.mp3", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(audio_probe::is_playable(odd / "tone.mp3"));
}

// Sparse files cost no disk: a long run of zeros behind a name (and maybe a frame or two) that
// makes FFmpeg hunt for audio. Judged with the time and memory of a small file.
TEST_F(AudioProbeTest, HugeFilesOfZerosAreJudgedAtOnce) {
  struct Case {
    const char* name;
    std::string head;
    off_t size;
  };
  const Case cases[] = {
      {"zeros.mp3", "", off_t{100} << 20},
      {"zeros.wav", "", off_t{100} << 20},
      {"frame-then-zeros.mp3", read_bytes(dir_ / "tone.mp3").substr(0, 836), off_t{500} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / c.name;
    write_bytes(p, c.head);
    ASSERT_EQ(::truncate(p.c_str(), c.size), 0);
    const auto usage = ovtest::measure_in_child([&] { return audio_probe::is_playable(p) ? "true" : "false"; });
    ASSERT_TRUE(usage.ran);
    std::cout << c.name << ": " << usage.result << ", peak +" << usage.peak_growth_mib << " MiB, cpu "
              << usage.cpu_seconds << " s, wall " << usage.wall_seconds << " s\n";
    if (c.head.empty()) {
      EXPECT_EQ(usage.result, "false");
    }
    if (ovtest::kCostsAreMeasurable) {
      EXPECT_LT(usage.cpu_seconds, 1.0);
      EXPECT_LT(usage.peak_growth_mib, 32.0);
    }
    fs::remove(p);
  }
}

// The byte budget must not refuse a real file whose first frame comes after megabytes of cover art.
TEST_F(AudioProbeTest, BudgetCountsFromTheEndOfTheCoverArt) {
  auto id3 = [](std::size_t body) {
    std::string tag("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
    return tag + std::string(body, '\0');
  };
  const std::string mp3 = read_bytes(dir_ / "tone.mp3");
  write_bytes(dir_ / "cover-art.mp3", id3(12 << 20) + mp3);
  EXPECT_TRUE(audio_probe::is_playable(dir_ / "cover-art.mp3"));
}

TEST_F(AudioProbeTest, GivesUpAtItsDeadline) {
  EXPECT_TRUE(audio_probe::is_playable(dir_ / "tone.mp3", {}));
  EXPECT_FALSE(audio_probe::is_playable(dir_ / "tone.mp3", {.deadline = std::chrono::milliseconds(0)}));
}

}  // namespace
