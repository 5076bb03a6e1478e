#pragma once
// Short audio files made at test time with GStreamer, and a recorder of a null sink's monitor that
// tells which tone played when and whether there was silence.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace ovtest {

// `Mp3Vbr`: variable bit rate without a Xing header (so nothing in the file tells its length).
enum class AudioFormat { Wav, Mp3, OggVorbis, Flac, M4a, OggOpus, Mp3Vbr };

// Writes a sine tone of `freq` Hz lasting `seconds` (stereo, 44.1 kHz) to `path`.
// Fails the current test (ADD_FAILURE) and returns false when the pipeline fails.
bool make_tone(const std::filesystem::path& path, double freq, double seconds, AudioFormat format = AudioFormat::Wav,
               double volume = 0.5);

struct LevelWindow {
  double start_s = 0;  // window start, seconds from the beginning of the recording
  double peak = 0;     // 0…1
  double rms = 0;      // 0…1
  double freq_hz = 0;  // dominant frequency (0 in silence)
};

// Records the monitor of the PulseAudio sink `sink` (e.g. "ov_main") on GStreamer's threads while
// the test goes on (the code under test may need the main loop), then analyses it in windows.
class MonitorRecorder {
 public:
  // `buffer_ms` is how far the recording's thread may fall behind the sink before samples are lost. PulseAudio's
  // own latency stays at 10 ms whatever it is (the sink's timing does not change); on a busy machine a 20-ms
  // buffer lost and blanked parts of the recording, which shortened every interval measured on it by up to 0.8 s
  // in 28 s. A loss the recorder still suffers is written to stderr ("recorder: samples lost …").
  explicit MonitorRecorder(std::string sink, int window_ms = 50, int buffer_ms = 2000);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  bool start();                     // false when the pipeline cannot run (no PulseAudio)
  std::vector<LevelWindow> stop();  // ends the recording and analyses it
  // What was recorded so far, analysed, while the recording goes on: a test waits on the sound it expects.
  std::vector<LevelWindow> heard() const;
  // How much was recorded so far, in seconds.
  double seconds() const;
  // The recorded samples (mono, 48 kHz), whole after `stop`.
  std::vector<float> samples() const;

 private:
  struct Impl;
  Impl* impl_;
};

// Runs the default main context (the code under test may need it) until what `rec` heard so far satisfies `done`;
// false when `limit` passes first. A test that records and then analyses waits here for the sound that proves the
// recording holds what it checks, instead of recording for a guessed length.
bool run_until_heard(const MonitorRecorder& rec, const std::function<bool(const std::vector<LevelWindow>&)>& done,
                     Limit limit = 60.0);
// Runs the default main context until a `freq` Hz tone has sounded and the recording went on `after_s` seconds past
// its first window.
bool run_until_tone(const MonitorRecorder& rec, double freq, double after_s = 0, Limit limit = 60.0);
// Runs the default main context until a `freq` Hz tone has sounded and then not for `after_s` seconds of recording:
// it was heard to its end (or until another sound drowned it).
bool run_until_tone_ended(const MonitorRecorder& rec, double freq, double after_s = 0.3, Limit limit = 60.0);
// Runs the default main context until the recording is `seconds` long.
bool run_until_recorded(const MonitorRecorder& rec, double seconds, Limit limit = 60.0);

// Records for `seconds` and analyses (blocks the calling thread).
std::vector<LevelWindow> record_monitor(const std::string& sink, double seconds, int window_ms = 50);

// The amplitude (0…1) of the `freq` Hz sine in `seconds` of mono 48 kHz `samples` from `from_s` on.
double tone_level(const std::vector<float>& samples, double from_s, double seconds, double freq);

// Seconds a tone of `freq` Hz at `make_tone`'s level was heard in mono 48 kHz `samples`, from the first to the last
// 50 ms window where it stands at a tenth of that level or more (0 when never).
double heard_secs(const std::vector<float>& samples, double freq);

// Longest run of windows whose peak is below `threshold`, in seconds.
double longest_silence(const std::vector<LevelWindow>& windows, double threshold = 0.01);

// The windows with sound, one "start s: peak @ freq Hz" per line, for a failure's message.
std::string describe(const std::vector<LevelWindow>& windows, double threshold = 0.05);

// The streams playing now on the PulseAudio sink named `sink`, or on every sink when it is empty (-1 when pactl
// fails, a failure of the current test).
int streams_playing(const std::string& sink = {});

}  // namespace ovtest
