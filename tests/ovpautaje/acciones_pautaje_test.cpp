// The schedule editor's list actions without a window: what a drop accepts, the slot path of a stream, the row
// selected after a move, and row operations that refuse to act on a file that changed under the list.

#include "ovpautaje/acciones_pautaje.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>

#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(AccionesPautaje, DropAcceptsAudioAndPlaylistExtensionsOnly) {
  struct Case {
    const char* ruta;
    bool aceptada;
  };
  const Case cases[] = {
      {"/x/A.MP3", true},      {"/x/b.Ondivo", true}, {"c.flac", true},        {"/x/d.wav", true},   {"/x/e.ogg", true},
      {"/x/f.aac", true},      {"/x/g.M4A", true},    {"/x/notes.txt", false}, {"/x/README", false}, {"/x/.mp3", false},
      {"/x/x.mp3.txt", false}, {"/x.mp3/y", false},   {"/x/mp3", false},       {"/x/a.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ov::extension_soltable(c.ruta), c.aceptada) << c.ruta;
}

// Zero seconds means no suffix; any other value follows the URL after a tab, up to the largest
// 32-bit number.
TEST(AccionesPautaje, StreamPathAndSeconds) {
  EXPECT_EQ(ov::ruta_stream("http://h:8000/radio", 30), "http://h:8000/radio\t30");
  EXPECT_EQ(ov::ruta_stream("http://h:8000/radio", 0), "http://h:8000/radio");
  EXPECT_EQ(ov::ruta_stream("https://h/x", 4294967295u), "https://h/x\t4294967295");

  struct Case {
    double valor;
    std::uint32_t segundos;
  };
  // Fractions are cut, not rounded: 30.9 gives 30. Negatives and NaN give 0, and larger values
  // stop at 4294967295. The limits matter because in C++ converting a double that does not fit the
  // integer type is undefined.
  const Case cases[] = {{30.0, 30},
                        {30.9, 30},
                        {0.0, 0},
                        {-5.0, 0},
                        {1e12, 4294967295u},
                        {4294967295.5, 4294967295u},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(ov::segundos_stream(c.valor), c.segundos) << c.valor;
}

// The language is global state: it is set to English for the exact message and reset at the end,
// so later tests do not inherit it. The scheme is compared as written, so capitals are refused,
// and so is a single slash.
TEST(AccionesPautaje, OnlyHttpStreamsAreAccepted) {
  i18n::detail::reset_for_tests();
  i18n::init("en");
  EXPECT_TRUE(ov::comprobar_url_stream("http://h:8000/radio"));
  EXPECT_TRUE(ov::comprobar_url_stream("https://h/x"));
  for (const char* mala : {"radio.example:8000/x", "ftp://h/x", "HTTP://h/x", "/m/a.mp3", "http:/h"}) {
    auto r = ov::comprobar_url_stream(mala);
    ASSERT_FALSE(r) << mala;
    EXPECT_EQ(r.error(), "The URL must begin with http:// or https://.");
  }
  i18n::detail::reset_for_tests();
}

// The selection follows the moved row and stops at the ends: row 2 of 3 goes up to 1, but down it
// stays 2. An empty list gives 0, where a careless "rows minus one" would wrap around.
TEST(AccionesPautaje, RowSelectedAfterAMove) {
  struct Case {
    std::size_t fila, filas;
    bool arriba;
    std::size_t tras;
  };
  const Case cases[] = {
      {0, 3, true, 0}, {2, 3, true, 1}, {1, 3, false, 2}, {2, 3, false, 2}, {0, 1, false, 0}, {0, 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::fila_tras_mover(c.fila, c.filas, c.arriba), c.tras) << c.fila << "/" << c.filas << c.arriba;
  }
}

// The tab before the seconds is a control character too, so it is printed as \x09 and the 30
// follows it directly.
TEST(AccionesPautaje, PlayLineMasksCredentialsAndEscapesControls) {
  EXPECT_EQ(ov::linea_reproducir("http://u:pw@h/x\x1b[31m\t30"), "[reproducir] http://***@h/x\\x1b[31m\\x0930\n");
  EXPECT_EQ(ov::linea_reproducir("/m/a.mp3"), "[reproducir] /m/a.mp3\n");
}

class FilasPautaje : public ovtest::TempHomeTest {
 protected:
  std::filesystem::path slot() const { return data() / "comerciales" / "3" / "15.com"; }
  // In nanoseconds, so that a rewrite within the same second, even with equal bytes, can be
  // noticed.
  std::int64_t mtime() const {
    struct stat s {};
    EXPECT_EQ(::stat(slot().c_str(), &s), 0);
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
  }
};

// Lines as the list holds them, without the line break. The row operations take one beside the row
// number and act only if the file still has that line there.
constexpr const char* kA = "/m/a.mp3|1|20250101|20991231";
constexpr const char* kO = "/m/o.mp3|1234567|0|0";  // open dates: listed, aired by the player
constexpr const char* kB = "/m/b.mp3|2|20250101|20991231";

// Row numbers count the listed lines only. The note is skipped, so row 2 is the fourth line of the
// file; after the move, row 2 is the open-dated line.
TEST_F(FilasPautaje, RowsAreTheListedLinesAndOtherLinesStayInPlace) {
  const std::string inicial = std::string(kA) + "\n# nota\n" + kO + "\n" + kB + "\n";
  write_file(slot(), inicial);

  // Row 2 (B) up: it changes places with the open-dated row, the note does not move.
  auto r = ov::mover_fila(0, 3, 15, 2, kB, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ov::ResultadoFila::hecho);
  EXPECT_EQ(read_file(slot()), std::string(kA) + "\n# nota\n" + kB + "\n" + kO + "\n");

  // The open-dated row can be removed.
  r = ov::eliminar_fila(0, 3, 15, 2, kO);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ov::ResultadoFila::hecho);
  EXPECT_EQ(read_file(slot()), std::string(kA) + "\n# nota\n" + kB + "\n");
}

TEST_F(FilasPautaje, EndsAndStaleRowsLeaveTheFileUntouched) {
  const std::string inicial = std::string(kA) + "\n" + kB + "\n";
  write_file(slot(), inicial);
  const auto antes = mtime();
  struct Case {
    const char* que;
    std::size_t fila;
    const char* linea;
    int op;  // 0 up, 1 down, 2 delete
    ov::ResultadoFila esperado;
  };
  // The file holds A, B. A move past either end is sin_cambio; a row whose line differs, such as
  // row 0 given as B, or a row past the end is cambio_en_disco. None of them may touch the file.
  const Case cases[] = {
      {"first up", 0, kA, 0, ov::ResultadoFila::sin_cambio},
      {"last down", 1, kB, 1, ov::ResultadoFila::sin_cambio},
      {"swapped meanwhile: delete", 0, kB, 2, ov::ResultadoFila::cambio_en_disco},
      {"swapped meanwhile: down", 0, kB, 1, ov::ResultadoFila::cambio_en_disco},
      {"row gone", 2, kB, 2, ov::ResultadoFila::cambio_en_disco},
  };
  for (const Case& c : cases) {
    auto r =
        c.op == 2 ? ov::eliminar_fila(0, 3, 15, c.fila, c.linea) : ov::mover_fila(0, 3, 15, c.fila, c.linea, c.op == 0);
    ASSERT_TRUE(r) << c.que << ": " << r.error();
    EXPECT_EQ(*r, c.esperado) << c.que;
    EXPECT_EQ(read_file(slot()), inicial) << c.que;
    EXPECT_EQ(mtime(), antes) << c.que;
  }

  // A slot file that does not exist counts as changed on disk, not as an error, and the attempt
  // must not create it.
  auto r = ov::eliminar_fila(0, 3, 16, 0, kA);  // no such slot file
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ov::ResultadoFila::cambio_en_disco);
  EXPECT_FALSE(std::filesystem::exists(data() / "comerciales" / "3" / "16.com"));
}

// Row 0 itself is valid and matches, but one bad line elsewhere makes the operation refuse the
// whole file.
TEST_F(FilasPautaje, UnreadableSlotIsAnErrorAndNeverWritten) {
  const std::string malo = std::string(kA) + "\n/m/\xff.mp3|1|20250101|20991231\n";
  write_file(slot(), malo);
  EXPECT_FALSE(ov::eliminar_fila(0, 3, 15, 0, kA));
  EXPECT_FALSE(ov::mover_fila(0, 3, 15, 0, kA, false));
  EXPECT_EQ(read_file(slot()), malo);
}

}  // namespace
