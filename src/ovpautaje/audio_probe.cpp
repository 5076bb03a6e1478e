#include "ovpautaje/audio_probe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace audio_probe {
namespace {

// Demuxer names as FFmpeg gives them ("mov,mp4,m4a,3gp,3g2,mj2" is one demuxer). A playlist
// demuxer such as hls would open network URLs named inside the file, so it is never let in.
constexpr const char* kContainers = "mp3,aac,mov,mp4,m4a,ogg,matroska,webm,wav,flac";

// Codecs the player's decks and tools are expected to play; Opus and ALAC are refused.
constexpr std::array kCodecs = {
    AV_CODEC_ID_MP3,           AV_CODEC_ID_AAC,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_VORBIS,
    AV_CODEC_ID_PCM_S8,        AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_U16LE,     AV_CODEC_ID_PCM_U16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_U24LE,     AV_CODEC_ID_PCM_U24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_U32LE,     AV_CODEC_ID_PCM_U32BE, AV_CODEC_ID_PCM_S64LE, AV_CODEC_ID_PCM_S64BE,
    AV_CODEC_ID_PCM_F32LE,     AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
    AV_CODEC_ID_PCM_F16LE,     AV_CODEC_ID_PCM_F24LE, AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_MS,
};

constexpr int kMaxReads = 200;
constexpr int kEnoughDecoded = 5;

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

void silence_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

using Clock = std::chrono::steady_clock;

// The file as FFmpeg sees it: read through our own calls, so every byte is counted. Past the
// budget it reports the end of the file; past the deadline it stops. A file of zeros named
// ".mp3" otherwise has FFmpeg hunting for a frame start through the whole file, buffering as it
// goes (100 MB cost 1.5 s and 237 MB).
struct Input {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t pos = 0;
  std::uint64_t read = 0;
  std::uint64_t budget = 0;
  Clock::time_point deadline;

  ~Input() {
    if (fd >= 0) ::close(fd);
  }
  bool late() const { return Clock::now() >= deadline; }
};

int read_input(void* opaque, std::uint8_t* buf, int len) {
  auto* in = static_cast<Input*>(opaque);
  if (in->late()) return AVERROR_EXIT;
  if (in->read >= in->budget || len <= 0) return AVERROR_EOF;
  const auto want =
      static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(len), in->budget - in->read));
  for (;;) {
    const ssize_t n = ::pread(in->fd, buf, want, in->pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    in->pos += n;
    in->read += static_cast<std::uint64_t>(n);
    return static_cast<int>(n);
  }
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<Input*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return in->size;
  std::int64_t to = 0;
  if (whence == SEEK_SET) {
    to = offset;
  } else if (whence == SEEK_CUR) {
    to = in->pos + offset;
  } else if (whence == SEEK_END) {
    to = in->size + offset;
  } else {
    return AVERROR(EINVAL);
  }
  if (to < 0) return AVERROR(EINVAL);
  in->pos = to;
  return to;
}

// Cover art in an MP3's leading ID3v2 tag can take megabytes before the first frame; the budget
// grows by the tag's size, up to 16 MiB more.
std::uint64_t id3_allowance(int fd) {
  std::uint8_t h[10];
  if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || h[0] != 'I' || h[1] != 'D' || h[2] != '3' ||
      ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
    return 0;
  }
  const std::uint64_t size =
      (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) | (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
  return std::min<std::uint64_t>(10 + size, 16 * 1024 * 1024);
}

int interrupted(void* opaque) { return static_cast<Input*>(opaque)->late() ? 1 : 0; }

struct AvioFree {
  void operator()(AVIOContext* c) const {
    av_freep(&c->buffer);
    avio_context_free(&c);
  }
};

// Drains every frame the decoder has ready; false on a decode error.
bool drain(AVCodecContext* dec, AVFrame* frame) {
  for (;;) {
    const int r = avcodec_receive_frame(dec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    av_frame_unref(frame);
  }
}

// The container opened through `in`: the reader first, so it outlives the demuxer that reads through it.
struct Container {
  std::unique_ptr<AVIOContext, AvioFree> io;
  std::unique_ptr<AVFormatContext, FormatClose> fmt;
};

// Opens `path`'s container through `in`, only among the demuxers we allow; nothing when it does not open.
std::optional<Container> open_container(const std::filesystem::path& path, Input& in) {
  constexpr int kIoBuffer = 32 * 1024;
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (io_buffer == nullptr) return std::nullopt;
  Container c;
  c.io.reset(avio_alloc_context(io_buffer, kIoBuffer, 0, &in, read_input, nullptr, seek_input));
  if (!c.io) {
    av_free(io_buffer);
    return std::nullopt;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return std::nullopt;
  raw->pb = c.io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = &in;
  raw->format_whitelist = av_strdup(kContainers);
  raw->protocol_whitelist = av_strdup("file");
  if (raw->format_whitelist == nullptr || raw->protocol_whitelist == nullptr) {
    avformat_free_context(raw);
    return std::nullopt;
  }
  // The path's extension stays visible to the prober as a hint.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;  // frees raw
  c.fmt.reset(raw);
  return c;
}

// The first track with a codec, cover art aside; nothing when it has none or one of a codec we do not play.
const AVStream* audio_track(const AVFormatContext& fmt) {
  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < fmt.nb_streams; ++i) {
    const AVStream* s = fmt.streams[i];
    // Cover art is metadata of the file, not a track.
    if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    if (s->codecpar->codec_id != AV_CODEC_ID_NONE) {
      stream = s;
      break;
    }
  }
  if (stream == nullptr) return nullptr;
  if (std::find(kCodecs.begin(), kCodecs.end(), stream->codecpar->codec_id) == kCodecs.end()) return nullptr;
  return stream;
}

// Whether the track's first packets decode: enough of them, or at least one before the file's end.
bool track_decodes(const Input& in, AVFormatContext* fmt, const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return false;
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), stream.codecpar) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0) {
    return false;
  }

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return false;

  int decoded = 0;
  for (int reads = 0; reads < kMaxReads; ++reads) {
    if (in.late()) return false;
    const int r = av_read_frame(fmt, pkt.get());
    if (r < 0) {
      // The end of the stream, also of a file cut off after good audio, is not an error.
      const bool at_end = r == AVERROR_EOF || (fmt->pb != nullptr && avio_feof(fmt->pb) != 0 && !in.late());
      return at_end && decoded >= 1;
    }
    if (pkt->stream_index != stream.index) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int sent = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent < 0 || !drain(dec.get(), frame.get())) return false;
    if (++decoded >= kEnoughDecoded) return true;
  }
  return decoded >= 1;
}

}  // namespace

bool is_playable(const std::filesystem::path& path) { return is_playable(path, Limits{}); }

bool is_playable(const std::filesystem::path& path, const Limits& limits) {
  Input in;
  in.deadline = Clock::now() + limits.deadline;
  in.budget = limits.max_bytes;
  // Only regular files: opening a FIFO would block until a writer came, and a folder or device
  // is never audio. The name is never a URL or another FFmpeg protocol: we open the file.
  in.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  in.size = st.st_size;
  in.budget += id3_allowance(in.fd);

  silence_ffmpeg();
  const auto container = open_container(path, in);
  if (!container) return false;
  const AVStream* stream = audio_track(*container->fmt);
  return stream != nullptr && track_decodes(in, container->fmt.get(), *stream);
}

}  // namespace audio_probe
