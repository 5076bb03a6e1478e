#include "ovpautaje/duracion_audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ov {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kMicro = 1'000'000;
constexpr std::size_t kVentana = 65'536;  // bytes read at the start of an MP3 or ADTS file and at the end of an Ogg
constexpr std::size_t kVentanaMp4 = 1'000'000;
constexpr std::size_t kVentanaCorta = 8192;      // first look, enough for most files' first frame or last page
constexpr std::uint64_t kVentanaFlac = 1 << 20;  // the most of a FLAC file's tail read for its last frame

std::uint64_t a_us(u128 cantidad, u128 por_segundo) {
  if (por_segundo == 0) return 0;
  const u128 us = cantidad * kMicro / por_segundo;
  return us > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(us);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t be64(const std::uint8_t* p) { return (static_cast<std::uint64_t>(be32(p)) << 32) | be32(p + 4); }
bool igual(const std::uint8_t* p, std::string_view s) { return std::memcmp(p, s.data(), s.size()) == 0; }

// What a read costs here is mostly the system call, not the bytes: a header and what follows it come in one
// read of kCabecera bytes, and a walk through the frames of a file in reads of kBloque bytes.
constexpr std::size_t kCabecera = 16 * 1024;
constexpr std::size_t kBloque = 256 * 1024;

// The block buffer of the thread, kept from call to call: a fresh buffer per file costs more than its read
// (new pages to fault in, the heap trimmed back at every free).
struct BufferHilo {
  std::unique_ptr<std::uint8_t[]> datos;
  bool en_uso = false;
};

// A regular file opened for positioned reads, seen through one block of it held in memory.
class Archivo {
 public:
  explicit Archivo(const std::filesystem::path& ruta)
      : Archivo(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), /*propio=*/true) {}
  // A descriptor the caller keeps open: read through positioned reads, which leave its offset alone.
  Archivo(int fd, bool propio) : fd_(fd), cerrar_(propio) {
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      if (cerrar_) ::close(fd_);
      fd_ = -1;
      return;
    }
    tam_ = static_cast<std::uint64_t>(st.st_size);
    thread_local BufferHilo hilo;
    if (!hilo.en_uso) {
      if (!hilo.datos) hilo.datos.reset(new std::uint8_t[kBloque]);
      hilo.en_uso = true;
      hilo_ = &hilo;
      buf_ = hilo.datos.get();
    } else {
      propio_.reset(new std::uint8_t[kBloque]);
      buf_ = propio_.get();
    }
  }
  ~Archivo() {
    if (hilo_ != nullptr) hilo_->en_uso = false;
    if (fd_ >= 0 && cerrar_) ::close(fd_);
  }
  Archivo(const Archivo&) = delete;
  Archivo& operator=(const Archivo&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t tam() const { return tam_; }
  // Bytes taken from the file so far, for the readers that bound what a hostile file may cost.
  std::uint64_t leidos() const { return leidos_; }

  // Bytes read at `off`, fewer at the end of the file; 0 on an error.
  std::size_t leer(std::uint64_t off, std::uint8_t* buf, std::size_t len) const {
    if (off >= tam_ || off > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    // Never asks past the size: a read that can only hit the end would cost a call for nothing.
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, tam_ - off));
    std::size_t hecho = 0;
    while (hecho < len) {
      const ssize_t n = ::pread(fd_, buf + hecho, len - hecho, static_cast<off_t>(off + hecho));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 0;
      if (n == 0) break;
      hecho += static_cast<std::size_t>(n);
    }
    leidos_ += hecho;
    return hecho;
  }

  // `len` (at most kBloque) bytes at `off`, from the block held when it has them, else from a block of `bloque`
  // bytes read at `off`; null when the file ends first. Valid until the next call.
  const std::uint8_t* ver(std::uint64_t off, std::size_t len, std::size_t bloque = kCabecera) {
    if (len > kBloque) return nullptr;
    if (off < base_ || off - base_ > lleno_ || len > lleno_ - (off - base_)) {
      // A short file comes whole in its first read: whatever else a reader looks at is then already here.
      if (leidos_ == 0 && tam_ <= kVentana) bloque = kVentana;
      lleno_ = leer(off, buf_, std::clamp(bloque, len, kBloque));
      base_ = off;
      if (len > lleno_) return nullptr;
    }
    return buf_ + (off - base_);
  }

  // The bytes of the block held from `off` on (none when it does not hold `off`).
  std::span<const std::uint8_t> retenido(std::uint64_t off) const {
    if (off < base_ || off - base_ >= lleno_) return {};
    return {buf_ + (off - base_), lleno_ - static_cast<std::size_t>(off - base_)};
  }

  // Up to `max` bytes from `off`, fewer at the end of the file; through the block held when it fits in one.
  // `bloque` as for `ver`: what to read when the block held lacks them.
  std::span<const std::uint8_t> tramo(std::uint64_t off, std::size_t max, std::size_t bloque = 0) {
    if (off >= tam_) return {};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, tam_ - off));
    if (n <= kBloque) {
      const std::uint8_t* p = ver(off, n, std::max(n, bloque));
      if (p == nullptr) return {};
      return {p, n};
    }
    grande_.resize(n);
    grande_.resize(leer(off, grande_.data(), n));
    return grande_;
  }

 private:
  int fd_ = -1;
  bool cerrar_ = true;
  std::uint64_t tam_ = 0;
  BufferHilo* hilo_ = nullptr;
  std::unique_ptr<std::uint8_t[]> propio_;  // a second file open at once on this thread
  std::uint8_t* buf_ = nullptr;
  std::uint64_t base_ = 0;
  std::size_t lleno_ = 0;
  mutable std::uint64_t leidos_ = 0;
  std::vector<std::uint8_t> grande_;  // a window larger than the block
};

// Frames counted from their headers, hop by hop; past this many bytes the rest of a file is
// extrapolated from the mean frame length so far (a day-long recording still costs a bounded read).
constexpr std::uint64_t kMaximoConteo = 64ull * 1024 * 1024;

// Offset of the audio after every ID3v2 tag standing in a row at `off` (some taggers add a second one in front).
std::uint64_t saltar_id3(Archivo& f, std::uint64_t off) {
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* h = f.ver(off, 10);
    if (h == nullptr || !igual(h, "ID3") || h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
      break;
    }
    const std::uint64_t tam =
        (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) | (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
    off += 10 + tam + ((h[5] & 0x10) != 0 ? 10 : 0);  // a footer repeats the header
  }
  return off;
}

