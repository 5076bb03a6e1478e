#pragma once
// Whether a file really holds audio that decodes, decided the same way by the player, its
// remote-control server and the music finder before a file enters the queue or a list.
// Independent of GStreamer: reads the file with FFmpeg, local files only, never the network.
// thread: any; holds no state between calls.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace audio_probe {

// What one probe may cost: it reads at most `max_bytes` of the file (past them the file ends; a
// leading ID3v2 tag, cover art and all, adds its size up to 16 MiB) and gives up after
// `deadline`, so a huge or hostile file dropped on a window is judged at once.
struct Limits {
  std::uint64_t max_bytes = 8 * 1024 * 1024;
  std::chrono::milliseconds deadline{2000};
};

// True when the file is a regular local file whose container (MP3, ADTS AAC, MP4/M4A, Ogg,
// Matroska/WebM, WAV, FLAC) is recognised and whose first audio track uses a codec we accept
// (MP3, AAC, FLAC, Vorbis, PCM, A-law, mu-law, IMA or Microsoft ADPCM) and decodes: up to five
// packets, at most 200 packet reads, within the default limits. Every problem gives false;
// nothing is printed.
bool is_playable(const std::filesystem::path& path);
bool is_playable(const std::filesystem::path& path, const Limits& limits);

}  // namespace audio_probe
