/*
 * Checks the controls of the slot editor and the rows and times it shows. The Editor tests act on
 * one EditorPautaje and read the outcome from the Estado it shares with the test, so a typed date,
 * a day button or a choice box is judged by what it leaves there. The FilasEditor tests write slot
 * files under data() and compare what filas_editor and tiempos_franja make of them. Lengths come
 * from small lambdas, so the audio paths named in the slots need not exist.
 */
#include "ovpautaje/editor_pautaje.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using ov::EditorPautaje;
using ov::Estado;
using ov::Fecha;

constexpr Fecha k10Mar{2025y, std::chrono::March, 10d};
constexpr Fecha k1Mar{2025y, std::chrono::March, 1d};

// Day and month take one or two digits and the year exactly four, so "001/3/2025" and "1/3/20251"
// both fail. The date must also exist: 29/02 reads in 2024 but not in 2025.
TEST(FechaDma, ReadsOnlyWholeDayMonthFourDigitYearTexts) {
  struct Caso {
    const char* texto;
    std::optional<Fecha> esperada;
  };
  const Caso casos[] = {
      {"1/3/2025", k1Mar},
      {"01/03/2025", k1Mar},
      {"29/02/2024", Fecha{2024y, std::chrono::February, 29d}},
      {"31/02/2025", std::nullopt},
      {"29/02/2025", std::nullopt},
      {"1/3/25", std::nullopt},
      {"1/3/20251", std::nullopt},
      {"1/3/", std::nullopt},
      {"1/3", std::nullopt},
      {"", std::nullopt},
      {" 1/3/2025", std::nullopt},
      {"1/3/2025 ", std::nullopt},
      {"+1/3/2025", std::nullopt},
      {"001/3/2025", std::nullopt},
      {"1/13/2025", std::nullopt},
      {"0/3/2025", std::nullopt},
      {"1-3-2025", std::nullopt},
      {"1/3/2025/", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(ov::leer_fecha_dma(c.texto), c.esperada) << c.texto;
  EXPECT_EQ(ov::formato_fecha_dma(k1Mar), "01/03/2025");
  // The writer pads to two digits, and the reader has to accept that form again.
  EXPECT_EQ(ov::leer_fecha_dma(ov::formato_fecha_dma(k10Mar)), k10Mar);
}

class Editor : public ::testing::Test {
 protected:
  // Must stay declared before editor_: members are initialised in declaration order, and editor_
  // is built from this pointer.
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
  EditorPautaje editor_{estado_};

  // Renders the flags as one string for comparison: seven digits for days 1 to 7, then "+" if all
  // are on. With only day 3 off it gives "1101111-".
  std::string clases() const {
    std::string s;
    for (int d = 1; d <= 7; ++d) s += editor_.dia_activo(d) ? '1' : '0';
    return s + (editor_.todos_activos() ? "+" : "-");
  }
};

TEST_F(Editor, TypedDatesSetTheStateOnlyWhenTheWholeTextReads) {
  // A start other than 1 March, so a partial text that changed the state would show.
  estado_->fecha_inicio = k10Mar;
  struct Paso {
    const char* texto;
    Fecha queda;
    bool error;
  };
  // The steps share one editor. After "1/3/2025" is accepted, the bad texts that follow leave 1
  // March standing, not the initial 10 March.
  const Paso pasos[] = {
      {"1", k10Mar, true},        {"1/", k10Mar, true},        {"1/3/2", k10Mar, true},
      {"1/3/2025", k1Mar, false}, {"31/02/2025", k1Mar, true}, {"1/3/25", k1Mar, true},
  };
  for (const Paso& p : pasos) {
    editor_.escribir_fecha_inicio(p.texto);
    EXPECT_EQ(estado_->fecha_inicio, p.queda) << p.texto;
    EXPECT_EQ(editor_.error_inicio(), p.error) << p.texto;
  }
}

// Each text reads well alone; only the pair is wrong. Correcting the end date must also clear the
// mark on the start date, which is not typed again.
TEST_F(Editor, StartAfterEndMarksBothDatesAndRefusesNewEntries) {
  editor_.escribir_fecha_inicio("10/3/2025");
  editor_.escribir_fecha_fin("1/3/2025");
  EXPECT_TRUE(editor_.error_inicio());
  EXPECT_TRUE(editor_.error_fin());
  auto r = ov::comprobar_nueva_entrada(*estado_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The start date is after the end date.");

  editor_.escribir_fecha_fin("10/3/2025");  // the same day is a one-day run
  EXPECT_FALSE(editor_.error_inicio());
  EXPECT_FALSE(editor_.error_fin());
  EXPECT_TRUE(ov::comprobar_nueva_entrada(*estado_));
}

TEST_F(Editor, DayButtonsKeepDaysAndFlagsInStep) {
  ASSERT_EQ(estado_->dias, "1234567");
  ASSERT_EQ(clases(), "1111111+");
  struct Paso {
    int dia;  // 0: the all-days button
    const char* dias;
    const char* clases;
  };
  // Each row starts from the state the row above left, so inserting or moving one changes what the
  // later rows must expect.
  const Paso pasos[] = {
      {3, "124567", "1101111-"},
      {3, "1234567", "1111111+"},
      // All seven off one by one.
      {1, "234567", "0111111-"},
      {2, "34567", "0011111-"},
      {3, "4567", "0001111-"},
      {4, "567", "0000111-"},
      {5, "67", "0000011-"},
      {6, "7", "0000001-"},
      {7, "", "0000000-"},
      // Back on out of order: digits stay ascending, "all" only with the seventh.
      {5, "5", "0000100-"},
      {1, "15", "1000100-"},
      {7, "157", "1000101-"},
      {2, "1257", "1100101-"},
      {3, "12357", "1110101-"},
      {4, "123457", "1111101-"},
      {6, "1234567", "1111111+"},
      // "All" on → off → on.
      {0, "", "0000000-"},
      {0, "1234567", "1111111+"},
      {0, "", "0000000-"},
      {2, "2", "0100000-"},
      {0, "1234567", "1111111+"},
  };
  for (const Paso& p : pasos) {
    // With only some days on, the all-days button switches the rest on instead of clearing: the
    // last row goes from "2" to "1234567".
    if (p.dia == 0) {
      editor_.pulsar_todos();
    } else {
      editor_.pulsar_dia(p.dia);
    }
    EXPECT_EQ(estado_->dias, p.dias) << "after " << p.dia;
    EXPECT_EQ(clases(), p.clases) << "after " << p.dia;
  }
}

TEST_F(Editor, NoDayRefusesNewEntries) {
  // All days are on at first, so one press leaves none.
  editor_.pulsar_todos();
  auto r = ov::comprobar_nueva_entrada(*estado_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Choose at least one day for new entries.");
}

TEST_F(Editor, ChoiceBoxesNameTheSlot) {
  EXPECT_FALSE(editor_.elegir_minuto(-1));
  EXPECT_TRUE(editor_.elegir_hora(23));
  EXPECT_TRUE(editor_.elegir_minuto(7));
  EXPECT_TRUE(editor_.elegir_tipo(2));
  // Unary plus promotes a narrow integer to int, so a failure prints a number even if the field is
  // a character type.
  EXPECT_EQ(+estado_->tipo, 2);
  EXPECT_TRUE(editor_.elegir_tipo(1));
  EXPECT_EQ(+estado_->tipo, 1);
  EXPECT_EQ(+estado_->hora, 23);
  // The minute box passes a position in steps of five: 7 gives 7 * 5 = 35.
  EXPECT_EQ(+estado_->minuto, 35);
  EXPECT_FALSE(editor_.elegir_tipo(-1));
  // A refused choice leaves the earlier one in place.
  EXPECT_EQ(+estado_->tipo, 1);
}

class FilasEditor : public ovtest::TempHomeTest {};

TEST_F(FilasEditor, EntriesCarryTheirIndexAndOpenDatedLinesShowDashes) {
  const auto ruta = write_file(data() / "comerciales/0/0.com",
                               "/m/a.mp3|135|20250301|20250310\n"
                               "# a note\n"
                               "/m/o.mp3|1234567|0|0\n"
                               "/m/p.mp3|1||20251231\n"
                               "/m/x.mp3|1|2|3|4\n"
                               "/m/b.mp3|7|20250101|20250102\n");
  auto filas = ov::filas_editor(ruta);
  ASSERT_TRUE(filas) << filas.error();
  const std::vector<ov::FilaEditor> esperadas = {
      {"a", "135", "20250301", "20250310", "/m/a.mp3", 0, "/m/a.mp3|135|20250301|20250310", 0},
      {"o", "1234567", "—", "—", "/m/o.mp3", std::nullopt, "/m/o.mp3|1234567|0|0", 2},
      {"p", "1", "—", "20251231", "/m/p.mp3", std::nullopt, "/m/p.mp3|1||20251231", 3},
      {"b", "7", "20250101", "20250102", "/m/b.mp3", 1, "/m/b.mp3|7|20250101|20250102", 5},
  };
  EXPECT_EQ(*filas, esperadas);
}

TEST_F(FilasEditor, StreamCredentialsNeverBecomeTheShownName) {
  const auto ruta = write_file(data() / "comerciales/0/0.com", "http://u:pw@h|1|20250101|20250102\n");
  auto filas = ov::filas_editor(ruta);
  ASSERT_TRUE(filas) << filas.error();
  ASSERT_EQ(filas->size(), 1u);
  // The scheme is dropped and "u:pw" becomes three asterisks.
  EXPECT_EQ(filas->front().nombre, "***@h");
  EXPECT_EQ(filas->front().ruta, "http://u:pw@h");  // the real address still reaches the slot operations
}

TEST_F(FilasEditor, MissingFileIsEmptyAndBrokenFileIsAnError) {
  auto vacio = ov::filas_editor(data() / "comerciales/0/5.com");
  ASSERT_TRUE(vacio);
  EXPECT_TRUE(vacio->empty());
  // The byte 0xff cannot occur in UTF-8, and one such line fails the whole file.
  const auto malo = write_file(data() / "comerciales/0/0.com", "/m/\xff.mp3|1|20250101|20250102\n");
  EXPECT_FALSE(ov::filas_editor(malo));
}

}  // namespace

namespace {

// The editor's two time labels: the slot on show, and every slot of its kind and hour together. Lengths come
// from a table instead of files' headers; a stream counts the seconds it was added with.
TEST_F(FilasEditor, SlotAndHourTimesAddTheirEntriesLengths) {
  // Adds up to 20 + 10 + 45 = 75: the undated entry counts too, and the stream brings the 45 after
  // its tab.
  write_file(data() / "comerciales/9/15.com",
             "/m/a.mp3|1234567|20250101|20991231\n/m/b.mp3|1|0|0\nhttp://radio/en-vivo\t45|1|20250101|20991231\n");
  // "Hora" has no length in the table, so this slot adds 20 alone.
  write_file(data() / "comerciales/9/0.com", "/m/a.mp3|1234567|20250101|20991231\nHora|1|20250101|20991231\n");
  write_file(data() / "comerciales/9/55.com", "/m/desconocido.mp3|1|20250101|20991231\n");
  // A slot the list cannot read counts nothing; neither do other hours and kinds.
  write_file(data() / "comerciales/9/30.com", "/m/a.mp3|1|20250101|20991231\n/m/\xff.mp3|1|20250101|20991231\n");
  write_file(data() / "comerciales/10/15.com", "/m/a.mp3|1234567|20250101|20991231\n");
  write_file(data() / "eventos/9/15.com", "/m/b.mp3|1234567|20250101|20991231\n");
  const auto lector = [](std::string_view ruta) -> std::uint64_t {
    if (ruta == "/m/a.mp3") return 20;
    if (ruta == "/m/b.mp3") return 10;
    return 0;
  };
  struct Caso {
    unsigned minuto;
    ov::TiemposFranja esperados;
  };
  // The hour total is 75 + 20 + 0 = 95 whichever minute is asked for, even 40, which has no file.
  // Were the good line of slot 30 counted, it would be 115.
  const Caso casos[] = {{15, {75, 95}}, {0, {20, 95}}, {55, {0, 95}}, {30, {0, 95}}, {40, {0, 95}}};
  for (const Caso& c : casos) {
    EXPECT_EQ(ov::tiempos_franja(0, 9, c.minuto, lector), c.esperados) << c.minuto;
  }
  // Kind 1 reads its own tree, where b.mp3 alone gives 10 for both the slot and the hour.
  EXPECT_EQ(ov::tiempos_franja(1, 9, 15, lector), (ov::TiemposFranja{10, 10}));
  EXPECT_EQ(ov::tiempos_franja(0, 11, 15, lector), (ov::TiemposFranja{}));
}

// The text after the tab must be a number as a whole: "9x" gives 0, not 9. A stream without a tab
// also gives 0.
TEST(SegundosEntrada, AStreamCountsItsSecondsAndAnythingElseItsHeader) {
  const auto lector = [](std::string_view ruta) -> std::uint64_t { return ruta == "/m/a.mp3" ? 20 : 0; };
  struct Caso {
    const char* ruta;
    std::uint64_t segundos;
  };
  const Caso casos[] = {{"/m/a.mp3", 20},  {"http://h/s\t90", 90}, {"https://h/s\t7", 7},
                        {"http://h/s", 0}, {"http://h/s\t9x", 0},  {"http://h/s\t", 0},
                        {"Hora", 0}};
  for (const Caso& c : casos) EXPECT_EQ(ov::segundos_entrada(c.ruta, lector), c.segundos) << c.ruta;
}

}  // namespace