// ---------------------------------------------------------------- FLAC

std::uint8_t crc8_flac(const std::uint8_t* p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

struct TramaFlac {
  std::uint64_t primera;  // the frame's first sample
  std::uint32_t bloque;   // its samples
};

// The frame header at `h` (up to `n` bytes), checked by its CRC-8, or nothing.
std::optional<TramaFlac> trama_flac(const std::uint8_t* h, std::size_t n, std::uint32_t bloque_fijo) {
  if (n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (h[1] & 1) != 0;
  const int codigo_bloque = h[2] >> 4;
  const int codigo_tasa = h[2] & 0x0F;
  if (codigo_bloque == 0 || codigo_tasa == 15 || (h[3] >> 4) >= 11 || (h[3] & 1) != 0) return std::nullopt;
  // The frame or sample number, coded like UTF-8 up to 36 bits.
  std::size_t p = 4;
  int extra = 0;
  std::uint64_t numero = h[p];
  if ((h[p] & 0x80) == 0) {
    extra = 0;
  } else if ((h[p] & 0xE0) == 0xC0) {
    extra = 1, numero &= 0x1F;
  } else if ((h[p] & 0xF0) == 0xE0) {
    extra = 2, numero &= 0x0F;
  } else if ((h[p] & 0xF8) == 0xF0) {
    extra = 3, numero &= 0x07;
  } else if ((h[p] & 0xFC) == 0xF8) {
    extra = 4, numero &= 0x03;
  } else if ((h[p] & 0xFE) == 0xFC) {
    extra = 5, numero &= 0x01;
  } else if (h[p] == 0xFE) {
    extra = 6, numero = 0;
  } else {
    return std::nullopt;
  }
  ++p;
  if (p + static_cast<std::size_t>(extra) > n) return std::nullopt;
  for (int i = 0; i < extra; ++i, ++p) {
    if ((h[p] & 0xC0) != 0x80) return std::nullopt;
    numero = (numero << 6) | (h[p] & 0x3Fu);
  }
  std::uint32_t bloque = 0;
  if (codigo_bloque == 1) {
    bloque = 192;
  } else if (codigo_bloque <= 5) {
    bloque = 576u << (codigo_bloque - 2);
  } else if (codigo_bloque == 6) {
    if (p + 1 > n) return std::nullopt;
    bloque = h[p] + 1u, p += 1;
  } else if (codigo_bloque == 7) {
    if (p + 2 > n) return std::nullopt;
    bloque = ((std::uint32_t{h[p]} << 8) | h[p + 1]) + 1u, p += 2;
  } else {
    bloque = 256u << (codigo_bloque - 8);
  }
  p += codigo_tasa == 12 ? 1 : (codigo_tasa == 13 || codigo_tasa == 14) ? 2 : 0;
  if (p + 1 > n || crc8_flac(h, p) != h[p]) return std::nullopt;
  if (!variable && bloque_fijo == 0) return std::nullopt;
  return TramaFlac{variable ? numero : numero * bloque_fijo, bloque};
}

// Samples of a stream whose header leaves the total out (an encoder that wrote to a pipe): the last frame's
// first sample plus its own samples. A frame header is trusted when a frame before it in the tail ends where it
// begins, so a sync pattern inside the audio data is not taken for one.
std::uint64_t flac_muestras_por_final(Archivo& f, std::uint64_t audio, std::uint32_t bloque_fijo,
                                      std::uint32_t trama_maxima) {
  const std::uint64_t tam = f.tam();
  if (audio >= tam) return 0;
  // Two frames' worth of the tail, grown until two frames chain (a noisy recording's frames are large).
  std::uint64_t ventana = trama_maxima != 0 ? 2ull * trama_maxima + 64 : 32 * 1024;
  std::optional<TramaFlac> ultima;
  for (;; ventana *= 2) {
    ventana = std::min<std::uint64_t>(ventana, kVentanaFlac);
    const std::uint64_t desde = tam - audio > ventana ? tam - ventana : audio;
    const std::span<const std::uint8_t> buf = f.tramo(desde, static_cast<std::size_t>(tam - desde));
    std::optional<TramaFlac> anterior, encadenada;
    ultima.reset();
    for (std::size_t p = 0; p + 6 <= buf.size(); ++p) {
      const void* ff = std::memchr(buf.data() + p, 0xFF, buf.size() - 6 - p + 1);
      if (ff == nullptr) break;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - buf.data());
      const auto t = trama_flac(buf.data() + p, std::min<std::size_t>(buf.size() - p, 16), bloque_fijo);
      if (!t) continue;
      if (anterior && anterior->primera + anterior->bloque == t->primera) encadenada = t;
      ultima = t;
      anterior = t;
    }
    if (encadenada) return encadenada->primera + encadenada->bloque;
    if (desde == audio || ventana >= kVentanaFlac) break;
  }
  return ultima ? ultima->primera + ultima->bloque : 0;
}

std::uint64_t flac_us(Archivo& f) {
  const std::uint64_t off = saltar_id3(f, 0);
  const std::uint8_t* b = f.ver(off, 8 + 18);
  if (b == nullptr || !igual(b, "fLaC")) return 0;
  const std::uint32_t largo = (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
  if (largo < 18) return 0;
  std::uint8_t s[18];
  std::memcpy(s, b + 8, sizeof s);
  const std::uint32_t tasa = (std::uint32_t{s[10]} << 12) | (std::uint32_t{s[11]} << 4) | (s[12] >> 4);
  const std::uint64_t muestras = (std::uint64_t{s[13] & 0x0Fu} << 32) | be32(s + 14);
  if (muestras != 0 || tasa == 0) return a_us(muestras, tasa);
  // No total in the header: walk the metadata blocks to where the frames begin, then find the last frame.
  std::uint64_t audio = off + 4;
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* h = f.ver(audio, 4);
    if (h == nullptr) return 0;
    audio += 4 + ((std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3]);
    if ((h[0] & 0x80) != 0) break;
  }
  // A fixed-size stream numbers its frames, and every frame but the last has the header's block size.
  const std::uint32_t bloque_fijo = (std::uint32_t{s[2]} << 8) | s[3];
  const std::uint32_t trama_maxima = (std::uint32_t{s[7]} << 16) | (std::uint32_t{s[8]} << 8) | s[9];
  return a_us(flac_muestras_por_final(f, audio, bloque_fijo, trama_maxima), tasa);
}

// ---------------------------------------------------------------- MP3

struct TramaMp3 {
  int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int capa;     // 1, 2, 3
  int indice_tasa;
  std::uint32_t tasa;
  std::uint32_t largo;
  std::uint32_t muestras;
  std::uint32_t bps;  // bitrate, bit/s
  bool mono;
};

std::optional<TramaMp3> trama_mp3(const std::uint8_t* h) {
  static constexpr std::uint16_t kKbps[5][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 Layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 Layers II, III
  };
  static constexpr std::uint32_t kTasas[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || h[1] < 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;
  const int bits_capa = (h[1] >> 1) & 3;
  const int indice_kbps = h[2] >> 4;
  const int indice_tasa = (h[2] >> 2) & 3;
  if (version == 1 || bits_capa == 0 || indice_kbps == 0 || indice_kbps == 15 || indice_tasa == 3) return std::nullopt;
  TramaMp3 t{};
  t.version = version;
  t.capa = 4 - bits_capa;
  t.indice_tasa = indice_tasa;
  const int tabla = version == 3 ? t.capa - 1 : (t.capa == 1 ? 3 : 4);
  const std::uint32_t bps = kKbps[tabla][indice_kbps] * 1000u;
  t.bps = bps;
  t.tasa = kTasas[indice_tasa] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t relleno = (h[2] >> 1) & 1;
  if (t.capa == 1) {
    t.largo = (12 * bps / t.tasa + relleno) * 4;
    t.muestras = 384;
  } else if (t.capa == 2 || version == 3) {
    t.largo = 144 * bps / t.tasa + relleno;
    t.muestras = 1152;
  } else {
    t.largo = 72 * bps / t.tasa + relleno;
    t.muestras = 576;
  }
  t.mono = (h[3] >> 6) == 3;
  if (t.largo < 4) return std::nullopt;
  return t;
}

bool misma_serie(const TramaMp3& a, const TramaMp3& b) {
  return a.version == b.version && a.capa == b.capa && a.indice_tasa == b.indice_tasa;
}

struct Declaradas {
  std::uint32_t tramas;
  std::uint32_t recorte;  // encoder delay and padding (LAME tag): samples a decoder drops
};

// The frame count of a Xing/Info or VBRI header inside the first frame, when it has one.
std::optional<Declaradas> tramas_declaradas(const std::uint8_t* trama, std::size_t disponibles, const TramaMp3& t) {
  // Only a whole frame's header is believed: a file cut inside it has lost what it declares.
  if (disponibles < t.largo) return std::nullopt;
  const std::size_t lateral = t.version == 3 ? (t.mono ? 17 : 32) : (t.mono ? 9 : 17);
  const std::size_t xo = 4 + lateral;
  if (xo + 12 <= disponibles && (igual(trama + xo, "Xing") || igual(trama + xo, "Info"))) {
    const std::uint32_t banderas = be32(trama + xo + 4);
    const std::uint32_t n = (banderas & 1) != 0 ? be32(trama + xo + 8) : 0;
    if (n > 0) {
      // The LAME tag after the Xing fields says how many samples the encoder added at each end.
      const std::size_t lame = xo + 8 + 4 * ((banderas & 1) != 0) + 4 * ((banderas & 2) != 0) +
                               100 * ((banderas & 4) != 0) + 4 * ((banderas & 8) != 0);
      std::uint32_t recorte = 0;
      if (lame + 24 <= disponibles && igual(trama + lame, "LAME")) {
        const std::uint8_t* d = trama + lame + 21;
        recorte = ((std::uint32_t{d[0]} << 4) | (d[1] >> 4)) + (((d[1] & 0x0Fu) << 8) | d[2]);
      }
      return Declaradas{n, recorte};
    }
  }
  constexpr std::size_t vo = 4 + 32;
  if (vo + 18 <= disponibles && igual(trama + vo, "VBRI")) {
    const std::uint32_t n = be32(trama + vo + 14);
    if (n > 0) return Declaradas{n, 0};
  }
  return std::nullopt;
}

// The frames of one stream: they share the first one's version, layer and sample rate, and a frame's length
// follows from its bitrate and padding bits alone, so a table of the 32 lengths, made once from the first
// header, spares a division per frame.
class SerieMp3 {
 public:
  SerieMp3(const std::uint8_t* cab, const TramaMp3& primera)
      : muestras(primera.muestras), tasa(primera.tasa), serie1_(cab[1] & 0xFE), serie2_(cab[2] & 0x0C) {
    for (std::uint8_t i = 0; i < 32; ++i) {
      const std::uint8_t h[4] = {0xFF, cab[1], static_cast<std::uint8_t>(((i >> 1) << 4) | serie2_ | ((i & 1) << 1)),
                                 cab[3]};
      const auto t = trama_mp3(h);
      largos_[i] = t ? t->largo : 0;
    }
  }
  // The length of the frame whose header is at `h`, 0 when it is no frame of this stream.
  std::uint32_t largo(const std::uint8_t* h) const {
    if (h[0] != 0xFF || (h[1] & 0xFE) != serie1_ || (h[2] & 0x0C) != serie2_) return 0;
    return largos_[((h[2] >> 3) & 0x1E) | ((h[2] >> 1) & 1)];
  }
  static int bitrate(const std::uint8_t* h) { return h[2] >> 4; }
  std::uint32_t largo_sin_relleno(int bitrate) const { return largos_[bitrate << 1]; }
  std::uint32_t largo_con_relleno(int bitrate) const { return largos_[(bitrate << 1) | 1]; }

  const std::uint32_t muestras;
  const std::uint32_t tasa;

 private:
  std::uint8_t serie1_, serie2_;
  std::uint32_t largos_[32];
};

// Samples of every frame of one stream from `off` on, hopping header to header without decoding.
u128 contar_tramas_mp3(Archivo& f, std::uint64_t off, const SerieMp3& serie) {
  const std::uint64_t tam = f.tam();
  const std::uint64_t inicio = off;
  std::uint64_t tramas = 0;
  while (const std::uint8_t* h = f.ver(off, 4, kBloque)) {
    const std::uint32_t largo = serie.largo(h);
    if (largo == 0 || off + largo > tam) break;
    ++tramas;
    off += largo;
    if (off - inicio > kMaximoConteo) {
      return (u128{tramas} + u128{tam - off} * tramas / (off - inicio)) * serie.muestras;
    }
  }
  return u128{tramas} * serie.muestras;
}

// A run of whole frames in `n` bytes at `b` from `p` on.
struct RachaMp3 {
  std::size_t fin = 0;  // just past its last whole frame
  std::uint64_t tramas = 0;
  std::uint64_t bytes = 0;
  bool constante = true;  // every frame at the bitrate asked for
};

RachaMp3 racha_mp3(const std::uint8_t* b, std::size_t n, std::size_t p, const SerieMp3& serie, int bitrate) {
  RachaMp3 r;
  const std::size_t inicio = p;
  while (p + 4 <= n) {
    const std::uint32_t largo = serie.largo(b + p);
    if (largo == 0 || largo > n - p) break;
    r.constante = r.constante && SerieMp3::bitrate(b + p) == bitrate;
    ++r.tramas;
    p += largo;
  }
  r.fin = p;
  r.bytes = p - inicio;
  return r;
}

// The first run of at least `minimo` frames (or of frames up to the end of the file) in [desde, desde + largo).
std::optional<RachaMp3> racha_en(Archivo& f, std::uint64_t desde, std::size_t largo, const SerieMp3& serie, int bitrate,
                                 std::uint64_t minimo) {
  const std::span<const std::uint8_t> buf = f.tramo(desde, largo);
  const std::uint8_t* b = buf.data();
  const std::size_t n = buf.size();
  for (std::size_t p = 0; p + 4 <= n; ++p) {
    const void* ff = std::memchr(b + p, 0xFF, n - 3 - p);
    if (ff == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b);
    const RachaMp3 r = racha_mp3(b, n, p, serie, bitrate);
    if (r.tramas >= minimo || (r.tramas > 0 && r.fin == n && desde + n == f.tam())) return r;
  }
  return std::nullopt;
}

// Frames of a large stream without a frame count whose frames at the start, at each quarter and at the end all have
// the first frame's bitrate (an encoder that wrote no header, nearly always at a constant rate); nothing when any
// differ. The bytes from the first frame to the end of the last one then give the count without reading the frames
// between: a file of an hour costs five blocks. `b` holds `n` bytes from the first frame on.
// A variable-rate encoder holds its lowest bitrate through every quiet stretch, so a run at the lowest bitrate
// proves nothing, and such a stream is counted.
std::optional<std::uint64_t> tramas_constantes_mp3(Archivo& f, std::uint64_t inicio, const std::uint8_t* b,
                                                   std::size_t n, const SerieMp3& serie, std::uint32_t bps) {
  const std::uint64_t tam = f.tam();
  constexpr std::size_t kSonda = 16 * 1024;
  // Up to a block, every frame is counted for the price of one read more.
  if (tam - inicio <= kBloque) return std::nullopt;
  const int bitrate = SerieMp3::bitrate(b);
  if (bitrate <= 1) return std::nullopt;
  const RachaMp3 cabeza = racha_mp3(b, n, 0, serie, bitrate);
  if (!cabeza.constante || cabeza.tramas < 4) return std::nullopt;
  u128 vistas = cabeza.tramas;
  u128 vistos = cabeza.bytes;
  for (std::uint64_t cuarto = 1; cuarto <= 3; ++cuarto) {
    const auto r = racha_en(f, inicio + (tam - inicio) / 4 * cuarto, kSonda, serie, bitrate, 8);
    if (!r || !r->constante) return std::nullopt;
    vistas += r->tramas;
    vistos += r->bytes;
  }
  const std::uint64_t desde_cola = tam - kSonda;
  const auto cola = racha_en(f, desde_cola, kSonda, serie, bitrate, 4);
  if (!cola || !cola->constante) return std::nullopt;
  // Trailing tags (ID3v1, APE, Lyrics) stand after the last frame, where the run at the end stops.
  const std::uint64_t bytes = desde_cola + cola->fin - inicio;

  // A frame is `corto` bytes, or a slot more with the padding bit. An encoder pads so that the mean length is the
  // bitrate's exactly, muestras × bps / (8 × tasa); some never pad. The mean of the frames seen says which.
  const std::uint64_t corto = serie.largo_sin_relleno(bitrate);
  const std::uint64_t ranura = serie.largo_con_relleno(bitrate) - corto;
  const u128 num = u128{serie.muestras} * bps;  // the exact mean length is num / den
  const u128 den = u128{8} * serie.tasa;
  vistas += cola->tramas;
  vistos += cola->bytes;
  const u128 a_exacta = vistos * den > vistas * num ? vistos * den - vistas * num : vistas * num - vistos * den;
  const u128 a_corta = (vistos - vistas * corto) * den;
  if (a_corta < a_exacta) return bytes % corto == 0 ? std::optional<std::uint64_t>(bytes / corto) : std::nullopt;
  const u128 tramas = (u128{bytes} * den * 2 + num) / (num * 2);
  // The rounded count must fit the bytes with some frames padded: else the stream is not what it seemed.
  if (tramas == 0 || tramas * corto > bytes || tramas * (corto + ranura) < bytes) return std::nullopt;
  return static_cast<std::uint64_t>(tramas);
}

std::optional<std::uint64_t> mp3_en_ventana(Archivo& f, std::uint64_t inicio, std::size_t ventana);

std::uint64_t mp3_us(Archivo& f) {
  const std::uint64_t tam = f.tam();
  const std::uint64_t inicio = saltar_id3(f, 0);
  // The first frame nearly always stands at the start: look in a small block, then in the whole window.
  for (const std::size_t ventana : {kVentanaCorta, kVentana}) {
    if (const auto us = mp3_en_ventana(f, inicio, ventana)) return *us;
    if (tam - inicio <= ventana) break;
  }
  return 0;
}

std::optional<std::uint64_t> mp3_en_ventana(Archivo& f, std::uint64_t inicio, std::size_t ventana) {
  const std::uint64_t tam = f.tam();
  const std::span<const std::uint8_t> buf = f.tramo(inicio, ventana);
  const std::size_t n = buf.size();
  const std::uint8_t* b = buf.data();
  for (std::size_t p = 0; p + 4 <= n; ++p) {
    const void* ff = std::memchr(b + p, 0xFF, n - 3 - p);
    if (ff == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b);
    const auto t = trama_mp3(b + p);
    if (!t) continue;
    // A lone 0xFFE… in tag or picture bytes is common: a sync counts only when the next frame follows it.
    const std::size_t q = p + t->largo;
    if (q + 4 <= n) {
      const auto t2 = trama_mp3(b + q);
      if (!t2 || !misma_serie(*t, *t2)) continue;
    } else if (inicio + q < tam) {
      continue;
    }
    if (auto declaradas = tramas_declaradas(b + p, n - p, *t)) {
      const u128 muestras = u128{declaradas->tramas} * t->muestras;
      return a_us(muestras > declaradas->recorte ? muestras - declaradas->recorte : muestras, t->tasa);
    }
    // No frame count: count the frames from their headers to the end of the stream (a VBR file's opening
    // frames say nothing of the rest, least of all when it opens quietly). Trailing tags end the count.
    const SerieMp3 serie(b + p, *t);
    const std::span<const std::uint8_t> cabeza = f.retenido(inicio + p);
    if (const auto tramas = tramas_constantes_mp3(f, inicio + p, cabeza.data(), cabeza.size(), serie, t->bps)) {
      return a_us(u128{*tramas} * t->muestras, t->tasa);
    }
    return a_us(contar_tramas_mp3(f, inicio + p, serie), t->tasa);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- WAV

// A file's headers through the file's block, within a byte budget: a file of thousands of tiny chunks costs a
// few reads, and a hostile one stops at the budget.
class LectorCabeceras {
 public:
  explicit LectorCabeceras(Archivo& f) : f_(f) {}

  // `len` bytes at `off`, or null when the file ends first or the budget is spent.
  const std::uint8_t* en(std::uint64_t off, std::size_t len) {
    if (f_.leidos() >= kPresupuesto) return nullptr;
    return f_.ver(off, len);
  }

 private:
  static constexpr std::uint64_t kPresupuesto = 256 * 1024;
  Archivo& f_;
};

std::uint64_t wav_us(Archivo& f) {
  const std::uint64_t tam = f.tam();
  std::uint8_t riff[12];
  const std::uint8_t* r = f.ver(0, sizeof riff);
  if (r == nullptr) return 0;
  std::memcpy(riff, r, sizeof riff);
  if (!igual(riff + 8, "WAVE")) return 0;
  // RF64 and BW64 are the 64-bit forms: their sizes of 0xFFFFFFFF stand in the ds64 chunk.
  const bool de64 = igual(riff, "RF64") || igual(riff, "BW64");
  if (!igual(riff, "RIFF") && !de64) return 0;
  bool con_fmt = false;
  bool con_datos = false;
  std::uint16_t formato = 0, canales = 0, alineacion = 0, bits = 0, muestras_bloque = 0;
  std::uint32_t tasa = 0, bytes_por_segundo = 0;
  std::optional<std::uint32_t> muestras_fact;
  std::optional<std::uint64_t> datos_ds64;
  std::uint64_t datos = 0;
  std::uint64_t off = 12;
  LectorCabeceras lector(f);
  // LIST, bext, fact, JUNK … may stand anywhere before the data; walk the chunks instead of assuming 44 bytes.
  while (off + 8 <= tam && !(con_fmt && con_datos)) {
    const std::uint8_t* h = lector.en(off, 8);
    if (h == nullptr) return 0;
    std::uint64_t largo = le32(h + 4);
    if (igual(h, "fmt ")) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(largo, 40));
      const std::uint8_t* c = lector.en(off + 8, n);
      if (c == nullptr || n < 16) return 0;
      formato = le16(c);
      canales = le16(c + 2);
      tasa = le32(c + 4);
      bytes_por_segundo = le32(c + 8);
      alineacion = le16(c + 12);
      bits = le16(c + 14);
      if (n >= 20) muestras_bloque = le16(c + 18);               // ADPCM: samples per block
      if (formato == 0xFFFE && n >= 26) formato = le16(c + 24);  // WAVE_FORMAT_EXTENSIBLE: the subformat's tag
      con_fmt = true;
    } else if (igual(h, "fact") && largo >= 4) {
      if (const std::uint8_t* c = lector.en(off + 8, 4)) muestras_fact = le32(c);
    } else if (igual(h, "ds64") && largo >= 16) {
      if (const std::uint8_t* c = lector.en(off + 8, 16)) datos_ds64 = le64(c + 8);
    } else if (igual(h, "data")) {
      if (de64 && largo == 0xFFFFFFFFu && datos_ds64) largo = *datos_ds64;
      const std::uint64_t disponible = tam - (off + 8);
      // A recorder that stopped early leaves a size it never wrote (or 0xFFFFFFFF): count what is there.
      datos = (largo == 0xFFFFFFFFu || largo > disponible) ? disponible : largo;
      con_datos = true;
    }
    if (largo > std::numeric_limits<std::uint64_t>::max() - off - 9) break;
    off += 8 + largo + (largo & 1);
  }
  if (!con_fmt || !con_datos || canales == 0 || tasa == 0 || bits == 0) return 0;
  if (formato == 1 || formato == 3) {  // integer or float PCM
    if (bits < 8) return 0;
    const std::uint64_t bloque = alineacion != 0 ? alineacion : std::uint64_t{canales} * ((bits + 7u) / 8u);
    return a_us(datos / bloque, tasa);
  }
  // Other encodings (A-law, mu-law, ADPCM) declare their sample count in the fact chunk, which a
  // file cut short keeps: the length is the smaller of that and what the data present holds.
  std::optional<std::uint64_t> presente;
  if ((formato == 6 || formato == 7) && bits >= 8) {
    const std::uint64_t bloque = alineacion != 0 ? alineacion : std::uint64_t{canales} * (bits / 8u);
    presente = a_us(datos / bloque, tasa);
  } else if ((formato == 2 || formato == 0x11) && alineacion != 0 && muestras_bloque != 0) {
    presente = a_us(u128{datos / alineacion} * muestras_bloque, tasa);
  } else if (bytes_por_segundo != 0) {
    presente = a_us(datos, bytes_por_segundo);
  }
  if (muestras_fact && *muestras_fact > 0) {
    const std::uint64_t segun_fact = a_us(*muestras_fact, tasa);
    return presente ? std::min(segun_fact, *presente) : segun_fact;
  }
  return presente.value_or(0);
}

// ---------------------------------------------------------------- Ogg

std::uint64_t ogg_us(Archivo& f) {
  // The granule position counts samples at the stream's own rate, given by the first page's identification
  // header; 44 100 stands for codecs we do not know.
  std::uint32_t tasa = 44100;
  std::uint64_t preskip = 0;
  std::optional<std::uint32_t> serie;
  const std::span<const std::uint8_t> cab = f.tramo(0, 512, kCabecera);
  if (cab.size() >= 27 && igual(cab.data(), "OggS")) {
    serie = le32(cab.data() + 14);
    const std::size_t segmentos = cab[26];
    const std::size_t ini = 27 + segmentos;
    const std::uint8_t* p = cab.data() + ini;
    const std::size_t n = cab.size() > ini ? cab.size() - ini : 0;
    if (n >= 16 && p[0] == 1 && igual(p + 1, "vorbis")) {
      tasa = le32(p + 12);
    } else if (n >= 12 && igual(p, "OpusHead")) {
      tasa = 48000;  // Opus granules always count 48 kHz samples, whatever the input rate
      preskip = le16(p + 10);
    } else if (n >= 30 && p[0] == 0x7F && igual(p + 1, "FLAC") && igual(p + 9, "fLaC")) {
      tasa = (std::uint32_t{p[27]} << 12) | (std::uint32_t{p[28]} << 4) | (p[29] >> 4);
    }
  }
  const std::uint64_t tam = f.tam();
  std::uint64_t mayor = 0;
  bool hay = false;
  // The last page is nearly always in the last few kilobytes (an Opus page holds up to a second, 16 KB at
  // 128 kbit/s): look there first, then in the whole window.
  for (const std::size_t ventana : {kVentana / 2, kVentana}) {
    const std::span<const std::uint8_t> buf = f.tramo(tam > ventana ? tam - ventana : 0, ventana);
    const std::uint8_t* b = buf.data();
    for (std::size_t p = 0; p + 27 <= buf.size(); ++p) {
      const void* o = std::memchr(b + p, 'O', buf.size() - 27 - p + 1);
      if (o == nullptr) break;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(o) - b);
      if (!igual(b + p, "OggS")) continue;
      if (serie && le32(b + p + 14) != *serie) continue;  // another logical stream (video, a second track)
      const std::uint64_t g = le64(b + p + 6);
      if (g == ~std::uint64_t{0}) continue;
      mayor = std::max(mayor, g);
      hay = true;
    }
    if (hay || tam <= ventana) break;
  }
  if (!hay || mayor <= preskip) return 0;
  return a_us(mayor - preskip, tasa);
}

// ---------------------------------------------------------------- MP4 and ADTS

std::uint64_t mvhd_us(const std::uint8_t* c, std::size_t n) {
  if (n < 1) return 0;
  // A duration of all ones means "unknown" (a fragmented or live file).
  if (c[0] == 0 && n >= 20 && be32(c + 16) != 0xFFFFFFFFu) return a_us(be32(c + 16), be32(c + 12));
  if (c[0] == 1 && n >= 32 && be64(c + 24) != ~std::uint64_t{0}) return a_us(be64(c + 24), be32(c + 20));
  return 0;
}

struct Caja {
  char tipo[4];
  std::uint64_t datos;  // offset of the box's content
  std::uint64_t fin;    // offset just past the box

  bool es(const char* t) const { return std::memcmp(tipo, t, 4) == 0; }
  std::uint64_t largo() const { return fin - datos; }
};

// Walks the boxes of an MP4 file, counting every byte it reads: a file of a million tiny
// fragments costs no more than a bounded amount before it is given up as unknown. Box headers and small
// contents come from one block of the file kept in memory, so the boxes of a fragment cost one read.
class CajasMp4 {
 public:
  explicit CajasMp4(Archivo& f) : f_(f) {}

  std::optional<Caja> en(std::uint64_t off, std::uint64_t limite) {
    if (!gastar(16)) return std::nullopt;
    if (off + 8 > limite) return std::nullopt;
    const std::uint8_t* h = leer(off, 8);
    if (h == nullptr) return std::nullopt;
    std::uint64_t largo = be32(h);
    std::uint64_t cabecera = 8;
    Caja c{};
    std::memcpy(c.tipo, h + 4, 4);
    if (largo == 1) {
      const std::uint8_t* l = off + 16 <= limite ? leer(off + 8, 8) : nullptr;
      if (l == nullptr) return std::nullopt;
      largo = be64(l);
      cabecera = 16;
    } else if (largo == 0) {
      largo = limite - off;  // runs to the end
    }
    if (largo < cabecera || largo > limite - off) return std::nullopt;
    c.datos = off + cabecera;
    c.fin = off + largo;
    return c;
  }
  // The box's content, or its first `max` bytes.
  std::vector<std::uint8_t> contenido(const Caja& c, std::size_t max) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.largo(), max));
    if (!gastar(n)) return {};
    const std::span<const std::uint8_t> p = f_.tramo(c.datos, n, kCabecera);
    return std::vector<std::uint8_t>(p.begin(), p.end());
  }
  // The first child of `padre` of type `tipo`.
  std::optional<Caja> hija(const Caja& padre, const char* tipo) {
    for (std::uint64_t off = padre.datos; off < padre.fin;) {
      const auto c = en(off, padre.fin);
      if (!c) return std::nullopt;
      if (c->es(tipo)) return c;
      off = c->fin;
    }
    return std::nullopt;
  }
  bool agotado() const { return agotado_; }

 private:
  const std::uint8_t* leer(std::uint64_t off, std::size_t len) { return f_.ver(off, len); }
  bool gastar(std::uint64_t n) {
    if (gastado_ + n > kPresupuesto) agotado_ = true;
    gastado_ += n;
    return !agotado_;
  }
  static constexpr std::uint64_t kPresupuesto = 4 * 1024 * 1024;
  Archivo& f_;
  std::uint64_t gastado_ = 0;
  bool agotado_ = false;
};

