/*
 * Checks how a station's airing logs become the figures of a report: a text line becomes an entry,
 * a date range picks the files to read, and the entries are filtered, grouped by title and summed
 * by day. The fixture writes a small set of logs and a settings file into a temporary home, and
 * its tests read them back through the real loading functions. The last tests hold a second path
 * to the same results, a count taken straight from the logs' text, which must agree with the
 * entries figure for figure. Expected values are mostly written by hand; where they are computed,
 * one function under test serves as the measure for another.
 */
#include "informes/datos.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "informes/informes_fixture.hpp"
#include "informes/recuento.hpp"
#include "informes/resumen.hpp"
#include "support/temp_home.hpp"

namespace ov {
namespace {

// One line of a log and what must come out of it. For a rejected line the last three fields are
// placeholders, since the loop stops before comparing them.
struct LineaCase {
  std::string linea;
  bool aceptada;
  std::string ruta;
  std::string nombre;
  // A length that is not a plain whole number from 0 to 4294967295 gives 0 and the line is still
  // accepted, so an airing is not lost over a bad length.
  uint32_t segundos;
};

// Date and time are taken from the left, length and category from the right, and the path is what
// remains. The right-hand anchor must be the last "seg": in "/m/x,seg,y/z.mp3,12,seg,comercial"
// the first one belongs to the path, and stopping there would give a path of "/m/x" and no usable
// length.
TEST(LeerLinea, ReadsTheWritersFieldsFromBothEnds) {
  const std::vector<LineaCase> casos = {
      {"2024-03-01,10:05:30,/m/a/tema.mp3,215,seg,parrilla", true, "/m/a/tema.mp3", "tema.mp3", 215},
      // A comma in the path: the writer quotes nothing, so the path is whatever lies between.
      {"2024-03-01,10:00:00,/m/a,b.mp3,30,seg,evento", true, "/m/a,b.mp3", "a,b.mp3", 30},
      {"2024-03-01,10:00:00,/m/x,seg,y/z.mp3,12,seg,comercial", true, "/m/x,seg,y/z.mp3", "z.mp3", 12},
      {"2024-03-01,10:00:00,,7,seg,evento", true, "", "", 7},
      {"2024-03-01,10:00:00,/m/a.mp3,+30,seg,evento", true, "/m/a.mp3", "a.mp3", 30},
      {"2024-03-01,10:00:00,/m/a.mp3,-5,seg,evento", true, "/m/a.mp3", "a.mp3", 0},
      {"2024-03-01,10:00:00,/m/a.mp3, 30,seg,evento", true, "/m/a.mp3", "a.mp3", 0},
      {"2024-03-01,10:00:00,/m/a.mp3,4294967295,seg,evento", true, "/m/a.mp3", "a.mp3", 4294967295u},
      {"2024-03-01,10:00:00,/m/a.mp3,4294967296,seg,evento", true, "/m/a.mp3", "a.mp3", 0},
      {"2024-03-01,10:00:00,/m/a.mp3,30.5,seg,evento", true, "/m/a.mp3", "a.mp3", 0},
      {"2024-03-01,10:00:00,/m/a.mp3,+,seg,evento", true, "/m/a.mp3", "a.mp3", 0},
      // Without the "seg" marker there is no right-hand anchor: pieces three and four.
      {"2024-03-01,10:00:00,/m/a.mp3,30", true, "/m/a.mp3", "a.mp3", 30},
      {"2024-03-01,10:00:00,/m/a.mp3,30,seg", true, "/m/a.mp3", "a.mp3", 30},
      {"2024-03-01,10:00:00,/m/a.mp3,30,x,evento,más", true, "/m/a.mp3", "a.mp3", 30},
      {"2024-03-01,10:00:00,/m/a.mp3", false, "", "", 0},
      {"sin comas", false, "", "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linea);
    Entrada e;
    ASSERT_EQ(leer_linea(c.linea, e), c.aceptada);
    if (!c.aceptada) continue;
    EXPECT_EQ(e.fecha, "2024-03-01");
    // The date takes ten characters and its comma one, so the eight of the time start at offset
    // 11.
    EXPECT_EQ(e.hora, c.linea.substr(11, 8));
    EXPECT_EQ(e.ruta, c.ruta);
    EXPECT_EQ(e.nombre, c.nombre);
    EXPECT_EQ(e.segundos, c.segundos);
  }
}

// Trailing slashes and a final "." are dropped before the last component is taken, so "/m/rock/."
// gives "rock". Where no name is left, as with "/" or a final "..", the path comes back unchanged,
// and an empty path stays empty.
TEST(NombreDeRuta, IsTheLastComponentOrThePathItself) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"/m/rock/tema.mp3", "tema.mp3"},
      {"/m/rock/", "rock"},
      {"tema.mp3", "tema.mp3"},
      {"/m/rock/.", "rock"},
      {"", ""},
      {"/", "/"},
      {"/m/..", "/m/.."},
      {"..", ".."},
      {"/m//x.mp3//", "x.mp3"},
  };
  for (const auto& [ruta, nombre] : casos) EXPECT_EQ(nombre_de_ruta(ruta), nombre) << ruta;
}

