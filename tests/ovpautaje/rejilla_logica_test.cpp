/*
 * Checks the rules behind a grid of hour and day buttons without opening a window: what a drag
 * carries, what a drop copies, how list rows move and which dropped paths are taken. A button
 * becomes a short text through carga_de, leer_carga turns it back, and decidir_soltar joins that
 * text with the target and the shown selection to give a copy and a new selection. Days run from 1
 * (Monday) to 7 (Sunday), hours from 0 to 23. The GridTexts tests depend on the i18n language, so
 * their fixture sets and resets it.
 */
#include "ovpautaje/rejilla_logica.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ovpautaje/i18n.hpp"

namespace {

using ov::rejilla::AccionSoltar;
using ov::rejilla::Boton;
using ov::rejilla::Copia;
using ov::rejilla::SeleccionParrilla;
using ov::rejilla::TipoBoton;
constexpr TipoBoton H = TipoBoton::Hora;
constexpr TipoBoton D = TipoBoton::Dia;

TEST(GridPayload, ReadsOnlyHoursAndDaysInRange) {
  struct Caso {
    const char* texto;
    std::optional<Boton> esperado;
  };
  // The number may have one plus sign and leading zeros, so "H:007" is hour 7, but nothing may
  // follow the digits, not even a blank. "H:256" guards against narrowing before the range check:
  // cut to eight bits it would become hour 0. The long day number must be refused too, not
  // wrapped.
  const Caso casos[] = {
      {"H:7", Boton{H, 7}},    {"H:+5", Boton{H, 5}},           {"D:3", Boton{D, 3}},
      {"H:0", Boton{H, 0}},    {"H:23", Boton{H, 23}},          {"D:7", Boton{D, 7}},
      {"H:007", Boton{H, 7}},  {"H:24", std::nullopt},          {"D:0", std::nullopt},
      {"D:8", std::nullopt},   {"H:256", std::nullopt},         {"H:", std::nullopt},
      {"hello", std::nullopt}, {"X:1", std::nullopt},           {"h:1", std::nullopt},
      {"H:-1", std::nullopt},  {"H:+", std::nullopt},           {"H:1 ", std::nullopt},
      {"H:1x", std::nullopt},  {"H:++1", std::nullopt},         {"H", std::nullopt},
      {"", std::nullopt},      {"D:99999999999", std::nullopt},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(ov::rejilla::leer_carga(c.texto), c.esperado) << c.texto;
  }
}

// Covers all 31 buttons, so writer and reader cannot drift apart. The two literal checks at the
// end pin the text itself, which a round trip alone would let change on both sides.
TEST(GridPayload, EveryButtonsPayloadReadsBackAsThatButton) {
  for (std::uint8_t h = 0; h < 24; ++h) {
    EXPECT_EQ(ov::rejilla::leer_carga(ov::rejilla::carga_de({H, h})), (Boton{H, h}));
  }
  for (std::uint8_t d = 1; d <= 7; ++d) {
    EXPECT_EQ(ov::rejilla::leer_carga(ov::rejilla::carga_de({D, d})), (Boton{D, d}));
  }
  EXPECT_EQ(ov::rejilla::carga_de({H, 7}), "H:7");
  EXPECT_EQ(ov::rejilla::carga_de({D, 3}), "D:3");
}

TEST(GridDrop, CopiesAndSelectsByPayloadAndTarget) {
  // Day 4, hour 10 is what the grid shows during each drop. A dragged hour takes its day from
  // here, and a dragged day dropped on an hour takes its hour from the target.
  const SeleccionParrilla jueves_10{4, 10};
  struct Caso {
    const char* nombre;
    const char* carga;
    Boton destino;
    AccionSoltar esperada;
  };
  // A copy holds a whole-day flag, then source and destination as {day, hour}; a whole-day copy
  // leaves both hours at 0. For example "H:5" dropped on day 6 copies {4, 5} to {6, 5} and then
  // shows {6, 10}, keeping the current hour. No new selection means the view stays as it is. An
  // empty action means the payload was refused, unlike a day dropped on itself, which is accepted
  // with nothing to do.
  const Caso casos[] = {
      {"hour onto hour: within the shown day, then show the target",
       "H:5",
       {H, 9},
       {true, Copia{false, {4, 5}, {4, 9}}, SeleccionParrilla{4, 9}}},
      {"hour onto itself rewrites and reloads it",
       "H:10",
       {H, 10},
       {true, Copia{false, {4, 10}, {4, 10}}, SeleccionParrilla{4, 10}}},
      {"day onto another hour: that hour from the day, selection kept",
       "D:2",
       {H, 12},
       {true, Copia{false, {2, 12}, {4, 12}}, std::nullopt}},
      {"day onto the shown hour reloads it",
       "D:2",
       {H, 10},
       {true, Copia{false, {2, 10}, {4, 10}}, SeleccionParrilla{4, 10}}},
      {"hour onto day: same hour of that day, then show the day at the current hour",
       "H:5",
       {D, 6},
       {true, Copia{false, {4, 5}, {6, 5}}, SeleccionParrilla{6, 10}}},
      {"day onto day: the whole day, then show it",
       "D:1",
       {D, 5},
       {true, Copia{true, {1, 0}, {5, 0}}, SeleccionParrilla{5, 10}}},
      {"day onto the same day does nothing", "D:5", {D, 5}, {true, std::nullopt, std::nullopt}},
      {"not a payload", "/home/u/a.mp3", {H, 3}, {}},
      {"hour out of range", "H:24", {D, 3}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ov::rejilla::decidir_soltar(c.carga, c.destino, jueves_10, true), c.esperada);
  }
}

TEST(GridDrop, NothingHappensForADragFromElsewhere) {
  // The last argument tells whether the drag began in this grid. With false, even well-formed
  // payloads give the empty action, including "D:5" on day 5, which would otherwise count as
  // accepted.
  for (const char* carga : {"H:5", "D:1", "D:5"}) {
    for (Boton destino : {Boton{H, 9}, Boton{D, 5}, Boton{D, 1}}) {
      EXPECT_EQ(ov::rejilla::decidir_soltar(carga, destino, {3, 5}, false), AccionSoltar{}) << carga;
    }
  }
}

TEST(GridItems, MovesKeepEveryItemOnceAndTheSelectionOnTheMovedItem) {
  using Items = std::vector<std::string>;
  struct Caso {
    const char* nombre;
    Items antes;
    std::size_t indice;
    bool subir;
    Items despues;
    bool cambiado;
    std::optional<std::size_t> seleccion;
  };
  // The selection follows the moved row: in {"x", "y", "x", "x"} moving index 2 up swaps it with
  // "y", so the result selects index 1. A move past either end keeps the row selected and reports
  // no change, while an index outside the list selects nothing.
  const Caso casos[] = {
      {"up on the first changes nothing", {"a", "b", "c"}, 0, true, {"a", "b", "c"}, false, 0},
      {"down on the last changes nothing", {"a", "b", "c"}, 2, false, {"a", "b", "c"}, false, 2},
      {"up swaps with the row above", {"a", "b", "c"}, 2, true, {"a", "c", "b"}, true, 1},
      {"down swaps with the row below", {"a", "b", "c"}, 0, false, {"b", "a", "c"}, true, 1},
      {"duplicates move one at a time", {"x", "y", "x", "x"}, 2, true, {"x", "x", "y", "x"}, true, 1},
      {"a single row stays", {"Hora"}, 0, false, {"Hora"}, false, 0},
      {"no such row selects nothing", {"a"}, 3, true, {"a"}, false, std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Items items = c.antes;
    const auto m = ov::rejilla::mover_item(items, c.indice, c.subir);
    EXPECT_EQ(items, c.despues);
    EXPECT_EQ(m.cambiado, c.cambiado);
    EXPECT_EQ(m.seleccion, c.seleccion);
  }
}

// The language is reset on both sides of a test, so the English texts expected here neither depend
// on an earlier test nor leak into a later one.
class GridTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::detail::reset_for_tests();
    i18n::init("en");
  }
  void TearDown() override { i18n::detail::reset_for_tests(); }
};

