/*
 * Builds the viewer's rows for a given moment from schedule files in a temporary home, and checks
 * them field by field. Slot files for commercials and events feed the upper list, hourly grid
 * files the lower one, and files that cannot be read are collected in a list of errors. A test
 * writes its files with slot() or parrilla(), hands a fixed date and time to construir(), and
 * compares the result in order through esperar_filas(). Where lengths matter the tests generate
 * real tones, since construir() passes in ov::leer_duracion to measure them.
 */
#include "ovpautaje/visor_filas.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/civil_clock.hpp"
#include "ovpautaje/arbol_archivos.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::CivilTime;
using ov::make_civil;
using ov::visor::FilaParrilla;
using ov::visor::FilasVisor;
using ov::visor::FilaVisor;

// 2025-03-12 is a Wednesday (day 3); 2025-03-16 a Sunday.
const CivilTime kMiercoles = make_civil(2025, 3, 12, 14, 20);
// At 23:40 on a Sunday the next hour belongs to another weekday: day 7, hour 23 is followed by day
// 1, hour 0.
const CivilTime kDomingoNoche = make_civil(2025, 3, 16, 23, 40);

// Headers put the slot's time in the column where entries show their length, fill the days and
// dates with "=" signs, and use weight 700 against the 400 of entries.
FilaVisor cabecera(const char* nombre, const char* hora, const char* fondo, const char* color) {
  return {nombre, hora, "=======", "========", "========", fondo, color, 700};
}
// This builder and the two after it differ only in their pair of colours, so an entry shown with
// the colours of another kind fails even when its texts match.
FilaVisor evento(std::string nombre, std::string tiempo, std::string dias, std::string inicio, std::string fin) {
  return {std::move(nombre), std::move(tiempo), std::move(dias), std::move(inicio),
          std::move(fin),    "#e0f2f1",         "#004d40",       400};
}
FilaVisor comercial(std::string nombre, std::string tiempo, std::string dias, std::string inicio, std::string fin) {
  return {std::move(nombre), std::move(tiempo), std::move(dias), std::move(inicio),
          std::move(fin),    "#f1f8e9",         "#1b5e20",       400};
}
FilaVisor en_espera(std::string nombre, std::string tiempo, std::string dias, std::string inicio, std::string fin) {
  return {std::move(nombre), std::move(tiempo), std::move(dias), std::move(inicio),
          std::move(fin),    "#f3e5f5",         "#4a148c",       400};
}

// Puts the fields in one line so that a failed comparison prints the whole row. A field added to
// the row must be added here too, or esperar_filas() will not notice a difference in it.
std::string describir(const FilaVisor& f) {
  return f.nombre + " | " + f.tiempo + " | " + f.dias + " | " + f.inicio + " | " + f.fin + " | " + f.fondo + " | " +
         f.color + " | " + std::to_string(f.peso);
}
// Same for the rows of the grid, which have a single text. The element type of the vectors passed
// to esperar_filas() selects the overload.
std::string describir(const FilaParrilla& f) {
  return f.texto + " | " + f.fondo + " | " + f.color + " | " + std::to_string(f.peso);
}

// Runs to the longer of the two lists, so a missing or surplus row shows as "(none)" instead of
// being read past the end. With 3 real rows and 4 expected, row 3 compares "(none)" with the
// expected text. The checks are EXPECT, so the remaining rows are still reported after a mismatch.
template <class Fila>
void esperar_filas(const std::vector<Fila>& reales, const std::vector<Fila>& esperadas) {
  for (std::size_t i = 0; i < std::max(reales.size(), esperadas.size()); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(i < reales.size() ? describir(reales[i]) : "(none)",
              i < esperadas.size() ? describir(esperadas[i]) : "(none)");
  }
}

