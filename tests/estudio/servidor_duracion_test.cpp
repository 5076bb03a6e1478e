#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "estudio/servidor/duracion.hpp"
#include "servidor_sustitutos.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servidor::obtener_duracion_audio;
using servidor::texto_duracion;

// Rounding to milliseconds comes before the split into hours, minutes and seconds: 59.9996 becomes
// 60.000 and so reads 00:01:0.000, not 00:00:60.000. Negative and NaN input give the zero text.
TEST(TextoDuracion, SecondsUnpaddedWithTheMillisecondCarry) {
  const std::vector<std::pair<double, std::string>> casos = {
      {185.5, "00:03:5.500"},   {3725.25, "01:02:5.250"}, {59.5, "00:00:59.500"},     {5.5, "00:00:5.500"},
      {12.25, "00:00:12.250"},  {59.9996, "00:01:0.000"}, {3599.9999, "01:00:0.000"}, {0.0004, "00:00:0.000"},
      {360000, "100:00:0.000"}, {0, "00:00:0.000"},       {-3, "00:00:0.000"},        {std::nan(""), "00:00:0.000"},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(texto_duracion(s), texto) << s;
  EXPECT_EQ(texto_duracion(1e300), texto_duracion(std::numeric_limits<double>::max()));  // saturates, no overflow
}

class Duracion : public ovtest::TempHomeTest {};

TEST_F(Duracion, ProbesAGeneratedWav) {
  // 185.5 s of 8 kHz mono silence: a plain RIFF header is enough for ffprobe.
  const fs::path wav = home() / "largo.wav";
  // 8000 × 371 / 2 is 1,484,000 samples, which at 8000 a second last 185.5 s. The integer form
  // avoids a fractional constant.
  const std::uint32_t muestras = 8000U * 371U / 2U;
  // 44 header bytes, then two zero bytes per sample. The fields below are written over the zeros
  // at their fixed offsets.
  std::string datos(44 + muestras * 2, '\0');
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    // RIFF numbers are little-endian, so the lowest byte goes first.
    for (int i = 0; i < 4; ++i) datos[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::size_t at, std::uint16_t v) {
    datos[at] = static_cast<char>(v & 0xFF);
    datos[at + 1] = static_cast<char>(v >> 8);
  };
  datos.replace(0, 4, "RIFF");
  // The RIFF size leaves out the tag and the size field themselves, hence the 8 bytes less.
  u32(4, static_cast<std::uint32_t>(datos.size() - 8));
  datos.replace(8, 8, "WAVEfmt ");
  u32(16, 16);
  u16(20, 1);
  u16(22, 1);
  u32(24, 8000);
  // Bytes per second: 8000 samples of 2 bytes each. It must agree with the rate, block size and
  // bit depth around it.
  u32(28, 16000);
  u16(32, 2);
  u16(34, 16);
  datos.replace(36, 4, "data");
  u32(40, muestras * 2);
  write_file(wav, datos);
  EXPECT_EQ(obtener_duracion_audio(wav.string()), "00:03:5.500");
  EXPECT_EQ(obtener_duracion_audio((home() / "falta.wav").string()), "");
}

TEST_F(Duracion, StandInOutputsAndEnds) {
  const fs::path f = write_file(home() / "a.mp3", "x");
  ovtest::Sustitutos s(home() / "bin");
  const fs::path args = home() / "args";
  struct Caso {
    std::string cuerpo, esperado;
  };
  // Output that is no plain number still gives the zero text when the program ends well, while a
  // failing exit or a signal gives an empty string even after a good number was printed.
  const std::vector<Caso> casos = {
      {"echo N/A", "00:00:0.000"},
      {"echo 3725.25", "01:02:5.250"},
      {"printf ' 360000\\n\\n'", "100:00:0.000"},
      {"echo +1e1", "00:00:10.000"},
      {"echo 12,5", "00:00:0.000"},
      {"echo 3725.25; exit 1", ""},
      {"kill -9 $$", ""},
  };
  for (const auto& c : casos) {
    s.programa("ffprobe", "printf '%s\\n' \"$@\" > '" + args.string() + "'\n" + c.cuerpo);
    EXPECT_EQ(obtener_duracion_audio(f.string()), c.esperado) << c.cuerpo;
  }
  // Each run overwrites the file, so this is the last case's call. The path goes in behind
  // "file:", so its own text cannot be taken for an option or another protocol.
  EXPECT_EQ(read_file(args),
            "-v\nerror\n-protocol_whitelist\nfile\n-show_entries\nformat=duration\n-of\n"
            "default=noprint_wrappers=1:nokey=1\nfile:" +
                f.string() + "\n");

  // A program past its limit is given up and ended: it never gets to write what it would write once done.
  const fs::path acabo = home() / "ffprobe-acabo";
  s.programa("ffprobe", "echo 1; sleep 30; : > '" + acabo.string() + "'");
  // The "1" printed before the sleep is dropped: running out of time gives no partial answer.
  EXPECT_EQ(obtener_duracion_audio(f.string(), 200ms), "");
  EXPECT_FALSE(fs::exists(acabo)) << "the answer waited for the program's end";
}

TEST_F(Duracion, PathsThatAreNoLocalRegularFileNeverReachTheProgram) {
  ovtest::Sustitutos s(home() / "bin");
  const fs::path registro = home() / "ffprobe-corrio";
  s.programa("ffprobe", "echo \"$@\" >> '" + registro.string() + "'\necho 10");

  // A loopback listener: an attempt to fetch the URL would show as a pending connection.
  const int oyente = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(oyente, 0);
  // The port stays zero, so the system picks a free one, which getsockname reads back for the URL.
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(oyente, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  ASSERT_EQ(::listen(oyente, 4), 0);
  socklen_t largo = sizeof dir;
  ::getsockname(oyente, reinterpret_cast<sockaddr*>(&dir), &largo);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(dir.sin_port)) + "/x";

  const fs::path fifo = home() / "tubo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(home() / "carpeta.mp3");
  for (const std::string& ruta :
       {std::string("-report"), std::string("concat:/a|/b"), url, fifo.string(), (home() / "carpeta.mp3").string(),
        std::string("rel/a.mp3"), std::string(""), (home() / "falta.mp3").string(), std::string("/a\nb.mp3")}) {
    // The FIFO has no writer: opening it to look would block here for good.
    EXPECT_EQ(obtener_duracion_audio(ruta), "") << ruta;
  }
  EXPECT_FALSE(fs::exists(registro)) << read_file(registro);
  // The socket is non-blocking, so with no pending connection accept fails at once instead of
  // waiting.
  EXPECT_LT(::accept(oyente, nullptr, nullptr), 0);
  ::close(oyente);
}

}  // namespace