// The tests below depend on the exact lines and times written here: a line added to one of these
// logs changes their expected lists, sums and order.
class CargarEntradasTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The day's log as a Windows editor might have left it: CRLF line ends, blank lines, a short line.
    write_file(data() / "reporte" / "OV6-comercial-2024-03-01.txt",
               "2024-03-01,10:05:30,/m/Nac/uno.mp3,30,seg,comercial\r\n"
               "2024-03-01,10:20:00,/m/Nacional/dos.mp3,+30,seg,comercial\r\n"
               "2024-03-01,11:00:00,/m/Int/tres.mp3,-5,seg,comercial\r\n"
               "2024-03-01,11:30:00,/m/solo.mp3\r\n"
               "\r\n"
               "   \r\n"
               "2024-03-01,12:00:00,/m/Nac/a,b.mp3,45,seg,comercial\r\n"
               "2024-03-01,12:30:00,/m/Nac/uno.mp3,20,seg,comercial\r\n"
               "2024-02-28,09:00:00,/m/Int/tres.mp3,15,seg,comercial\r\n");
    // The byte \xff cannot occur in UTF-8. The airing on this line appears in none of the expected
    // results, so this day is listed but gives no entry.
    write_file(data() / "reporte" / "OV6-comercial-2024-03-02.txt",
               "2024-03-02,10:00:00,/m/Nac/roto\xff.mp3,10,seg,comercial\n");
    // The last line has no line end and must still be read.
    write_file(data() / "reporte" / "OV6-comercial-2024-03-03.txt",
               "2024-03-03,08:00:00,/m/Int/tres.mp3,60,seg,comercial");
    // None of these is a commercial log of March 2024.
    const std::string ajena = "2024-03-01,09:09:09,/m/Nac/ajena.mp3,99,seg,comercial\n";
    // A name without a date belongs to no day: it is read for every range.
    write_file(data() / "reporte" / "OV6-comercial-copia.txt",
               "2024-03-01,07:07:07,/m/Nac/copia.mp3,7,seg,comercial\n");
    // The time 09:09:09 marks the files that should stay out: wherever it turns up in a result,
    // one of them was read. They differ from a wanted log by one thing each: a further suffix, a
    // lower-case prefix, a later month, another category.
    write_file(data() / "reporte" / "OV6-comercial-2024-03-01.txt.bak", ajena);
    write_file(data() / "reporte" / "ov6-comercial-2024-03-04.txt", ajena);
    write_file(data() / "reporte" / "OV6-comercial-2024-04-01.txt", ajena);
    write_file(data() / "reporte" / "OV6-parrilla-2024-03-01.txt", ajena);

    std::string config;
    for (int i = 1; i <= 17; ++i) {
      if (i == 10) {
        config += "\"/m/Nac\"\n";
      } else if (i == 11) {
        config += "\"/m/Int\"\n";
      } else {
        config += "x\n";
      }
    }
    write_file(data() / "tmp" / "ovtv.config", config);
  }
};