class VisorFilas : public ovtest::TempHomeTest {
 protected:
  // The language must be set before rows are built, because the grid titles and the error text are
  // compared in English. The upper headers are expected as "==COMERCIALES" and "==EVENTOS" even
  // so.
  void SetUp() override {
    TempHomeTest::SetUp();
    i18n::detail::reset_for_tests();
    i18n::init("en");
  }
  void TearDown() override {
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  fs::path media() const { return home() / "media"; }
  // Hour and minute go into the path without leading zeros: hour 9, minute 0 of "comerciales" is
  // comerciales/9/0.com.
  void slot(const char* tipo, int h, int m, std::string_view texto) const {
    write_file(data() / tipo / std::to_string(h) / (std::to_string(m) + ".com"), texto);
  }
  // The name holds the hour and the one after it, without wrapping: day 7, hour 23 gives
  // parrilla/7/23-24.mus, not 23-0.mus.
  void parrilla(int d, int h, std::string_view texto) const {
    write_file(data() / "parrilla" / std::to_string(d) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus"),
               texto);
  }
  // The length reader is passed in as a function, so the row builder gets its lengths from here.
  FilasVisor construir(const CivilTime& ahora) const {
    return ov::visor::construir_filas(ahora, data(), [](std::string_view t) { return ov::leer_duracion(t); });
  }
};

TEST_F(VisorFilas, TodaysActiveEntriesSlotBySlotWithKindsColoursAndLengths) {
  const std::string m = media().string();
  fs::create_directories(media() / "jingles");
  fs::create_directories(media() / "vacia");
  ASSERT_TRUE(ovtest::make_tone(media() / "a.wav", 440, 5.2));
  ASSERT_TRUE(ovtest::make_tone(media() / "spot.final.wav", 440, 2.2));
  ASSERT_TRUE(ovtest::make_tone(media() / "jingles" / "A.wav", 440, 4.2));
  ASSERT_TRUE(ovtest::make_tone(media() / "jingles" / "b.mp3", 440, 7.5, ovtest::AudioFormat::Mp3));
  write_file(media() / "vacia" / "notas.txt", "no audio");

  // A folder entry shows the length of its first audio file: A.wav sorts before b.mp3, so 4.2
  // seconds give "0:04" and not the "0:07" of the other. The folder without audio keeps its row
  // with "0:00".
  slot("comerciales", 9, 0, m + "/jingles/*|135|20250301|20250331\n" + m + "/vacia/*|1234567|20250301|20250331\n");
  // Three of these lines survive for Wednesday, in file order. Only the last extension is dropped
  // from a name, so spot.final.wav shows as "spot.final", and the .ondivo entry shows "list" in
  // place of a length.
  slot("comerciales", 14, 5,
       m + "/a.wav|3|20250312|20250312\n" +            // starts and ends today
           m + "/spot.final.wav|0|0|\n" +              // every day, open dates, as the player reads them
           m + "/a.wav|1245|20250101|20251231\n" +     // not on Wednesdays
           m + "/a.wav|3|20250101|20250311\n" +        // ended yesterday
           m + "/a.wav|3|20250313|20250401\n" +        // starts tomorrow
           "# a note\n\n" +                            // not an entry
           m + "/a.wav|3|20250101|20251231|extra\n" +  // five fields: not an entry
           m + "/show.ondivo||20250101|20251231\n");   // empty days: every day
  // The tab stays inside the first field, so the name shown is what follows the last slash,
  // "vivo\t300".
  slot("eventos", 14, 5, "Hora|3|20250101|20251231\nhttp://radio.example/vivo\t300|3|20250101|20251231\n");
  slot("comerciales", 10, 30, m + "/a.wav|1|20250101|20251231\n");  // nothing active: no header either
  // The carriage return must not end up in the final date. The day digits may come in any order,
  // as "7654321" contains the 3.
  slot("eventos-espera", 23, 55, m + "/a.wav|7654321|20250101|20251231\r\n");

  const FilasVisor filas = construir(kMiercoles);
  // Slots are ordered by time as numbers, since 9:00 comes before 14:05 although "14" sorts first
  // as text. At 14:05 the events precede the commercials. The whole day is listed, with slots both
  // before and after the current 14:20.
  esperar_filas(filas.superiores, {
                                      cabecera("==COMERCIALES", "9:00", "#c8e6c9", "#1b5e20"),
                                      comercial("jingles-random", "0:04", "135", "20250301", "20250331"),
                                      comercial("vacia-random", "0:00", "1234567", "20250301", "20250331"),
                                      cabecera("==EVENTOS", "14:05", "#b2dfdb", "#004d40"),
                                      evento("Hora", "0:00", "3", "20250101", "20251231"),
                                      evento("vivo\t300", "0:00", "3", "20250101", "20251231"),
                                      cabecera("==COMERCIALES", "14:05", "#c8e6c9", "#1b5e20"),
                                      comercial("a", "0:05", "3", "20250312", "20250312"),
                                      comercial("spot.final", "0:02", "0", "0", ""),
                                      comercial("show", "list", "", "20250101", "20251231"),
                                      cabecera("==EVENTOS EN ESPERA", "23:55", "#e1bee7", "#4a148c"),
                                      en_espera("a", "0:05", "7654321", "20250101", "20251231"),
                                  });
  EXPECT_TRUE(filas.errores.empty());
}

TEST_F(VisorFilas, DaysAndDatesAsThePlayerReadsThem) {
  struct Caso {
    const char* linea;
    std::vector<int> dias_activa;  // weekdays of the week of 2025-03-10 (Monday) on which the line shows
  };
  // An empty or zero day field means every day, and an empty or zero date leaves that end open. So
  // "0|20250311" shows on Monday 10 and Tuesday 11, and "20250315|" on Saturday 15 and Sunday 16.
  // The last line is rejected because 30 February is no date.
  const Caso casos[] = {
      {"/m/a.wav|135|20250101|20251231", {1, 3, 5}},
      {"/m/a.wav||20250101|20251231", {1, 2, 3, 4, 5, 6, 7}},
      {"/m/a.wav|0|20250101|20251231", {1, 2, 3, 4, 5, 6, 7}},
      {"/m/a.wav| 0 |20250101|20251231", {1, 2, 3, 4, 5, 6, 7}},
      {"/m/a.wav|7|20250101|20251231", {7}},
      {"/m/a.wav|1234567|20250312|20250314", {3, 4, 5}},
      {"/m/a.wav|1234567|0|20250311", {1, 2}},
      {"/m/a.wav|1234567|20250315|", {6, 7}},
      {"/m/a.wav|1234567| 20250315 | 0 ", {6, 7}},
      {"/m/a.wav|1234567|0|0", {1, 2, 3, 4, 5, 6, 7}},
      // Not lines the player reads as entries.
      {"/m/a.wav|1234567|0|garbage", {}},
      {"/m/a.wav|1234567|0|0|0", {}},
      {"/m/a.wav|1234567|0", {}},
      {"/m/a.wav|1234567|20250230|20251231", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    // Each case writes the same slot file, so only its own line is there to be read.
    slot("comerciales", 8, 0, std::string(c.linea) + "\n");
    for (int d = 1; d <= 7; ++d) {
      // 9 + d turns day 1 into Monday 10 March and day 7 into Sunday 16. The assertion after it
      // confirms that mapping before the result is judged.
      const FilasVisor filas = construir(make_civil(2025, 3, 9 + d, 12, 0));
      ASSERT_EQ(make_civil(2025, 3, 9 + d).weekday, d);
      const bool esperada = std::find(c.dias_activa.begin(), c.dias_activa.end(), d) != c.dias_activa.end();
      // An active line gives two rows, its header and itself. An inactive one gives none, because
      // a slot with nothing to show loses its header as well.
      EXPECT_EQ(filas.superiores.size(), esperada ? 2u : 0u) << "day " << d;
    }
  }
}

TEST_F(VisorFilas, FirstAudioFileOfAFolderInPathOrder) {
  struct Caso {
    const char* nombre;
    std::vector<const char*> archivos;  // "name" regular, "name/" folder, "name|" FIFO, "name>target" link
    const char* esperado;               // "" when none
  };
  // The order of the names decides, not the format: c.flac wins over d.ogg and g.mp3 whatever
  // order they were created in.
  const Caso casos[] = {
      {"upper case sorts first", {"b.mp3", "A.wav"}, "A.wav"},
      {"extension in any case", {"notes.txt", "z.FLAC", "cover.jpg"}, "z.FLAC"},
      {"every audio extension", {"f.m4a", "e.aac", "d.ogg", "c.flac", "g.mp3"}, "c.flac"},
      {"hidden extension-only name is not audio", {".mp3", "b.wav"}, "b.wav"},
      {"folders and FIFOs are not files", {"a.mp3/", "b.mp3|", "c.wav"}, "c.wav"},
      {"links count when they lead to a file", {"a.mp3>c.wav", "b.mp3>nada", "c.wav"}, "a.mp3"},
      {"link to a FIFO is skipped", {"a.mp3>f|", "f|", "z.mp3"}, "z.mp3"},
      {"no audio", {"x.txt", "y/"}, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path dir = home() / "carpeta";
    // The folder is emptied for each case, or a file left by the previous one could come first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::string a : c.archivos) {
      if (a.ends_with('/')) {
        fs::create_directories(dir / a.substr(0, a.size() - 1));
      } else if (a.ends_with('|')) {
        ASSERT_EQ(::mkfifo((dir / a.substr(0, a.size() - 1)).c_str(), 0600), 0);
      } else if (auto p = a.find('>'); p != std::string::npos) {
        std::string destino = a.substr(p + 1);
        if (destino.ends_with('|')) destino.pop_back();
        // The target is relative to the folder and may be created later in the list: a.mp3 is
        // linked to c.wav before c.wav exists.
        fs::create_symlink(destino, dir / a.substr(0, p));
      } else {
        write_file(dir / a, "x");
      }
    }
    const auto primero = ov::visor::primer_audio_de_carpeta(dir);
    EXPECT_EQ(primero ? primero->filename().string() : "", c.esperado);
  }
  // A missing folder gives an empty result, the same answer as a folder without audio.
  EXPECT_FALSE(ov::visor::primer_audio_de_carpeta(home() / "no-such-folder"));
}

TEST_F(VisorFilas, GridOfTheCurrentAndTheNextHourAcrossMidnightOfSunday) {
  // Spaces and the carriage return around a path are trimmed, and the blank line gives no row.
  parrilla(7, 23, "Hora\n /m/a.mp3 \r\n\n/m/b/*\n");
  // Same hour on another day: its path must not appear in the rows below.
  parrilla(1, 23, "/m/wrong-day.mp3\n");
  const FilasVisor filas = construir(kDomingoNoche);
  EXPECT_EQ(filas.etiqueta_parrilla, "Music schedule — Current hour: 23:00  |  Next: 00:00");
  // Each hour is a header, its entries and an empty separator row. Day 1 has no 0-1.mus, so the
  // next hour gets the "nothing scheduled" row. "Hora" is marked with a clock and its own colours.
  esperar_filas(filas.inferiores, {
                                      {"══ CURRENT HOUR 23:00 ══ (23-24.mus)", "#1565c0", "#ffffff", 700},
                                      {"  ⏰  Hora", "#fff9c4", "#e65100", 400},
                                      {"  /m/a.mp3", "#e3f2fd", "#0d47a1", 400},
                                      {"  /m/b/*", "#e3f2fd", "#0d47a1", 400},
                                      {"", "#e0e0e0", "#e0e0e0", 400},
                                      {"══ NEXT HOUR 00:00 ══ (0-1.mus)", "#1565c0", "#ffffff", 700},
                                      {"  (nothing scheduled)", "#f5f5f5", "#9e9e9e", 400},
                                      {"", "#e0e0e0", "#e0e0e0", 400},
                                  });
  EXPECT_TRUE(filas.errores.empty());
}

TEST_F(VisorFilas, GridHoursNamedWithoutLeadingZerosOnTheSameDay) {
  parrilla(3, 10, "/m/next.mp3\n");
  // The titles pad the hour to "09:00" while the file name keeps "9-10.mus", so the two must be
  // formatted separately.
  const FilasVisor filas = construir(make_civil(2025, 3, 12, 9, 15));
  EXPECT_EQ(filas.etiqueta_parrilla, "Music schedule — Current hour: 09:00  |  Next: 10:00");
  // Two blocks of three rows: header, one line, separator. The second header is therefore at index
  // 3.
  ASSERT_EQ(filas.inferiores.size(), 6u);
  EXPECT_EQ(filas.inferiores[0].texto, "══ CURRENT HOUR 09:00 ══ (9-10.mus)");
  EXPECT_EQ(filas.inferiores[1].texto, "  (nothing scheduled)");
  EXPECT_EQ(filas.inferiores[3].texto, "══ NEXT HOUR 10:00 ══ (10-11.mus)");
  EXPECT_EQ(filas.inferiores[4].texto, "  /m/next.mp3");
}

TEST_F(VisorFilas, UnreadableFilesAndFifosLeaveTheOtherRowsAndChangeNothing) {
  const std::string m = media().string();
  fs::create_directories(media() / "raras");
  ASSERT_TRUE(ovtest::make_tone(media() / "a.wav", 440, 3.2));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so measuring
  // this entry must not open it that way. The entry keeps its row with length "0:00".
  ASSERT_EQ(::mkfifo((media() / "x.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((media() / "raras" / "a.mp3").c_str(), 0600), 0);
  write_file(media() / "raras" / "b.mp3", "");
  // The bytes in the second line are not valid UTF-8 and the whole file is refused: its valid
  // first line gives no row either, and no events header appears.
  slot("eventos", 9, 0, "/m/a.wav|1234567|20250101|20251231\n\xff\xfe broken\n");
  slot("comerciales", 9, 0,
       m + "/x.mp3|1234567|20250101|20251231\n" + m + "/raras/*|1234567|20250101|20251231\n" + m +
           "/a.wav|1234567|20250101|20251231\n");
  // \xc3 begins a two-byte character that never ends, so this grid file is refused as a whole too.
  parrilla(3, 15, "/m/a.mp3\n\xc3\n");
  // A slot file that is a FIFO must not block the refill.
  fs::create_directories(data() / "eventos-espera" / "9");
  ASSERT_EQ(::mkfifo((data() / "eventos-espera" / "9" / "0.com").c_str(), 0600), 0);
  // Taken once all the fixtures are in place, and compared at the end to show that building rows
  // writes nothing under the home.
  const auto antes = ovtest::arbol_archivos(home());

  const FilasVisor filas = construir(kMiercoles);
  esperar_filas(filas.superiores, {
                                      cabecera("==COMERCIALES", "9:00", "#c8e6c9", "#1b5e20"),
                                      comercial("x", "0:00", "1234567", "20250101", "20251231"),
                                      comercial("raras-random", "0:00", "1234567", "20250101", "20251231"),
                                      comercial("a", "0:03", "1234567", "20250101", "20251231"),
                                  });
  // Only schedule files count as errors, in the order events, events on hold, grid. Audio that
  // cannot be measured shows as "0:00" without being reported.
  ASSERT_EQ(filas.errores.size(), 3u);
  EXPECT_NE(filas.errores[0].find((data() / "eventos" / "9" / "0.com").string()), std::string::npos)
      << filas.errores[0];
  EXPECT_NE(filas.errores[1].find((data() / "eventos-espera" / "9" / "0.com").string()), std::string::npos)
      << filas.errores[1];
  EXPECT_NE(filas.errores[2].find((data() / "parrilla" / "3" / "15-16.mus").string()), std::string::npos)
      << filas.errores[2];
  const std::string estado = ov::visor::texto_errores(filas.errores);
  // rfind with position 0 is a test for a prefix, so whatever follows the first error in the text
  // is left open.
  EXPECT_EQ(estado.rfind("3 file(s) could not be read; the first: " + filas.errores[0], 0), 0u) << estado;
  EXPECT_EQ(ov::visor::texto_errores({}), "");
  // The unreadable grid hour keeps its header and separator, without claiming it is empty.
  ASSERT_GE(filas.inferiores.size(), 2u);
  EXPECT_EQ(filas.inferiores[0].texto, "══ CURRENT HOUR 14:00 ══ (14-15.mus)");
  EXPECT_EQ(filas.inferiores[3].texto, "══ NEXT HOUR 15:00 ══ (15-16.mus)");
  // The separator directly follows the header of hour 15. Hour 14 has no file and fills indexes 0
  // to 2, which puts this row at index 4.
  EXPECT_EQ(filas.inferiores[4].texto, "");
  EXPECT_EQ(ovtest::arbol_archivos(home()), antes);
}

}  // namespace
