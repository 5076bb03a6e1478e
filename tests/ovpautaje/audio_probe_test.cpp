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

#include "support/child_usage.hpp"
#include "support/fixtures_dir.hpp"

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
  // The encoded files are made once per build (tests/fixtures/make-probe-fixtures); each test process copies
  // them into a folder of its own, where the damaged and odd files are made beside them.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "ov-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const fs::path built = ovtest::built_fixtures_dir("probe");
    for (const char* name :
         {"tone.wav", "tone.mp3", "tone.ogg", "tone.flac", "tone.m4a", "ima.wav", "msadpcm.wav", "alaw.wav",
          "float.wav", "tone.mka", "tone.aac", "opus.ogg", "opus.mka", "alac.m4a", "opus-then-vorbis.mka"}) {
      std::error_code ec;
      fs::copy_file(built / name, dir_ / name, ec);
      ASSERT_FALSE(ec) << built / name << ": " << ec.message();
    }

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