TEST_F(CargarEntradasTest, ReadsGroupsAndSummarisesTheRange) {
  // Entries come in the order of the file names, then of the lines within each file, and are not
  // sorted by date: the February airing stays where the log of 1 March has it. The undated copy
  // comes last because "c" sorts after the digits. The line without a length and the blank ones
  // leave nothing.
  const std::vector<Entrada> esperadas = {
      {"2024-03-01", "10:05:30", "uno.mp3", "/m/Nac/uno.mp3", 30},
      {"2024-03-01", "10:20:00", "dos.mp3", "/m/Nacional/dos.mp3", 30},
      {"2024-03-01", "11:00:00", "tres.mp3", "/m/Int/tres.mp3", 0},
      {"2024-03-01", "12:00:00", "a,b.mp3", "/m/Nac/a,b.mp3", 45},
      {"2024-03-01", "12:30:00", "uno.mp3", "/m/Nac/uno.mp3", 20},
      {"2024-02-28", "09:00:00", "tres.mp3", "/m/Int/tres.mp3", 15},
      {"2024-03-03", "08:00:00", "tres.mp3", "/m/Int/tres.mp3", 60},
      {"2024-03-01", "07:07:07", "copia.mp3", "/m/Nac/copia.mp3", 7},
  };
  const std::vector<Entrada> entradas = cargar_entradas("Comerciales", "2024-03-01", "2024-03-31");
  ASSERT_EQ(entradas, esperadas);

  // The first two numbers are the length of the title's first entry in reading order and the sum
  // of its lengths, then the count of airings. For tres.mp3 the first entry read had "-5", hence
  // 0, and the sum is 0 + 15 + 60 = 75. Dates are in order within a title although the entries
  // were not.
  const Agrupacion esperada = {
      {"a,b.mp3", {45, 45, 1, {{"2024-03-01", {"12:00"}}}}},
      {"copia.mp3", {7, 7, 1, {{"2024-03-01", {"07:07"}}}}},
      {"dos.mp3", {30, 30, 1, {{"2024-03-01", {"10:20"}}}}},
      {"tres.mp3",
       {0, 75, 3, {{"2024-02-28", {"09:00"}}, {"2024-03-01", {"11:00"}}, {"2024-03-03", {"08:00"}}}, false}},
      {"uno.mp3", {30, 50, 2, {{"2024-03-01", {"10:05", "12:30"}}}, false}},
  };
  EXPECT_EQ(agrupar(entradas), esperada);

  const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
  EXPECT_EQ(nacionales, std::vector<std::string>{"/m/Nac"});
  EXPECT_EQ(interculturales, std::vector<std::string>{"/m/Int"});
  // Total, national and intercultural seconds, by the date on the line and not the one in the
  // file's name. For 1 March the total is 30 + 30 + 0 + 45 + 20 + 7 = 132; without the 30 of
  // dos.mp3, which is in neither folder, the national part is 102.
  const std::vector<ResumenDia> dias = {
      {"2024-02-28", 15, 0, 15},
      // dos.mp3 lies under /m/Nacional, which is not /m/Nac.
      {"2024-03-01", 132, 102, 0},
      {"2024-03-03", 60, 0, 60},
  };
  EXPECT_EQ(calcular_resumen_por_dia(entradas, nacionales, interculturales), dias);
}

