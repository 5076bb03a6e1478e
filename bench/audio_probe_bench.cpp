// How long `audio_probe::is_playable` takes per file. Target: every answer within 50 ms, for the
// accepted formats and for everything it refuses (no answer may wait on a FIFO or the network).
// The counter max_ms is the slowest single call; a case over the target is marked as an error.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/audio_probe.hpp"

namespace {

namespace fs = std::filesystem;

// Synthesizes a 440 Hz sine of the given length with ffmpeg's lavfi input and encodes it to `out`.
// It returns false both when the run itself fails and when ffmpeg ends with a non-zero code.
bool ffmpeg(const fs::path& out, double seconds, const std::vector<std::string>& codec_args) {
  std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)};
  // ffmpeg applies options to the next file named, so the codec arguments must sit after the input
  // and before the output path. With an empty list, ffmpeg picks the encoder from the output's
  // extension.
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.push_back(out.string());
  auto run = ov::run_capture(argv, {.timeout = std::chrono::seconds(120)});
  return run && run->exit_code == 0;
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Made once, on first use, and removed at exit.
const fs::path& fixtures() {
  static const fs::path dir = [] {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, and
    // its text is the real folder name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "ov-probe-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path d = tmpl;
    ffmpeg(d / "tone.wav", 1, {});
    ffmpeg(d / "tone.mp3", 1, {"-c:a", "libmp3lame"});
    // Ten minutes of sound against one second in tone.mp3: comparing the two cases shows whether
    // the answer's time grows with the file's length.
    ffmpeg(d / "long.mp3", 600, {"-c:a", "libmp3lame"});
    ffmpeg(d / "tone.ogg", 1, {"-c:a", "libvorbis"});
    ffmpeg(d / "tone.flac", 1, {});
    ffmpeg(d / "tone.m4a", 1, {"-c:a", "aac"});
    ffmpeg(d / "ima.wav", 1, {"-c:a", "adpcm_ima_wav"});
    ffmpeg(d / "msadpcm.wav", 1, {"-c:a", "adpcm_ms"});
    ffmpeg(d / "tone.mka", 1, {"-c:a", "libvorbis"});
    ffmpeg(d / "opus.ogg", 1, {"-c:a", "libopus"});
    ffmpeg(d / "alac.m4a", 1, {"-c:a", "alac"});
    write_text(d / "text.mp3", "not audio at all\n");
    write_text(d / "empty.wav", "");
    // A well-formed playlist whose only segment is on the loopback address, so a probe that
    // followed it would open a connection.
    write_text(d / "live.m3u8", "#EXTM3U\n#EXTINF:10,\nhttp://127.0.0.1:9/seg.mp3\n#EXT-X-ENDLIST\n");
    fs::create_directories(d / "folder");
    ::mkfifo((d / "fifo.mp3").c_str(), 0644);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fixtures(), ec);
    });
    return d;
  }();
  return dir;
}

void BM_IsPlayable(benchmark::State& state, const std::string& name, bool expected) {
  // A name holding "://" goes to the probe as it stands; any other is taken inside the fixtures
  // folder. The first such lookup builds the fixtures here, before the loop, so their encoding is
  // not timed.
  const fs::path path = name.find("://") != std::string::npos ? fs::path(name) : fixtures() / name;
  double max_ms = 0;
  for (auto _ : state) {
    // Each call is timed by hand because the library reports a mean over the iterations, which
    // would hide one slow answer among many quick ones.
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = audio_probe::is_playable(path);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    max_ms = std::max(max_ms, ms);
    benchmark::DoNotOptimize(ok);
    if (ok != expected) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.counters["max_ms"] = max_ms;
  // The comparison is strict: a slowest call of exactly 50.0 ms passes, 50.1 ms marks the case as
  // an error.
  if (max_ms > 50.0) state.SkipWithError("an answer took more than 50 ms");
}

BENCHMARK_CAPTURE(BM_IsPlayable, wav, std::string("tone.wav"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, mp3, std::string("tone.mp3"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, mp3_10min, std::string("long.mp3"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, ogg_vorbis, std::string("tone.ogg"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, flac, std::string("tone.flac"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, m4a_aac, std::string("tone.m4a"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, wav_ima_adpcm, std::string("ima.wav"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, wav_ms_adpcm, std::string("msadpcm.wav"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, mka, std::string("tone.mka"), true)->Unit(benchmark::kMillisecond);
// Same extension as the Vorbis case but the opposite answer expected: the codec inside decides,
// not the file's name. The ALAC case does the same for .m4a.
BENCHMARK_CAPTURE(BM_IsPlayable, opus, std::string("opus.ogg"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, alac, std::string("alac.m4a"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, text, std::string("text.mp3"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, empty, std::string("empty.wav"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, m3u8, std::string("live.m3u8"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, folder, std::string("folder"), false)->Unit(benchmark::kMillisecond);
// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
// probe that simply opened the path would hang.
BENCHMARK_CAPTURE(BM_IsPlayable, fifo, std::string("fifo.mp3"), false)->Unit(benchmark::kMillisecond);
// No fixture has this name, so the case times the answer for a path that does not exist.
BENCHMARK_CAPTURE(BM_IsPlayable, missing, std::string("missing.mp3"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPlayable, http, std::string("http://127.0.0.1:9/a.mp3"), false)->Unit(benchmark::kMillisecond);

}  // namespace
