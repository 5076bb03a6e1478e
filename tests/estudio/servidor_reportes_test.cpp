/*
 * Tests servidor::generar_reporte, which turns the text files of a data directory into the lines
 * of a report. The tests go through the fixture's reporte, which supplies the temporary data
 * directory, and compare the complete list of lines, so order, spacing and wording all count.
 * Source files must be written before the call. The tests cover filled sources, empty sources, and
 * dates that must be refused before they name a log file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "estudio/servidor/reportes.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Lineas = std::vector<std::string>;

class Reportes : public ovtest::TempHomeTest {
 protected:
  Lineas reporte(const std::string& tipo, const std::string& fecha = "") {
    return servidor::generar_reporte(data(), tipo, fecha);
  }
};

TEST_F(Reportes, EveryKindFromItsFiles) {
  const auto d = data();
  // The path gives the time, hour 7 and minute 5, shown as 07:05. Comment and blank lines are not
  // counted as entries, and spaces around the bars are dropped.
  write_file(d / "eventos/7/5.com", "/m/a.mp3|12345|0|0\n# nota\n\n/m/b.mp3 | 67 | 20250101 | 20251231\n");
  write_file(d / "eventos/0/0.com", "/m/hora.mp3|1234567||\n");
  write_file(d / "eventos/9/7.com", "/m/fuera.mp3|1|0|0\n");  // not a five-minute mark
  write_file(d / "eventos/10/10.com", "");
  write_file(d / "comerciales/23/55.com", "/c/spot.mp3|7|0|0\n");
  std::string cola;
  // The last digit of the duration is i % 10, so track 10 gets 03:00 and track 11 gets 03:01.
  for (int i = 1; i <= 11; ++i) cola += "/m/t" + std::to_string(i) + ".mp3\t03:0" + std::to_string(i % 10) + "\n";
  cola += "/m/doce.mp3\t\n";  // no duration
  write_file(d / "tmp/playlist4", cola);
  // 2024-03-10 is a Sunday: day 7 of the grid.
  write_file(d / "parrilla/7/23-24.mus", "/m/rock/*\nHora\n/m/x/a.mp3\n");
  // Trailing wildcards are stripped to show the folder /m/c. A path ending in a slash has no file
  // name, so its line is just the indent.
  write_file(d / "parrilla/7/0-1.mus", "/m/c/*/*\n/m/termina/\n");
  write_file(d / "parrilla/1/5-6.mus", "/m/lunes.mp3\n");
  write_file(d / "logs/20250101.log", "uno\r\ndos\n\ntres\n");
  // An existing but empty log gives no lines at all, while a missing one gives a message.
  write_file(d / "logs/2025-01-02.log", "");

  struct Caso {
    std::string tipo, fecha;
    Lineas esperado;
  };
  Lineas playlist;
  for (int i = 1; i <= 11; ++i) {
    playlist.push_back((i < 10 ? "  " : " ") + std::to_string(i) + ". t" + std::to_string(i) + " [03:0" +
                       std::to_string(i % 10) + "]");
  }
  playlist.push_back(" 12. doce []");
  const std::vector<Caso> casos = {
      {"eventos",
       "",
       {"── 00:00 (1 entradas)", "   /m/hora.mp3 | 1234567 |  - ", "── 07:05 (2 entradas)",
        "   /m/a.mp3 | 12345 | 0 - 0", "   /m/b.mp3 | 67 | 20250101 - 20251231"}},
      {"comerciales", "x", {"── 23:55 (1 entradas)", "   /c/spot.mp3 | 7 | 0 - 0"}},
      {"playlist", "", playlist},
      {"parrilla",
       "20240310",
       {"Parrilla — Domingo (20240310)", "── 00:00–01:00 (2 items)", "  [carpeta] /m/c", "  ",
        "── 23:00–24:00 (3 items)", "  [carpeta] /m/rock", "  Hora", "  a.mp3"}},
      {"parrilla", "20240312", {"Parrilla — Martes (20240312)", "Sin parrilla programada para el Martes."}},
      {"parrilla", "20240311", {"Parrilla — Lunes (20240311)", "── 05:00–06:00 (1 items)", "  lunes.mp3"}},
      {"parrilla", "20240230", {"Fecha inválida: 20240230"}},
      {"parrilla", "2024-03-10", {"Fecha inválida: 2024-03-10"}},
      {"parrilla", "20240310x", {"Fecha inválida: 20240310x"}},
      {"parrilla", "", {"Fecha inválida: "}},
      {"emitidos", "20250101", {"uno", "dos", "", "tres"}},
      {"emitidos", "2025-01-02", {}},
      {"emitidos", "20250103", {"No hay log para la fecha 20250103."}},
      {"Playlist", "", {"Tipo de reporte desconocido: Playlist"}},
      {"", "", {"Tipo de reporte desconocido: "}},
  };
  for (const auto& c : casos) EXPECT_EQ(reporte(c.tipo, c.fecha), c.esperado) << c.tipo << " " << c.fecha;
}

// No files are written here. The two schedules explain that they are empty, but the playlist
// returns an empty list.
TEST_F(Reportes, EmptySourcesGiveTheirOneLineOrNothing) {
  EXPECT_EQ(reporte("eventos"), Lineas{"No hay pautaje de eventos programado."});
  EXPECT_EQ(reporte("comerciales"), Lineas{"No hay pautaje de comerciales programado."});
  EXPECT_EQ(reporte("playlist"), Lineas{});
}

TEST_F(Reportes, PlayedLogNamesOnlyARealDateUnderLogs) {
  // Files a crafted date could reach if it were used as it came.
  write_file(home() / ".ovtv/tmp/ovtv.config.log", "secreto\n");
  write_file(data() / "logs/20250101.log", "linea\n");
  const std::string largo(100, '9');
  // Each input is paired with the text echoed in the error, which is cut to 64 bytes. After 63
  // letters, the two-byte ñ would straddle that limit, so it is dropped whole. The explicit length
  // 10 keeps the NUL and the x after it in the string.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"../../tmp/ovtv.config", "../../tmp/ovtv.config"},
      {std::string("20250101\0x", 10), std::string("20250101\0x", 10)},
      {"2025/01/01", "2025/01/01"},
      {"20250101.log", "20250101.log"},
      {"20251301", "20251301"},
      {"2025-02-29", "2025-02-29"},
      {largo, largo.substr(0, 64)},
      {std::string(63, 'a') + "ñ", std::string(63, 'a')},  // cut at a character boundary
  };
  for (const auto& [fecha, eco] : casos) {
    EXPECT_EQ(reporte("emitidos", fecha), Lineas{"Fecha inválida: " + eco}) << fecha;
  }
  // 2024 is a leap year, so this date passes the check that refuses 2025-02-29 and only the log is
  // missing.
  EXPECT_EQ(reporte("emitidos", "2024-02-29"), Lineas{"No hay log para la fecha 2024-02-29."});
}

}  // namespace