// The dates inside the lines play no part in the choice: 09:00:00, an airing of 28 February, is
// read whenever the file of 1 March is.
TEST_F(CargarEntradasTest, RangeSelectsFilesByTheDateInTheirName) {
  struct Caso {
    std::string categoria, desde, hasta;
    std::vector<std::string> horas;  // the times read, which tell the files apart
  };
  const std::vector<std::string> marzo_1 = {"10:05:30", "10:20:00", "11:00:00", "12:00:00", "12:30:00", "09:00:00"};
  auto mas = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An empty limit leaves that side open, and so does text that is not a real date, such as month
  // 13. A range set backwards matches no dated file, which leaves the undated copy alone. An open
  // end reaches the April log, hence 09:09:09 there. Category names are matched with their
  // capitals.
  const std::vector<Caso> casos = {
      {"Comerciales", "2024-03-02", "2024-03-03", {"08:00:00", "07:07:07"}},
      {"Comerciales", "2024-03-01", "2024-03-01", mas(marzo_1, {"07:07:07"})},
      {"Comerciales", "", "2024-03-01", mas(marzo_1, {"07:07:07"})},
      {"Comerciales", "2024-03-03", "", {"08:00:00", "09:09:09", "07:07:07"}},
      {"Comerciales", "no es fecha", "2024-13-01", mas(marzo_1, {"08:00:00", "09:09:09", "07:07:07"})},
      {"Comerciales", "2024-03-31", "2024-03-01", {"07:07:07"}},
      {"Parrilla", "2024-03-01", "2024-03-31", {"09:09:09"}},
      {"comerciales", "2024-03-01", "2024-03-31", {}},
      {"Eventos", "", "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.categoria + " " + c.desde + " .. " + c.hasta);
    std::vector<std::string> horas;
    for (const Entrada& e : cargar_entradas(c.categoria, c.desde, c.hasta)) horas.push_back(e.hora);
    EXPECT_EQ(horas, c.horas);
  }
}

TEST_F(CargarEntradasTest, MissingFolderOrSettingsGiveNothing) {
  std::filesystem::remove_all(data());
  EXPECT_TRUE(cargar_entradas("Comerciales", "", "").empty());
  const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
  EXPECT_TRUE(nacionales.empty());
  EXPECT_TRUE(interculturales.empty());
}

TEST_F(CargarEntradasTest, ShortSettingsFileGivesWhatItHas) {
  write_file(data() / "tmp" / "ovtv.config", "1\n2\n3\n4\n5\n6\n7\n8\n9\r\n /m/A ; \"/m/B\" \r\n");
  const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
  EXPECT_EQ(nacionales, (std::vector<std::string>{"/m/A", "/m/B"}));
  EXPECT_TRUE(interculturales.empty());
}

std::vector<Entrada> con_nombres(const std::vector<std::string>& nombres) {
  std::vector<Entrada> entradas;
  for (const auto& n : nombres) entradas.push_back({"2024-03-01", "10:00:00", n, "/m/" + n, 1});
  return entradas;
}

TEST(FiltrarPorTitulo, MatchesSubstringIgnoringCase) {
  const auto entradas = con_nombres({"Árbol Verde.mp3", "BANCO Sol.mp3", "banco luna.mp3", "otro.mp3"});
  auto nombres = [](const std::vector<Entrada>& es) {
    std::vector<std::string> r;
    for (const auto& e : es) r.push_back(e.nombre);
    return r;
  };
  EXPECT_EQ(nombres(filtrar_por_titulo(entradas, "banco")),
            (std::vector<std::string>{"BANCO Sol.mp3", "banco luna.mp3"}));
  // Case is ignored beyond ASCII too: "Á" and "á" are different byte pairs, so lowering single
  // bytes would miss this title.
  EXPECT_EQ(nombres(filtrar_por_titulo(entradas, "ÁRBOL")), std::vector<std::string>{"Árbol Verde.mp3"});
  EXPECT_EQ(nombres(filtrar_por_titulo(entradas, "")), nombres(entradas));
  // A default string_view has a null data pointer, unlike "", and must also mean no filter.
  EXPECT_EQ(nombres(filtrar_por_titulo(entradas, std::string_view{})), nombres(entradas));
  // The search is not trimmed: a blank is part of what is sought.
  EXPECT_EQ(nombres(filtrar_por_titulo(entradas, " sol")), std::vector<std::string>{"BANCO Sol.mp3"});
  EXPECT_TRUE(filtrar_por_titulo(entradas, "  banco").empty());
}

TEST(Agrupar, OrdersTitlesByBytesAndKeepsHourAndMinute) {
  std::vector<Entrada> entradas = {
      {"2024-03-02", "9:05:00", "zeta", "/m/zeta", 10}, {"2024-03-01", "9:05", "Zeta", "/m/Zeta", 5},
      {"2024-03-01", "23:59:59", "zeta", "/m/zeta", 7}, {"2024-03-01", "10:00:00", "ñu", "/m/ñu", 3},
      {"2024-03-01", "10", "ñu", "/m/ñu", 4},           {"2024-03-02", "1ñ:05:00", "ñu", "/m/ñu", 1},
      {"2024-03-02", "ññññññ", "ñu", "/m/ñu", 1},
  };
  const Agrupacion grupos = agrupar(entradas);
  std::vector<std::string> titulos;
  for (const auto& [t, g] : grupos) titulos.push_back(t);
  // Byte order puts "Z" (0x5A) before "z" (0x7A), and "ñ", which starts with 0xC3, after both.
  // Titles that differ only in case stay apart.
  EXPECT_EQ(titulos, (std::vector<std::string>{"Zeta", "zeta", "ñu"}));
  // The time is cut to five characters without being parsed, so "9:05:00" keeps its second colon.
  // The first length is 10, from the entry read first, although its date is the later one.
  EXPECT_EQ(grupos.at("zeta"), (GrupoTitulo{10, 17, 2, {{"2024-03-01", {"23:59"}}, {"2024-03-02", {"9:05:"}}}, false}));
  EXPECT_EQ(grupos.at("Zeta").fechas.at("2024-03-01"), std::vector<std::string>{"9:05"});
  EXPECT_EQ(grupos.at("ñu").fechas.at("2024-03-01"), (std::vector<std::string>{"10:00", "10"}));
  // Five characters, not five bytes: a time from a damaged line never ends in half a character.
  EXPECT_EQ(grupos.at("ñu").fechas.at("2024-03-02"), (std::vector<std::string>{"1ñ:05", "ñññññ"}));
  EXPECT_TRUE(agrupar({}).empty());
}

// The window's totals are the grouping's, title for title and in its order, dates out of order included.
TEST(TotalesPorTitulo, AreTheGroupingsTotalsInItsOrder) {
  const std::vector<Entrada> entradas = {
      {"2024-03-02", "9:05:00", "zeta", "/m/zeta", 10},
      {"2024-03-01", "9:05", "Zeta", "/m/Zeta", 5},
      {"2024-03-01", "23:59:59", "zeta", "/m/zeta", 7},
      {"2024-03-01", "10:00:00", "ñu", "/m/ñu", 3},
      {"2024-03-01", "10", "ñu", "/a/ñu", 4},
      {"2024-03-02", "1:05:00", "", "/", 0},
      {"2024-03-03", "1:05:00", "ñu", "/m/ñu", UINT32_MAX},
      {"2024-03-03", "1:06:00", "ñu", "/m/ñu", UINT32_MAX},
  };
  std::vector<TotalTitulo> esperados;
  for (const auto& [titulo, grupo] : agrupar(entradas)) {
    esperados.push_back({titulo, grupo.emisiones, grupo.segundos_total});
  }
  EXPECT_EQ(totales_por_titulo(entradas), esperados);
  // The sum must be held in 64 bits: 3 + 4 + 2 × 4294967295 = 8589934597. The four airings count
  // as one title although one has another path.
  EXPECT_EQ(totales_por_titulo(entradas).back(), (TotalTitulo{"ñu", 4, 7 + 2ULL * UINT32_MAX}));
  EXPECT_TRUE(totales_por_titulo({}).empty());
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// The window counts its lists from the logs' text without making the entries: the figures must be those of the
// entries, for any search, with the edge lines of the fixture and more files than counting threads.
TEST_F(CargarEntradasTest, CountingTheTextGivesTheFiguresOfTheEntries) {
  // The first two titles differ only in case: a search finds both, yet they must be counted as two
  // titles.
  const char* titulos[] = {"Canción Ñandú.mp3", "canción ñandú.mp3", "uno.mp3", "Otro tema.mp3", "ÁRBOL.mp3"};
  for (int d = 4; d <= 30; ++d) {
    std::string log;
    for (int k = 0; k < 25; ++k) {
      char linea[200];
      std::snprintf(linea, sizeof linea, "2024-03-%02d,%02d:%02d:00,/m/%s/%s,%d,seg,comercial\n", d, k % 24, d,
                    k % 3 == 0 ? "Nac" : (k % 3 == 1 ? "Int" : "Otra"), titulos[(d + k) % 5], 10 + k);
      log += linea;
    }
    // Days 7, 14, 21 and 28 also get blank lines and a line with too few fields, which neither way
    // of reading may count.
    if (d % 7 == 0) log += "\n   \n2024-03-xx,corta\n";
    write_file(
        data() / "reporte" / ("OV6-comercial-2024-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ".txt"),
        log);
  }
  const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
  const auto logs = listar_logs("Comerciales", "2024-03-01", "2024-03-31");
  const std::vector<Entrada> todas = entradas_de(*logs);
  EXPECT_EQ(todas, cargar_entradas("Comerciales", "2024-03-01", "2024-03-31"));
  for (const char* busqueda : {"", "ñandú", "CANCIÓN", "árbol", "uno", "nada"}) {
    SCOPED_TRACE(busqueda);
    const std::vector<Entrada> filtradas = filtrar_por_titulo(todas, busqueda);
    // The count gets the search text itself and the raw logs, so it has to match titles, split
    // lines and classify folders just as the functions working on entries do.
    const Recuento recuento = contar_logs(*logs, busqueda, nacionales, interculturales);
    EXPECT_EQ(recuento.entradas, filtradas.size());
    EXPECT_EQ(recuento.titulos, totales_por_titulo(filtradas));
    EXPECT_EQ(recuento.dias, calcular_resumen_por_dia(filtradas, nacionales, interculturales));
  }
  // A category without logs still gives a list that can be dereferenced, and a count of zero.
  EXPECT_EQ(contar_logs(*listar_logs("Eventos", "", ""), "", nacionales, interculturales).entradas, 0u);
}

// A log torn by an old writer on a full disk: the next airing was glued onto the cut line. Both the list and the
// count read the glued airing as a record of its own, never as the end of the torn one's path.
TEST_F(CargarEntradasTest, AGluedAiringIsNeverMergedIntoATornLine) {
  // Neighbouring literals are joined, so a piece without "\n" runs straight into the next airing.
  // After medio.mp3 the text reads "22024-05-01": the split must leave 2 as the length and start
  // the new record at 2024. A time inside a path, as in "otro 12:30:45,x.mp3", starts no record.
  write_file(data() / "reporte" / "OV6-evento-2024-05-01.txt",
             "2024-05-01,09:00:00,/m/Nac/entero.mp3,30,seg,evento\n"
             "2024-05-01,09:05:00,/m/Nac/cort"  // torn: date, time and part of the path
             "2024-05-01,09:10:00,/m/Nac/pegado.mp3,40,seg,evento\n"
             "2024-05-01,09:15:00,/m/Int/medio.mp3,2"  // torn after the path: still an airing
             "2024-05-01,09:20:00,/m/Int/otro 12:30:45,x.mp3,50,seg,evento\n"
             "2024-05-01,09:25:00,/m/Nac/fin.mp3,60,seg,evento\n");
  // Six airings were written and five come back: the one cut within its path has no length and is
  // dropped, as any line that short would be.
  const std::vector<Entrada> esperadas = {
      {"2024-05-01", "09:00:00", "entero.mp3", "/m/Nac/entero.mp3", 30},
      {"2024-05-01", "09:10:00", "pegado.mp3", "/m/Nac/pegado.mp3", 40},
      {"2024-05-01", "09:15:00", "medio.mp3", "/m/Int/medio.mp3", 2},
      {"2024-05-01", "09:20:00", "otro 12:30:45,x.mp3", "/m/Int/otro 12:30:45,x.mp3", 50},
      {"2024-05-01", "09:25:00", "fin.mp3", "/m/Nac/fin.mp3", 60},
  };
  const auto logs = listar_logs("Eventos", "2024-05-01", "2024-05-01");
  EXPECT_EQ(entradas_de(*logs), esperadas);
  const auto [nacionales, interculturales] = leer_carpetas_clasificacion();
  const Recuento recuento = contar_logs(*logs, "", nacionales, interculturales);
  EXPECT_EQ(recuento.entradas, esperadas.size());
  EXPECT_EQ(recuento.titulos, totales_por_titulo(esperadas));
}

}  // namespace
}  // namespace ov
