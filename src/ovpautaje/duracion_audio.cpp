#include "ovpautaje/duracion_audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace ov {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kMicro = 1'000'000;
constexpr std::size_t kVentana = 65'536;  // bytes read at the start of an MP3 or ADTS file and at the end of an Ogg
constexpr std::size_t kVentanaMp4 = 1'000'000;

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

// A regular file opened for positioned reads.
class Archivo {
 public:
  explicit Archivo(const std::filesystem::path& ruta) {
    fd_ = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    tam_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~Archivo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Archivo(const Archivo&) = delete;
  Archivo& operator=(const Archivo&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t tam() const { return tam_; }

  // Bytes read at `off`, fewer at the end of the file; 0 on an error.
  std::size_t leer(std::uint64_t off, std::uint8_t* buf, std::size_t len) const {
    if (off > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    std::size_t hecho = 0;
    while (hecho < len) {
      const ssize_t n = ::pread(fd_, buf + hecho, len - hecho, static_cast<off_t>(off + hecho));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 0;
      if (n == 0) break;
      hecho += static_cast<std::size_t>(n);
    }
    return hecho;
  }
  bool leer_exacto(std::uint64_t off, std::uint8_t* buf, std::size_t len) const { return leer(off, buf, len) == len; }

  // Up to `max` bytes from `off`.
  std::vector<std::uint8_t> bloque(std::uint64_t off, std::size_t max) const {
    if (off >= tam_) return {};
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(max, tam_ - off)));
    buf.resize(leer(off, buf.data(), buf.size()));
    return buf;
  }

 private:
  int fd_ = -1;
  std::uint64_t tam_ = 0;
};

// Offset of the audio after every ID3v2 tag standing in a row at `off` (some taggers add a second one in front).
std::uint64_t saltar_id3(const Archivo& f, std::uint64_t off) {
  for (int i = 0; i < 16; ++i) {
    std::uint8_t h[10];
    if (!f.leer_exacto(off, h, sizeof h) || !igual(h, "ID3") || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
      break;
    }
    const std::uint64_t tam =
        (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) | (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
    off += 10 + tam + ((h[5] & 0x10) != 0 ? 10 : 0);  // a footer repeats the header
  }
  return off;
}

// ---------------------------------------------------------------- FLAC

std::uint64_t flac_us(const Archivo& f) {
  const std::uint64_t off = saltar_id3(f, 0);
  std::uint8_t b[8];
  if (!f.leer_exacto(off, b, 8) || !igual(b, "fLaC")) return 0;
  const std::uint32_t largo = (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
  if (largo < 18) return 0;
  std::uint8_t s[18];
  if (!f.leer_exacto(off + 8, s, sizeof s)) return 0;
  const std::uint32_t tasa = (std::uint32_t{s[10]} << 12) | (std::uint32_t{s[11]} << 4) | (s[12] >> 4);
  const std::uint64_t muestras = (std::uint64_t{s[13] & 0x0Fu} << 32) | be32(s + 14);
  return a_us(muestras, tasa);
}

// ---------------------------------------------------------------- MP3

struct TramaMp3 {
  int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int capa;     // 1, 2, 3
  int indice_tasa;
  std::uint32_t tasa;
  std::uint32_t largo;
  std::uint32_t muestras;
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

// The frame count of a Xing/Info or VBRI header inside the first frame, when it has one.
std::optional<std::uint32_t> tramas_declaradas(const std::uint8_t* trama, std::size_t disponibles, const TramaMp3& t) {
  const std::size_t lateral = t.version == 3 ? (t.mono ? 17 : 32) : (t.mono ? 9 : 17);
  const std::size_t xo = 4 + lateral;
  if (xo + 12 <= disponibles && (igual(trama + xo, "Xing") || igual(trama + xo, "Info")) &&
      (be32(trama + xo + 4) & 1) != 0) {
    const std::uint32_t n = be32(trama + xo + 8);
    if (n > 0) return n;
  }
  constexpr std::size_t vo = 4 + 32;
  if (vo + 18 <= disponibles && igual(trama + vo, "VBRI")) {
    const std::uint32_t n = be32(trama + vo + 14);
    if (n > 0) return n;
  }
  return std::nullopt;
}

std::uint64_t mp3_us(const Archivo& f) {
  const std::uint64_t tam = f.tam();
  const std::uint64_t inicio = saltar_id3(f, 0);
  const std::vector<std::uint8_t> buf = f.bloque(inicio, kVentana);
  const std::size_t n = buf.size();
  const std::uint8_t* b = buf.data();
  for (std::size_t p = 0; p + 4 <= n; ++p) {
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
      return a_us(u128{*declaradas} * t->muestras, t->tasa);
    }
    // No frame count: average the frame lengths in the bytes read, which also holds for VBR and padded CBR.
    std::uint64_t tramas = 0;
    std::uint64_t bytes = 0;
    for (std::size_t r = p; r + 4 <= n;) {
      const auto tr = trama_mp3(b + r);
      if (!tr || !misma_serie(*t, *tr) || r + tr->largo > n) break;
      ++tramas;
      bytes += tr->largo;
      r += tr->largo;
    }
    if (tramas == 0) {
      tramas = 1;
      bytes = t->largo;
    }
    const std::uint64_t audio = tam - (inicio + p);
    return a_us(u128{audio} * tramas * t->muestras, u128{bytes} * t->tasa);
  }
  return 0;
}

// ---------------------------------------------------------------- WAV

std::uint64_t wav_us(const Archivo& f) {
  const std::uint64_t tam = f.tam();
  std::uint8_t riff[12];
  if (!f.leer_exacto(0, riff, sizeof riff) || !igual(riff, "RIFF") || !igual(riff + 8, "WAVE")) return 0;
  bool con_fmt = false;
  bool con_datos = false;
  std::uint16_t formato = 0, canales = 0, alineacion = 0, bits = 0;
  std::uint32_t tasa = 0, bytes_por_segundo = 0;
  std::optional<std::uint32_t> muestras_fact;
  std::uint64_t datos = 0;
  std::uint64_t off = 12;
  // LIST, bext, fact, JUNK … may stand anywhere before the data; walk the chunks instead of assuming 44 bytes.
  for (int i = 0; i < 64 && off + 8 <= tam && !(con_fmt && con_datos); ++i) {
    std::uint8_t h[8];
    if (!f.leer_exacto(off, h, sizeof h)) return 0;
    const std::uint64_t largo = le32(h + 4);
    if (igual(h, "fmt ")) {
      std::uint8_t c[26] = {};
      const std::size_t n = f.leer(off + 8, c, static_cast<std::size_t>(std::min<std::uint64_t>(largo, sizeof c)));
      if (n < 16) return 0;
      formato = le16(c);
      canales = le16(c + 2);
      tasa = le32(c + 4);
      bytes_por_segundo = le32(c + 8);
      alineacion = le16(c + 12);
      bits = le16(c + 14);
      if (formato == 0xFFFE && n >= 26) formato = le16(c + 24);  // WAVE_FORMAT_EXTENSIBLE: the subformat's tag
      con_fmt = true;
    } else if (igual(h, "fact") && largo >= 4) {
      std::uint8_t c[4];
      if (f.leer_exacto(off + 8, c, 4)) muestras_fact = le32(c);
    } else if (igual(h, "data")) {
      const std::uint64_t disponible = tam - (off + 8);
      // A recorder that stopped early leaves a size it never wrote (or 0xFFFFFFFF): count what is there.
      datos = (largo == 0xFFFFFFFFu || largo > disponible) ? disponible : largo;
      con_datos = true;
    }
    off += 8 + largo + (largo & 1);
  }
  if (!con_fmt || !con_datos || canales == 0 || tasa == 0 || bits == 0) return 0;
  if (formato == 1 || formato == 3) {  // integer or float PCM
    if (bits < 8) return 0;
    const std::uint64_t bloque = alineacion != 0 ? alineacion : std::uint64_t{canales} * ((bits + 7u) / 8u);
    return a_us(datos / bloque, tasa);
  }
  if (muestras_fact && *muestras_fact > 0) return a_us(*muestras_fact, tasa);
  return a_us(datos, bytes_por_segundo);
}

// ---------------------------------------------------------------- Ogg

std::uint64_t ogg_us(const Archivo& f) {
  // The granule position counts samples at the stream's own rate, given by the first page's identification
  // header; 44 100 stands for codecs we do not know.
  std::uint32_t tasa = 44100;
  std::uint64_t preskip = 0;
  std::optional<std::uint32_t> serie;
  const std::vector<std::uint8_t> cab = f.bloque(0, 512);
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
  const std::vector<std::uint8_t> buf = f.bloque(tam > kVentana ? tam - kVentana : 0, kVentana);
  const std::uint8_t* b = buf.data();
  std::uint64_t mayor = 0;
  bool hay = false;
  for (std::size_t p = 0; p + 27 <= buf.size(); ++p) {
    if (!igual(b + p, "OggS")) continue;
    if (serie && le32(b + p + 14) != *serie) continue;  // another logical stream (video, a second track)
    const std::uint64_t g = le64(b + p + 6);
    if (g == ~std::uint64_t{0}) continue;
    mayor = std::max(mayor, g);
    hay = true;
  }
  if (!hay || mayor <= preskip) return 0;
  return a_us(mayor - preskip, tasa);
}

// ---------------------------------------------------------------- MP4 and ADTS

std::uint64_t mvhd_us(const std::uint8_t* c, std::size_t n) {
  if (n < 1) return 0;
  if (c[0] == 0 && n >= 20) return a_us(be32(c + 16), be32(c + 12));
  if (c[0] == 1 && n >= 32) return a_us(be64(c + 24), be32(c + 20));
  return 0;
}

struct Caja {
  char tipo[4];
  std::uint64_t datos;  // offset of the box's content
  std::uint64_t fin;    // offset just past the box
};

std::optional<Caja> caja_en(const Archivo& f, std::uint64_t off, std::uint64_t limite) {
  std::uint8_t h[16];
  if (off + 8 > limite || !f.leer_exacto(off, h, 8)) return std::nullopt;
  std::uint64_t largo = be32(h);
  std::uint64_t cabecera = 8;
  if (largo == 1) {
    if (off + 16 > limite || !f.leer_exacto(off + 8, h + 8, 8)) return std::nullopt;
    largo = be64(h + 8);
    cabecera = 16;
  } else if (largo == 0) {
    largo = limite - off;  // runs to the end
  }
  if (largo < cabecera || largo > limite - off) return std::nullopt;
  Caja c{};
  std::memcpy(c.tipo, h + 4, 4);
  c.datos = off + cabecera;
  c.fin = off + largo;
  return c;
}

std::optional<std::uint64_t> mp4_por_cajas(const Archivo& f) {
  // The movie box stands anywhere (after a long mdat when the file was not made for streaming): jump box to box.
  std::uint64_t off = 0;
  for (int i = 0; i < 4096; ++i) {
    const auto caja = caja_en(f, off, f.tam());
    if (!caja) return std::nullopt;
    if (std::memcmp(caja->tipo, "moov", 4) == 0) {
      std::uint64_t dentro = caja->datos;
      for (int j = 0; j < 1024; ++j) {
        const auto hija = caja_en(f, dentro, caja->fin);
        if (!hija) return std::nullopt;
        if (std::memcmp(hija->tipo, "mvhd", 4) == 0) {
          std::uint8_t c[32];
          const std::size_t n = f.leer(
              hija->datos, c, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof c, hija->fin - hija->datos)));
          return mvhd_us(c, n);
        }
        dentro = hija->fin;
      }
      return std::nullopt;
    }
    off = caja->fin;
  }
  return std::nullopt;
}

// For files whose boxes do not chain: the first movie header found in the first megabyte.
std::uint64_t mp4_por_busqueda(const Archivo& f) {
  const std::vector<std::uint8_t> buf = f.bloque(0, kVentanaMp4);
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

std::uint64_t adts_us(const Archivo& f, std::uint64_t inicio) {
  const std::vector<std::uint8_t> buf = f.bloque(inicio, kVentana);
  const std::size_t n = buf.size();
  const std::uint8_t* b = buf.data();
  for (std::size_t p = 0; p + 7 <= n; ++p) {
    const auto t = trama_adts(b + p);
    if (!t) continue;
    const std::size_t q = p + t->largo;
    if (q + 7 <= n) {
      const auto t2 = trama_adts(b + q);
      if (!t2 || t2->indice_tasa != t->indice_tasa) continue;
    } else if (inicio + q < f.tam()) {
      continue;
    }
    std::uint64_t bloques = 0;
    std::uint64_t bytes = 0;
    for (std::size_t r = p; r + 7 <= n;) {
      const auto tr = trama_adts(b + r);
      if (!tr || tr->indice_tasa != t->indice_tasa || r + tr->largo > n) break;
      bloques += tr->bloques;
      bytes += tr->largo;
      r += tr->largo;
    }
    if (bloques == 0) {
      bloques = t->bloques;
      bytes = t->largo;
    }
    const std::uint64_t audio = f.tam() - (inicio + p);
    return a_us(u128{audio} * bloques * 1024, u128{bytes} * t->tasa);
  }
  return 0;
}

std::uint64_t m4a_us(const Archivo& f) {
  // ".aac" is often a raw ADTS stream, with no movie header at all.
  const std::uint64_t inicio = saltar_id3(f, 0);
  std::uint8_t s[2];
  if (f.leer_exacto(inicio, s, 2) && s[0] == 0xFF && (s[1] & 0xF6) == 0xF0) return adts_us(f, inicio);
  if (auto us = mp4_por_cajas(f); us && *us > 0) return *us;
  return mp4_por_busqueda(f);
}

template <class Lector>
std::uint64_t con_archivo(const std::filesystem::path& ruta, Lector lector) {
  const Archivo f(ruta);
  if (!f.ok()) return 0;
  return lector(f);
}

}  // namespace

std::uint64_t leer_duracion_us(std::string_view texto) {
  if (texto.starts_with("http") || texto.ends_with("/*") || texto == "Hora") return 0;
  if (const std::size_t tab = texto.find('\t'); tab != std::string_view::npos) texto = texto.substr(0, tab);
  const std::filesystem::path ruta{std::string(texto)};
  std::string ext = ruta.extension().string();
  if (ext.size() < 2) return 0;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "flac") return con_archivo(ruta, flac_us);
  if (ext == "mp3") return con_archivo(ruta, mp3_us);
  if (ext == "wav") return con_archivo(ruta, wav_us);
  if (ext == "ogg") return con_archivo(ruta, ogg_us);
  if (ext == "m4a" || ext == "aac") return con_archivo(ruta, m4a_us);
  return 0;
}

std::uint64_t leer_duracion(std::string_view texto) { return leer_duracion_us(texto) / kMicro; }

std::uint64_t leer_duracion_wav(const std::filesystem::path& ruta) { return con_archivo(ruta, wav_us) / kMicro; }
std::uint64_t leer_duracion_ogg(const std::filesystem::path& ruta) { return con_archivo(ruta, ogg_us) / kMicro; }
std::uint64_t leer_duracion_m4a(const std::filesystem::path& ruta) { return con_archivo(ruta, m4a_us) / kMicro; }

std::string formato_duracion(std::uint64_t s) {
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace ov