TEST_F(GridTexts, DroppedPathsGiveItemsOrTheReasonTheyAreRefused) {
  struct Caso {
    std::string ruta;
    bool es_carpeta;
    std::optional<std::string> item;
    const char* en_error;
  };
  const Caso casos[] = {
      {"/music/rock", true, "/music/rock/*", ""},
      {"/music/rock/", true, "/music/rock/*", ""},
      {"/", true, "/*", ""},
      {"/music/X.MP3", false, "/music/X.MP3", ""},
      {"/music/a.flac", false, "/music/a.flac", ""},
      {"/music/a.M4a", false, "/music/a.M4a", ""},
      {"/music/list.ondivo", false, std::nullopt, "/music/list.ondivo"},
      {"/music/notes.txt", false, std::nullopt, "/music/notes.txt"},
      {"/music/.mp3", false, std::nullopt, "/music/.mp3"},
      {"/music/mp3", false, std::nullopt, "/music/mp3"},
      {"/music/b\xff.mp3", false, std::nullopt, "not valid UTF-8"},
      {"/music/b\xff", true, std::nullopt, "not valid UTF-8"},
      {"/music/a\tb.mp3", false, std::nullopt, "tab or a line break"},
      {"/music/a\nb", true, std::nullopt, "tab or a line break"},
  };
  for (const Caso& c : casos) {
    // One path holds a line feed; it is shown as a backslash and n so the trace stays on one line.
    SCOPED_TRACE(i18n::fill(c.ruta, "\n", "\\n"));
    const auto r = ov::rejilla::item_soltado(c.ruta, c.es_carpeta);
    // Stops the test on a mismatch, because the lines below read the value or the error according
    // to what the case expects.
    ASSERT_EQ(r.ok(), c.item.has_value()) << (r.ok() ? *r : r.error());
    if (c.item) {
      EXPECT_EQ(*r, *c.item);
    } else {
      EXPECT_NE(r.error().find(c.en_error), std::string::npos) << r.error();
    }
  }
}

TEST_F(GridTexts, QuestionAndTooltipsNameTheDayAndTheHourInTwoDigits) {
  EXPECT_EQ(ov::rejilla::pregunta_guardar({3, 5}), "Save the changes to Wednesday 05:00?");
  EXPECT_EQ(ov::rejilla::pregunta_guardar({7, 23}), "Save the changes to Sunday 23:00?");
  EXPECT_EQ(ov::rejilla::tooltip_hora(7), "Click: view hour 07 | Drag: copy schedule");
  EXPECT_EQ(ov::rejilla::tooltip_dia(1), "Click: select Monday | Drag: copy schedule");
}

}  // namespace