struct PistaMp4 {
  std::uint32_t id = 0;
  std::uint32_t escala = 0;                // the track's time scale (mdhd)
  std::uint32_t duracion_por_defecto = 0;  // trex
};

// The sample durations of one track across the movie fragments (moof/traf/trun), in its time scale.
std::optional<std::uint64_t> suma_fragmentos(CajasMp4& cajas, const Archivo& f, std::uint64_t desde,
                                             const PistaMp4& pista) {
  u128 total = 0;
  bool alguno = false;
  for (std::uint64_t off = desde; off + 8 <= f.tam();) {
    const auto moof = cajas.en(off, f.tam());
    if (!moof) break;
    off = moof->fin;
    if (!moof->es("moof")) continue;
    for (std::uint64_t t = moof->datos; t < moof->fin;) {
      const auto traf = cajas.en(t, moof->fin);
      if (!traf) break;
      t = traf->fin;
      if (!traf->es("traf")) continue;
      std::uint32_t por_defecto = pista.duracion_por_defecto;
      bool nuestra = false;
      for (std::uint64_t b = traf->datos; b < traf->fin;) {
        const auto caja = cajas.en(b, traf->fin);
        if (!caja) break;
        b = caja->fin;
        if (caja->es("tfhd")) {
          const auto c = cajas.contenido(*caja, 32);
          if (c.size() < 8) return std::nullopt;
          const std::uint32_t banderas = be32(c.data()) & 0xFFFFFF;
          nuestra = be32(c.data() + 4) == pista.id;
          std::size_t p = 8 + ((banderas & 0x1) != 0 ? 8 : 0) + ((banderas & 0x2) != 0 ? 4 : 0);
          if ((banderas & 0x8) != 0) {
            if (p + 4 > c.size()) return std::nullopt;
            por_defecto = be32(c.data() + p);
          }
        } else if (caja->es("trun") && nuestra) {
          const auto cab = cajas.contenido(*caja, 8);
          if (cab.size() < 8) return std::nullopt;
          const std::uint32_t banderas = be32(cab.data()) & 0xFFFFFF;
          const std::uint32_t muestras = be32(cab.data() + 4);
          if ((banderas & 0x100) == 0) {
            total += u128{muestras} * por_defecto;
          } else {
            const std::size_t inicio = 8 + ((banderas & 0x1) != 0 ? 4 : 0) + ((banderas & 0x4) != 0 ? 4 : 0);
            const std::size_t paso =
                4 * (1 + ((banderas & 0x200) != 0) + ((banderas & 0x400) != 0) + ((banderas & 0x800) != 0));
            if (caja->largo() < inicio + u128{muestras} * paso) return std::nullopt;
            const auto c = cajas.contenido(*caja, inicio + std::size_t{muestras} * paso);
            if (c.size() < inicio + std::size_t{muestras} * paso) return std::nullopt;
            for (std::uint32_t i = 0; i < muestras; ++i) total += be32(c.data() + inicio + i * paso);
          }
          alguno = true;
        }
      }
    }
    if (cajas.agotado()) return std::nullopt;
  }
  if (!alguno || cajas.agotado() || total > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::optional<std::uint64_t> mp4_por_cajas(Archivo& f) {
  // The movie box stands anywhere (after a long mdat when the file was not made for streaming): jump box to box.
  CajasMp4 cajas(f);
  std::uint64_t off = 0;
  std::optional<Caja> moov;
  while (!moov) {
    const auto caja = cajas.en(off, f.tam());
    if (!caja) return std::nullopt;
    if (caja->es("moov")) moov = caja;
    off = caja->fin;
  }
  const auto mvhd = cajas.hija(*moov, "mvhd");
  if (!mvhd) return std::nullopt;
  const std::vector<std::uint8_t> cab = cajas.contenido(*mvhd, 32);
  if (const std::uint64_t us = mvhd_us(cab.data(), cab.size()); us > 0) return us;
  const std::uint32_t escala_pelicula = cab.size() >= 16 ? be32(cab.data() + (cab[0] == 1 ? 20 : 12)) : 0;

  // A fragmented file: its header carries no length. The fragment duration box says it, else the
  // fragments' sample durations add up to it.
  const auto mvex = cajas.hija(*moov, "mvex");
  if (mvex) {
    if (const auto mehd = cajas.hija(*mvex, "mehd")) {
      const auto c = cajas.contenido(*mehd, 12);
      const std::uint64_t d = c.size() >= 12 && c[0] == 1 ? be64(c.data() + 4) : c.size() >= 8 ? be32(c.data() + 4) : 0;
      if (d > 0 && d != ~std::uint64_t{0} && d != 0xFFFFFFFFu) return a_us(d, escala_pelicula);
    }
  }
  // The track: the first sound track, else the first one.
  std::optional<PistaMp4> pista;
  for (std::uint64_t t = moov->datos; t < moov->fin;) {
    const auto trak = cajas.en(t, moov->fin);
    if (!trak) break;
    t = trak->fin;
    if (!trak->es("trak")) continue;
    const auto tkhd = cajas.hija(*trak, "tkhd");
    const auto mdia = cajas.hija(*trak, "mdia");
    if (!tkhd || !mdia) continue;
    const auto mdhd = cajas.hija(*mdia, "mdhd");
    const auto hdlr = cajas.hija(*mdia, "hdlr");
    const auto k = cajas.contenido(*tkhd, 24);
    const auto m = mdhd ? cajas.contenido(*mdhd, 24) : std::vector<std::uint8_t>{};
    const auto h = hdlr ? cajas.contenido(*hdlr, 12) : std::vector<std::uint8_t>{};
    if (k.size() < 16 || m.size() < 16 || (k[0] == 1 && k.size() < 24) || (m[0] == 1 && m.size() < 24)) continue;
    PistaMp4 p;
    p.id = be32(k.data() + (k[0] == 1 ? 20 : 12));
    p.escala = be32(m.data() + (m[0] == 1 ? 20 : 12));
    const bool sonido = h.size() >= 12 && igual(h.data() + 8, "soun");
    if (!pista || sonido) pista = p;
    if (sonido) break;
  }
  if (!pista || pista->escala == 0) return std::nullopt;
  if (mvex) {
    for (std::uint64_t t = mvex->datos; t < mvex->fin;) {
      const auto trex = cajas.en(t, mvex->fin);
      if (!trex) break;
      t = trex->fin;
      const auto c = trex->es("trex") ? cajas.contenido(*trex, 16) : std::vector<std::uint8_t>{};
      if (c.size() >= 16 && be32(c.data() + 4) == pista->id) pista->duracion_por_defecto = be32(c.data() + 12);
    }
  }
  const auto suma = suma_fragmentos(cajas, f, moov->fin, *pista);
  if (!suma) return std::nullopt;
  return a_us(*suma, pista->escala);
}

// For files whose boxes do not chain: the first movie header found in the first megabyte.
std::uint64_t mp4_por_busqueda(Archivo& f) {
  const std::span<const std::uint8_t> buf = f.tramo(0, kVentanaMp4);
  const std::size_t n = buf.size();
  for (std::size_t p = 4; p + 8 <= n; ++p) {
    if (!igual(buf.data() + p, "mvhd")) continue;
    if (const std::uint64_t us = mvhd_us(buf.data() + p + 4, n - (p + 4)); us > 0) return us;
  }
  return 0;
}

struct TramaAdts {
  std::uint32_t largo;
  std::uint32_t tasa;
  int indice_tasa;
  std::uint32_t bloques;
};

std::optional<TramaAdts> trama_adts(const std::uint8_t* h) {
  static constexpr std::uint32_t kTasas[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
  const int indice = (h[2] >> 2) & 0x0F;
  if (indice >= 13) return std::nullopt;
  const std::uint32_t largo = (std::uint32_t{h[3] & 3u} << 11) | (std::uint32_t{h[4]} << 3) | (h[5] >> 5);
  if (largo < 7) return std::nullopt;
  return TramaAdts{largo, kTasas[indice], indice, (h[6] & 3u) + 1};
}

std::optional<std::uint64_t> adts_en_ventana(Archivo& f, std::uint64_t inicio, std::size_t ventana) {
  const std::span<const std::uint8_t> buf = f.tramo(inicio, ventana);
  const std::size_t n = buf.size();
  const std::uint8_t* b = buf.data();
  for (std::size_t p = 0; p + 7 <= n; ++p) {
    const void* ff = std::memchr(b + p, 0xFF, n - 6 - p);
    if (ff == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b);
    const auto t = trama_adts(b + p);
    if (!t) continue;
    const std::size_t q = p + t->largo;
    if (q + 7 <= n) {
      const auto t2 = trama_adts(b + q);
      if (!t2 || t2->indice_tasa != t->indice_tasa) continue;
    } else if (inicio + q < f.tam()) {
      continue;
    }
    // Every frame's blocks of 1024 samples, counted from the headers to the end of the stream.
    std::uint64_t off = inicio + p;
    std::uint64_t bloques = 0;
    while (const std::uint8_t* h = f.ver(off, 7, kBloque)) {
      const auto tr = trama_adts(h);
      if (!tr || tr->indice_tasa != t->indice_tasa || off + tr->largo > f.tam()) break;
      bloques += tr->bloques;
      off += tr->largo;
      if (off - (inicio + p) > kMaximoConteo) {
        bloques += (f.tam() - off) * bloques / (off - (inicio + p));
        break;
      }
    }
    return a_us(u128{bloques} * 1024, t->tasa);
  }
  return std::nullopt;
}

std::uint64_t adts_us(Archivo& f, std::uint64_t inicio) {
  for (const std::size_t ventana : {kVentanaCorta, kVentana}) {
    if (const auto us = adts_en_ventana(f, inicio, ventana)) return *us;
    if (f.tam() - inicio <= ventana) break;
  }
  return 0;
}

std::uint64_t m4a_us(Archivo& f) {
  // ".aac" is often a raw ADTS stream, with no movie header at all.
  const std::uint64_t inicio = saltar_id3(f, 0);
  const std::uint8_t* s = f.ver(inicio, 2);
  if (s != nullptr && s[0] == 0xFF && (s[1] & 0xF6) == 0xF0) return adts_us(f, inicio);
  if (auto us = mp4_por_cajas(f); us && *us > 0) return *us;
  return mp4_por_busqueda(f);
}

// A month: longer than any file a station plays. Header values past it (a FLAC header of 1 Hz and
// 2^36 samples, a movie length of 2^64 - 1) are damage, and count as unknown so that no total of
// lengths can overflow.
constexpr std::uint64_t kMaximoUs = 31ull * 24 * 3600 * kMicro;

template <class Lector>
std::uint64_t con_archivo(Archivo& f, Lector lector) {
  if (!f.ok()) return 0;
  const std::uint64_t us = lector(f);
  return us > kMaximoUs ? 0 : us;
}

template <class Lector>
std::uint64_t con_archivo(const std::filesystem::path& ruta, Lector lector) {
  Archivo f(ruta);
  return con_archivo(f, lector);
}

// The reader for the name's extension, in any case, on a file opened by `abrir` only when there is one.
template <class Abrir>
std::uint64_t por_extension(std::string_view texto, Abrir abrir) {
  if (texto.starts_with("http") || texto.ends_with("/*") || texto == "Hora") return 0;
  if (const std::size_t tab = texto.find('\t'); tab != std::string_view::npos) texto = texto.substr(0, tab);
  const std::filesystem::path ruta{std::string(texto)};
  std::string ext = ruta.extension().string();
  if (ext.size() < 2) return 0;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto leer = [&](auto lector) {
    std::unique_ptr<Archivo> f = abrir(ruta);
    return con_archivo(*f, lector);
  };
  if (ext == "flac") return leer(flac_us);
  if (ext == "mp3") return leer(mp3_us);
  if (ext == "wav") return leer(wav_us);
  if (ext == "ogg") return leer(ogg_us);
  if (ext == "m4a" || ext == "aac") return leer(m4a_us);
  return 0;
}

}  // namespace

std::uint64_t leer_duracion_us(std::string_view texto) {
  return por_extension(texto, [](const std::filesystem::path& ruta) { return std::make_unique<Archivo>(ruta); });
}

std::uint64_t leer_duracion_us_fd(int fd, std::string_view nombre) {
  return por_extension(nombre, [fd](const std::filesystem::path&) { return std::make_unique<Archivo>(fd, false); });
}

std::uint64_t leer_duracion(std::string_view texto) { return leer_duracion_us(texto) / kMicro; }

std::uint64_t leer_duracion_wav(const std::filesystem::path& ruta) { return con_archivo(ruta, wav_us) / kMicro; }
std::uint64_t leer_duracion_ogg(const std::filesystem::path& ruta) { return con_archivo(ruta, ogg_us) / kMicro; }
std::uint64_t leer_duracion_m4a(const std::filesystem::path& ruta) { return con_archivo(ruta, m4a_us) / kMicro; }

std::string formato_duracion(std::uint64_t s) {
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string duration_text(std::uint64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

}  // namespace ov
