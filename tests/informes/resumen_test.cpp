/*
 * Checks the calculations behind the report with small tables of inputs and exact results, from
 * reading a folder list and matching paths against it to daily sums, durations and percentages.
 * The tests call plain functions on values built in place, share no state and can run in any
 * order. Most loops print the failing input, so a broken row can be found without a debugger.
 */
#include "informes/resumen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "informes/informes_fixture.hpp"

namespace ov {
namespace {

using Lista = std::vector<std::string>;

TEST(ParseCfgPathList, FollowsTheFolderListGrammar) {
  // Blank segments between semicolons vanish, but a quoted empty string stays as one empty folder.
  // Quotes also keep inner blanks and semicolons, and a missing closing quote ends with the line.
  const std::vector<std::pair<std::string, Lista>> casos = {
      {"\"/m/Nac\";\"/m/Int\"", {"/m/Nac", "/m/Int"}},
      {"/m/Nac ; ; /m/X", {"/m/Nac", "/m/X"}},
      {"\"\"", {""}},
      {"", {}},
      {"   ", {}},
      {"\" /m/con blancos \";;;\"/m/b\"", {" /m/con blancos ", "/m/b"}},
      {"\"/m/a;b\"", {"/m/a;b"}},
      {"\"/m/sin cierre", {"/m/sin cierre"}},
      {"\"/m/a\" ; \"/m/b\"", {"/m/a", "/m/b"}},
      {"/m/a;\"/m/b\";/m/c", {"/m/a", "/m/b", "/m/c"}},
  };
  for (const auto& [linea, carpetas] : casos) EXPECT_EQ(parse_cfg_path_list(linea), carpetas) << linea;
}

TEST(EsDeCarpetas, MatchesWholeFolderComponentsOnly) {
  struct Caso {
    std::string ruta;
    Lista carpetas;
    bool dentro;
  };
  // A match must end at a slash or at the end of the path, so "/m/Nac" does not cover
  // "/m/Nacional". An empty folder matches nothing, while "/" matches any of these absolute paths.
  const std::vector<Caso> casos = {
      {"/m/Nac/x.mp3", {"/m/Nac"}, true},
      {"/m/Nac/sub/x.mp3", {"/m/Otra", "/m/Nac"}, true},
      {"/m/Nac", {"/m/Nac"}, true},
      {"/m/Nacional/x.mp3", {"/m/Nac"}, false},
      {"/m/Nac.mp3", {"/m/Nac"}, false},
      {"/m/Nac/x.mp3", {"/m/Nac/"}, true},
      {"/m/x.mp3", {"/"}, true},
      {"/m/x.mp3", {""}, false},
      {"/m/x.mp3", {}, false},
      {"", {""}, false},
  };
  for (const auto& c : casos) EXPECT_EQ(es_de_carpetas(c.ruta, c.carpetas), c.dentro) << c.ruta;
}

TEST(CalcularResumenPorDia, SumsPerDateAndCountsBothListsApart) {
  const std::vector<Entrada> entradas = {
      {"2024-03-02", "10:00:00", "a", "/m/Ambas/a", 100},
      {"2024-03-01", "10:00:00", "b", "/m/Nac/b", 30},
      {"2024-03-02", "11:00:00", "c", "/m/otra/c", 20},
      {"2024-03-1", "11:00:00", "c", "/m/Int/c", 5},
  };
  const Lista nacionales = {"/m/Nac", "/m/Ambas"};
  const Lista interculturales = {"/m/Int", "/m/Ambas"};
  // The 100 seconds under "/m/Ambas" count in both lists, so the parts of a day may add up to more
  // than its total of 120. Dates are compared as text: "2024-03-1" is a day of its own and sorts
  // last.
  const std::vector<ResumenDia> esperado = {
      {"2024-03-01", 30, 30, 0},
      {"2024-03-02", 120, 100, 100},
      {"2024-03-1", 5, 0, 5},
  };
  EXPECT_EQ(calcular_resumen_por_dia(entradas, nacionales, interculturales), esperado);
  EXPECT_TRUE(calcular_resumen_por_dia({}, nacionales, interculturales).empty());
}

TEST(TextoDuracion, MinutesBelowAnHourHoursAbove) {
  const std::vector<std::pair<uint64_t, std::string>> casos = {
      {0, "0m 00s"}, {75, "1m 15s"}, {3599, "59m 59s"}, {3600, "1h 00m 00s"}, {90061, "25h 01m 01s"}, {600, "10m 00s"},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(texto_duracion(s), texto) << s;
}

TEST(Porcentaje, RoundsDownAndNeverDividesByZero) {
  EXPECT_EQ(porcentaje(0, 0), 0u);
  EXPECT_EQ(porcentaje(5, 0), 0u);
  EXPECT_EQ(porcentaje(1, 3), 33u);
  EXPECT_EQ(porcentaje(2, 3), 66u);
  EXPECT_EQ(porcentaje(7, 7), 100u);
  // Multiplying this part by 100 would wrap in 64 bits. The maximum is odd, so its half is just
  // under 50 % and rounds down to 49.
  EXPECT_EQ(porcentaje(UINT64_MAX / 2, UINT64_MAX), 49u);
}

}  // namespace
}  // namespace ov
