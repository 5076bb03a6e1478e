#include "ovpautaje/duracion_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

fs::path carpeta_temporal() {
  std::string tmpl = (fs::temp_directory_path() / "ov-duracion-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void escribir(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

Bytes leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
Bytes caja(const char* tipo, const Bytes& contenido) {
  Bytes b;
  be(b, 8 + contenido.size(), 4);
  return b + tipo + contenido;
}
Bytes pagina_ogg(std::uint64_t granulo, std::uint32_t serie, const Bytes& paquete) {
  Bytes b = "OggS";
  b += '\0';
  b += '\x02';
  le(b, granulo, 8);
  le(b, serie, 4);
  le(b, 0, 4);  // sequence
  le(b, 0, 4);  // CRC, not checked
  b += static_cast<char>(paquete.empty() ? 0 : 1);
  if (!paquete.empty()) b += static_cast<char>(paquete.size());
  return b + paquete;
}

// Appends instead of `"c" + std::to_string(n)`: g++ 12 at -O3 warns (-Wrestrict) on that form.
std::string nombre_corto(char prefijo, std::size_t largo, const std::string& ext) {
  std::string nombre(1, prefijo);
  nombre += std::to_string(largo);
  nombre += ext;
  return nombre;
}

Bytes fragmento(const char* id, const Bytes& contenido) {
  Bytes b = id;
  le(b, contenido.size(), 4);
  b += contenido;
  if (contenido.size() % 2 != 0) b += '\0';
  return b;
}

// A WAV file from its chunks, after the 12-byte header of `forma` ("RIFF", "RF64", "BW64").
Bytes wav_de(const char* forma, const Bytes& trozos) {
  Bytes b = forma;
  le(b, std::string_view(forma) == "RIFF" ? 4 + trozos.size() : 0xFFFFFFFFu, 4);
  return b + "WAVE" + trozos;
}

Bytes fmt_wav(std::uint16_t formato, std::uint16_t canales, std::uint32_t tasa, std::uint32_t bytes_s,
              std::uint16_t alineacion, std::uint16_t bits, const Bytes& extension = {}) {
  Bytes c;
  le(c, formato, 2);
  le(c, canales, 2);
  le(c, tasa, 4);
  le(c, bytes_s, 4);
  le(c, alineacion, 2);
  le(c, bits, 2);
  if (!extension.empty()) {
    le(c, extension.size(), 2);
    c += extension;
  }
  return fragmento("fmt ", c);
}

class Durations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = carpeta_temporal();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path archivo(const std::string& nombre, const Bytes& b) const {
    escribir(dir_ / nombre, b);
    return dir_ / nombre;
  }
  fs::path dir_;
};

TEST_F(Durations, ItemsThatAreNotFilesOrHaveNoKnownExtensionGiveZero) {
  Bytes flac = "fLaC";
  flac += Bytes("\x00\x00\x00\x22", 4);
  Bytes info(34, '\0');
  info[10] = 0x0A;  // 44 100 Hz, 441 000 samples
  info[11] = static_cast<char>(0xC4);
  info[12] = 0x40;
  info[15] = 0x06;
  info[16] = static_cast<char>(0xBA);
  info[17] = static_cast<char>(0xA8);
  flac += info;
  const fs::path p = archivo("tono.flac", flac);
  archivo("TONO.FLAC", flac);
  archivo("tono", flac);
  archivo("tono.txt", flac);

  struct Caso {
    std::string texto;
    std::uint64_t segundos;
  };
  const Caso casos[] = {
      {p.string(), 10},
      {(dir_ / "TONO.FLAC").string(), 10},
      {p.string() + "\t0:10", 10},
      {(dir_ / "tono").string(), 0},
      {(dir_ / "tono.txt").string(), 0},
      {(dir_ / "falta.flac").string(), 0},
      {"http://radio.example/tono.flac", 0},
      {dir_.string() + "/*", 0},
      {"Hora", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(ov::leer_duracion(c.texto), c.segundos);
  }
}

TEST_F(Durations, HandBuiltHeaders) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz after a 1 034-byte ID3 tag: 1 601 034 bytes are 100 s.
  Bytes mp3 = Bytes("ID3\x03\x00\x00\x00\x00\x08\x00", 10) + Bytes(1024, '\0');
  Bytes trama = Bytes("\xFF\xFB\x90\x00", 4) + Bytes(413, '\0');
  while (mp3.size() + trama.size() <= 1'601'034) mp3 += trama;
  mp3 += Bytes(1'601'034 - mp3.size(), '\0');

  auto wav = [](std::uint16_t bits, std::uint32_t datos) {
    Bytes b = "RIFF";
    le(b, 36 + datos, 4);
    b += "WAVEfmt ";
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, 2, 2);
    le(b, 44100, 4);
    le(b, 44100 * 2 * bits / 8, 4);
    le(b, 2 * bits / 8, 2);
    le(b, bits, 2);
    b += "data";
    le(b, datos, 4);
    return b + Bytes(datos, '\0');
  };

  Bytes vorbis = Bytes("\x01vorbis", 7);
  le(vorbis, 0, 4);
  vorbis += '\x02';
  le(vorbis, 48000, 4);
  vorbis += Bytes(18, '\0');
  const Bytes ogg48 = pagina_ogg(0, 7, vorbis) + Bytes(5000, 'x') + pagina_ogg(480'000, 7, {}) +
                      pagina_ogg(9'999'999, 8, {}) + pagina_ogg(~std::uint64_t{0}, 7, {});
  const Bytes ogg_desconocido = pagina_ogg(0, 7, Bytes("desconocido", 11)) + pagina_ogg(441'000, 7, {});

  auto mvhd = [](int version, std::uint32_t escala, std::uint64_t duracion) {
    Bytes c;
    c += static_cast<char>(version);
    c += Bytes(3, '\0');
    c += Bytes(version == 1 ? 16 : 8, '\0');
    be(c, escala, 4);
    be(c, duracion, version == 1 ? 8 : 4);
    c += Bytes(80, '\0');
    return caja("mvhd", c);
  };
  const Bytes ftyp = caja("ftyp", "M4A mp42isom");
  // The movie box after 2 MB of media: beyond any fixed window read from the start.
  const Bytes m4a_al_final =
      ftyp + caja("mdat", Bytes(2'000'000, '\0')) + caja("moov", caja("udta", "x") + mvhd(0, 1000, 215'000));
  const Bytes m4a_v1 = ftyp + caja("moov", mvhd(1, 48000, 48000ull * 3600 * 30));

  struct Caso {
    const char* nombre;
    Bytes bytes;
    std::uint64_t segundos;
  };
  const Caso casos[] = {
      {"cbr.mp3", mp3, 100},
      {"10s.wav", wav(16, 1'764'000), 10},
      {"4bit.wav", wav(4, 441'000), 0},
      {"cut.wav", wav(16, 1'764'000).substr(0, 44 + 176'400 * 3), 3},
      {"48k.ogg", ogg48, 10},
      {"unknown.ogg", ogg_desconocido, 10},
      {"moov-last.m4a", m4a_al_final, 215},
      {"v1.m4a", m4a_v1, 30 * 3600},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ov::leer_duracion(archivo(c.nombre, c.bytes).string()), c.segundos);
  }
  EXPECT_EQ(ov::leer_duracion_wav(dir_ / "10s.wav"), 10u);
  EXPECT_EQ(ov::leer_duracion_ogg(dir_ / "48k.ogg"), 10u);
  EXPECT_EQ(ov::leer_duracion_m4a(dir_ / "moov-last.m4a"), 215u);
}

// Files that play but whose headers the canonical reading misses, and headers whose values are
// past any real length.
TEST_F(Durations, UnusualAndDamagedHeaders) {
  const Bytes fmt16 = fmt_wav(1, 2, 44100, 176400, 4, 16);
  auto ds64 = [](std::uint64_t datos) {
    Bytes c;
    le(c, 0, 8);  // RIFF size
    le(c, datos, 8);
    le(c, datos / 4, 8);  // sample count
    le(c, 0, 4);
    return fragmento("ds64", c);
  };
  auto datos_sin_largo = [](std::size_t n) {
    Bytes b = "data";
    le(b, 0xFFFFFFFFu, 4);
    return b + Bytes(n, '\0');
  };
  // IMA ADPCM, mono 22 050 Hz, 512-byte blocks of 1 017 samples; the fact chunk claims 65 s but
  // only 131 blocks (6.04 s) are there.
  Bytes ima_ext;
  le(ima_ext, 1017, 2);
  const Bytes ima = wav_de("RIFF", fmt_wav(0x11, 1, 22050, 11100, 512, 4, ima_ext) +
                                       fragmento("fact", Bytes("\x12\xDE\x15\x00", 4)) +  // 1 433 250
                                       fragmento("data", Bytes(131 * 512, '\0')));
  const Bytes alaw = wav_de("RIFF", fmt_wav(6, 1, 8000, 8000, 1, 8) + fragmento("fact", Bytes("\x40\xEF\x07\x00", 4)) +
                                        fragmento("data", Bytes(6 * 8000, '\0')));  // fact: 520 000 = 65 s
  Bytes junk;
  for (int i = 0; i < 70; ++i) junk += fragmento("JUNK", "x");
  const Bytes con_junk = wav_de("RIFF", junk + fmt16 + fragmento("data", Bytes(176400 * 3, '\0')));

  Bytes flac = Bytes("fLaC\x00\x00\x00\x22", 8);
  Bytes info(34, '\0');
  info[12] = 0x10;  // 1 Hz
  info[13] = 0x0F;  // 2^36 - 1 samples
  for (int i = 14; i < 18; ++i) info[i] = static_cast<char>(0xFF);
  flac += info;

  auto mvhd = [](int version, std::uint32_t escala, std::uint64_t duracion) {
    Bytes c;
    c += static_cast<char>(version);
    c += Bytes(3, '\0');
    c += Bytes(version == 1 ? 16 : 8, '\0');
    be(c, escala, 4);
    be(c, duracion, version == 1 ? 8 : 4);
    c += Bytes(80, '\0');
    return caja("mvhd", c);
  };
  auto completa = [](const char* tipo, std::uint32_t banderas, const Bytes& resto) {
    Bytes c;
    be(c, banderas, 4);  // version 0 and flags
    return caja(tipo, c + resto);
  };
  const Bytes ftyp = caja("ftyp", "M4A iso6mp41");
  Bytes mehd_c;
  be(mehd_c, 215000, 4);
  const Bytes con_mehd = ftyp + caja("moov", mvhd(0, 1000, 0) + caja("mvex", completa("mehd", 0, mehd_c)));
  // No fragment duration: the fragments' samples add up (430 of the trex default 1 024, then three
  // of 44 100 each) in the sound track's own time scale, 44 100: 572 620 / 44 100 = 12.98 s.
  Bytes tkhd_c(8, '\0');
  be(tkhd_c, 1, 4);  // track ID
  tkhd_c += Bytes(8, '\0');
  Bytes mdhd_c(8, '\0');
  be(mdhd_c, 44100, 4);
  be(mdhd_c, 0, 4);
  Bytes hdlr_c(4, '\0');
  hdlr_c += "soun";
  hdlr_c += Bytes(12, '\0');
  const Bytes trak = caja(
      "trak", completa("tkhd", 0, tkhd_c) + caja("mdia", completa("mdhd", 0, mdhd_c) + completa("hdlr", 0, hdlr_c)));
  Bytes trex_c;
  be(trex_c, 1, 4);  // track ID
  be(trex_c, 1, 4);  // sample description
  be(trex_c, 1024, 4);
  be(trex_c, 0, 8);
  Bytes tfhd_c;
  be(tfhd_c, 1, 4);
  Bytes trun1;
  be(trun1, 430, 4);
  Bytes trun2;
  be(trun2, 3, 4);
  for (int i = 0; i < 3; ++i) be(trun2, 44100, 4);
  auto moof = [&](std::uint32_t banderas, const Bytes& trun) {
    return caja("moof", caja("traf", completa("tfhd", 0, tfhd_c) + completa("trun", banderas, trun))) +
           caja("mdat", Bytes(100, '\0'));
  };
  const Bytes con_trun = ftyp + caja("moov", mvhd(0, 1000, 0) + trak + caja("mvex", completa("trex", 0, trex_c))) +
                         moof(0, trun1) + moof(0x100, trun2);

  struct Caso {
    const char* nombre;
    Bytes bytes;
    std::uint64_t segundos;
  };
  const Caso casos[] = {
      {"rf64.wav", wav_de("RF64", ds64(352800) + fmt16 + datos_sin_largo(352800)), 2},
      {"bw64.wav", wav_de("BW64", ds64(352800) + fmt16 + datos_sin_largo(352800)), 2},
      {"rf64-cut.wav", wav_de("RF64", ds64(352800 * 10) + fmt16 + datos_sin_largo(352800)), 2},
      {"ima-cut.wav", ima, 6},
      {"alaw-cut.wav", alaw, 6},
      {"junk.wav", con_junk, 3},
      {"huge.flac", flac, 0},
      {"huge.m4a", ftyp + caja("moov", mvhd(1, 1, ~std::uint64_t{0})), 0},
      {"mehd.m4a", con_mehd, 215},
      {"trun.m4a", con_trun, 12},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ov::leer_duracion(archivo(c.nombre, c.bytes).string()), c.segundos);
  }
}

// Large MP3 streams without a frame count: one whose frames all share a bitrate is worked out from its size and
// the end of its last frame, any other is counted frame by frame; either way the result is the frames' own length.
TEST_F(Durations, LargeMp3WithoutFrameCountGivesItsFramesLength) {
  // MPEG-1 Layer III, 44 100 Hz, stereo; zeros after each header, so no sync pattern stands inside a frame.
  struct Tramo {
    int indice;  // bitrate index: 1 is 32 kbit/s, 9 is 128 kbit/s, 14 is 320 kbit/s
    int tramas;
    bool relleno = true;  // the padding an encoder adds to keep the mean length exact
  };
  auto mp3 = [](std::initializer_list<Tramo> tramos) {
    static constexpr int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    Bytes b;
    for (const Tramo& t : tramos) {
      const int bps = kKbps[t.indice] * 1000;
      long resto = 0;
      for (int i = 0; i < t.tramas; ++i) {
        resto += 144L * bps % 44100;
        const bool relleno = t.relleno && resto >= 44100;
        if (relleno) resto -= 44100;
        b += Bytes("\xFF\xFB", 2);
        b += static_cast<char>((t.indice << 4) | (relleno ? 2 : 0));
        b += '\x44';
        b += Bytes(static_cast<std::size_t>(144 * bps / 44100 + (relleno ? 1 : 0) - 4), '\0');
      }
    }
    return b;
  };
  auto us = [](std::uint64_t tramas) { return tramas * 1152 * 1'000'000 / 44100; };
  const Bytes id3v1 = "TAG" + Bytes(125, '\0');
  struct Caso {
    const char* nombre;
    Bytes bytes;
    std::uint64_t us;
  };
  const Caso casos[] = {
      {"cbr.mp3", mp3({{9, 8000}}), us(8000)},
      {"cbr-id3v1.mp3", mp3({{9, 8000}}) + id3v1, us(8000)},
      {"cbr-cut.mp3", mp3({{9, 8001}}).substr(0, mp3({{9, 8001}}).size() - 200), us(8000)},
      {"cbr-unpadded.mp3", mp3({{11, 5000, false}}), us(5000)},
      // Another bitrate in the middle: a variable-rate stream after all.
      {"vbr-middle.mp3", mp3({{9, 3000}, {14, 400}, {9, 3000}}), us(6400)},
      // Quiet stretches at the lowest bitrate at every probe, a loud one between them.
      {"vbr-quiet.mp3", mp3({{1, 2000}, {14, 300}, {1, 20000}}), us(22300)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ov::leer_duracion_us(archivo(c.nombre, c.bytes).string()), c.us);
  }
}

TEST_F(Durations, NeverBlocksOnAFifoOrReadsAFolder) {
  const fs::path fifo = dir_ / "tubo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ov::leer_duracion(fifo.string()), 0u);
  fs::create_directory(dir_ / "carpeta.wav");
  EXPECT_EQ(ov::leer_duracion((dir_ / "carpeta.wav").string()), 0u);
}

TEST(DurationText, MinutesAndSecondsThenHours) {
  const std::pair<std::uint64_t, const char*> casos[] = {
      {0, "0:00"},       {59, "0:59"},      {65, "1:05"},        {3599, "59:59"},
      {3600, "1:00:00"}, {3725, "1:02:05"}, {90061, "25:01:01"},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(ov::formato_duracion(s), texto) << s;
}

// Real files from the encoders stations use, made at test time, checked against ffprobe.
class DurationFixtures : public ::testing::Test {
 protected:
  struct Medida {
    double ffprobe = -1;       // ffprobe's format duration; -1 when it gives none
    double decodificado = -1;  // what FFmpeg's decoders give
  };

  // The files and their yardsticks are made once per build (tests/fixtures/make-duration-fixtures and
  // measure-durations) and only read here.
  static void SetUpTestSuite() {
    dir_ = new fs::path(ovtest::built_fixtures_dir("duration"));
    medidas_ = new std::map<std::string, Medida>;
    std::ifstream in(dir_->string() + ".lengths");
    std::string linea;
    while (std::getline(in, linea)) {
      std::istringstream campos(linea);
      std::string nombre, sonda, decodificado;
      if (!std::getline(campos, nombre, '\t') || !std::getline(campos, sonda, '\t') ||
          !std::getline(campos, decodificado))
        continue;
      Medida m;
      if (sonda != "N/A") m.ffprobe = std::strtod(sonda.c_str(), nullptr);
      m.decodificado = std::strtod(decodificado.c_str(), nullptr);
      (*medidas_)[nombre] = m;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete medidas_;
    medidas_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(*dir_ / "wav-canonical.wav")) << *dir_ << " was not made (see the build's output)";
    ASSERT_FALSE(medidas_->empty()) << *dir_ << ".lengths was not made (see the build's output)";
  }

  static Medida medida(const std::string& nombre) {
    const auto it = medidas_->find(nombre);
    EXPECT_NE(it, medidas_->end()) << nombre << " has no line in the measured lengths";
    return it == medidas_->end() ? Medida{} : it->second;
  }

  static inline fs::path* dir_ = nullptr;
  static inline std::map<std::string, Medida>* medidas_ = nullptr;
};

TEST_F(DurationFixtures, AgreesWithFfprobe) {
  const char* exactos[] = {
      "wav-canonical.wav",    "wav-list.wav",       "wav-bext.wav",       "wav-24bit.wav",     "wav-float.wav",
      "wav-msadpcm.wav",      "wav-imaadpcm.wav",   "wav-8bit.wav",       "wav-gstreamer.wav", "mp3-cbr.mp3",
      "mp3-cbr-notag.mp3",    "mp3-vbr-xing.mp3",   "mp3-abr-48k.mp3",    "mp3-two-id3.mp3",   "mp3-mpeg2.mp3",
      "mp3-mpeg25-notag.mp3", "flac-44k.flac",      "flac-48k.flac",      "flac-96k.flac",     "flac-id3.flac",
      "ogg-vorbis-44k.ogg",   "ogg-vorbis-48k.ogg", "ogg-vorbis-22k.ogg", "ogg-opus.ogg",      "ogg-flac.ogg",
      "m4a-moov-first.m4a",   "m4a-moov-last.m4a",  "m4a-fragmented.m4a", "adts.aac",          "wav-rf64.wav",
  };
  for (const char* nombre : exactos) {
    SCOPED_TRACE(nombre);
    const fs::path p = *dir_ / nombre;
    ASSERT_TRUE(fs::exists(p));
    const double referencia = medida(nombre).ffprobe;
    ASSERT_GT(referencia, 0);
    EXPECT_EQ(ov::leer_duracion(p.string()), static_cast<std::uint64_t>(std::floor(referencia)));
  }
}

// The length a decoder really gives (encoder delay and padding dropped, every frame counted) is the truth the
// schedule adds up: VBR MP3 without a frame count (also one that opens quietly), raw ADTS and a FLAC whose header
// has no sample total are counted from their frames, and every other file is read from its headers.
TEST_F(DurationFixtures, WithinFiftyMillisecondsOfTheDecodedLength) {
  std::vector<fs::path> archivos;
  for (const auto& e : fs::directory_iterator(*dir_)) {
    if (e.is_regular_file()) archivos.push_back(e.path());
  }
  ASSERT_GE(archivos.size(), 33u);
  for (const fs::path& p : archivos) {
    SCOPED_TRACE(p.filename());
    const double decodificado = medida(p.filename().string()).decodificado;
    ASSERT_GT(decodificado, 1.0);
    const double nuestro = static_cast<double>(ov::leer_duracion_us(p.string())) / 1e6;
    EXPECT_NEAR(nuestro, decodificado, 0.05);
  }
}

// Without a frame count the frames are counted; ffprobe's own estimate of that file is further off, so the
// yardstick is ffprobe's length of the same stream with its Xing header.
TEST_F(DurationFixtures, VbrWithoutXingIsWithinTwoPercent) {
  const double verdad = medida("mp3-vbr-xing.mp3").ffprobe;
  const double nuestro = static_cast<double>(ov::leer_duracion_us((*dir_ / "mp3-vbr-noxing.mp3").string())) / 1e6;
  EXPECT_NEAR(nuestro, verdad, verdad * 0.02);
}

// Cut-off and random files must give 0 or a length, never a fault (the sanitizer build checks the "never").
TEST_F(DurationFixtures, ShortAndRandomFilesNeverFault) {
  const fs::path corto = carpeta_temporal();
  ASSERT_FALSE(corto.empty());
  std::mt19937 azar(20250310);
  std::vector<fs::path> fuentes;
  for (const auto& e : fs::directory_iterator(*dir_)) {
    if (e.is_regular_file()) fuentes.push_back(e.path());
  }
  ASSERT_FALSE(fuentes.empty());
  for (const fs::path& f : fuentes) {
    const Bytes todo = leer(f);
    const std::uint64_t completo = ov::leer_duracion_us(f.string());
    const std::string ext = f.extension().string();
    for (std::size_t largo : {0, 3, 19, 26, 43, 200, 5000}) {
      const fs::path p = corto / nombre_corto('c', largo, ext);
      escribir(p, todo.substr(0, std::min(largo, todo.size())));
      EXPECT_LE(ov::leer_duracion_us(p.string()), completo) << f.filename() << " cut to " << largo;
    }
    for (std::size_t largo : {1, 27, 43, 4096, 70000}) {
      Bytes ruido(largo, '\0');
      for (char& c : ruido) c = static_cast<char>(azar());
      const fs::path p = corto / nombre_corto('r', largo, ext);
      escribir(p, ruido);
      (void)ov::leer_duracion_us(p.string());
      // Random bytes behind a real header: the header's claims must not send a reader out of bounds.
      escribir(p, todo.substr(0, std::min<std::size_t>(64, todo.size())) + ruido);
      (void)ov::leer_duracion_us(p.string());
    }
  }
  const Bytes fixture = leer(*dir_ / "m4a-fragmented.m4a");
  EXPECT_FALSE(fixture.empty());
  (void)ov::leer_duracion((*dir_ / "m4a-fragmented.m4a").string());
  std::error_code ec;
  fs::remove_all(corto, ec);
}

}  // namespace
