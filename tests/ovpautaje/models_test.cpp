/*
 * Checks the text line that stores a schedule entry (path, days and two dates, joined by bars),
 * which entries may be written, the name shown for a path, and the defaults of a new Estado.
 * Writing is tested through reading: what serializar gives goes back into parsear, and an entry
 * that validar_entrada accepts must survive that trip. Dates are fixed constants, and the one test
 * that depends on today pins the clock.
 */
#include "ovpautaje/models.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/civil_clock.hpp"

namespace {

using namespace std::chrono_literals;
using ov::EntradaPautaje;
using ov::Fecha;

constexpr Fecha k10Mar{2025y, std::chrono::March, 10d};
constexpr Fecha k11Mar{2025y, std::chrono::March, 11d};

TEST(SlotLine, WritesAndReadsBackTheSameEntry) {
  const EntradaPautaje e{"/m/a.mp3", "135", k10Mar, k11Mar};
  EXPECT_EQ(ov::serializar(e), "/m/a.mp3|135|20250310|20250311\n");
  const auto back = ov::parsear(ov::serializar(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ruta, "/m/a.mp3");
  EXPECT_EQ(back->dias, "135");
  EXPECT_EQ(back->inicio, k10Mar);
  EXPECT_EQ(back->fin, k11Mar);
}

TEST(SlotLine, StreamWithSecondsAndEmptyDaysRoundTrip) {
  // The tab and the 90 after it stay inside ruta; reading the line does not split them off. Empty
  // days are written as two bars in a row.
  const EntradaPautaje e{"http://radio.example/live\t90", "", k10Mar, k10Mar};
  EXPECT_EQ(ov::serializar(e), "http://radio.example/live\t90||20250310|20250310\n");
  const auto back = ov::parsear(ov::serializar(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ruta, e.ruta);
  EXPECT_EQ(back->dias, "");
}

TEST(SlotLine, ReadsOnlyLinesWithFourFieldsAndTwoDates) {
  struct Caso {
    const char* linea;
    std::optional<std::string> ruta;  // nothing: not an entry
    const char* dias = "135";
  };
  // Blanks are trimmed at the ends of the whole line, not around the bars: "/m/a.mp3 |" keeps its
  // space and "| 135" gives " 135", while a space after a date makes the line no entry. Dates need
  // eight digits and a real day, so 2025031 and 20250230 both fail.
  const Caso casos[] = {
      {"/m/a.mp3|135|20250310|20250311", "/m/a.mp3"},
      {"   /m/a.mp3|135|20250310|20250311  \r", "/m/a.mp3"},
      {"\t/m/a.mp3|135|20250310|20250311\r\n", "/m/a.mp3"},
      {"/m/a.mp3 |135|20250310|20250311", "/m/a.mp3 "},
      {"/m/a.mp3| 135|20250310|20250311", "/m/a.mp3", " 135"},
      {"/m/a.mp3|135|20250310 |20250311", std::nullopt},
      {"/m/a.mp3|135|20250310|20250311|x", std::nullopt},
      {"/m/a.mp3|135|0|0", std::nullopt},
      {"/m/a.mp3|135||", std::nullopt},
      {"/m/a.mp3|135|20250310", std::nullopt},
      {"/m/a.mp3|135|20250230|20250311", std::nullopt},
      {"/m/a.mp3|135|2025031|20250311", std::nullopt},
      {"", std::nullopt},
      {"# comentario", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    const auto e = ov::parsear(c.linea);
    // Stops the test on a mismatch, as a line wrongly taken for an entry would otherwise lead to
    // reading an empty ruta below.
    ASSERT_EQ(e.has_value(), c.ruta.has_value());
    if (e) {
      EXPECT_EQ(e->ruta, *c.ruta);
      EXPECT_EQ(e->dias, c.dias);
    }
  }
}

TEST(SlotLine, RefusesFieldsThatWouldBreakTheLine) {
  struct Caso {
    const char* nombre;
    EntradaPautaje entrada;
    bool valida;
  };
  // A bar would add a field, a line feed would split the entry in two, and a carriage return could
  // be lost to trimming. A tab passes only once and before seconds. The year 10000 does not fit
  // the eight-digit date. In the Latin-1 path the "a" is written \x61 because a plain one would be
  // read as part of the \xF1 escape.
  const Caso casos[] = {
      {"file", {"/m/a.mp3", "135", k10Mar, k11Mar}, true},
      {"stream with seconds", {"http://x/live\t60", "1", k10Mar, k11Mar}, true},
      {"line feed in path", {"/m/a\n.mp3", "1", k10Mar, k11Mar}, false},
      {"carriage return in path", {"/m/a.mp3\r", "1", k10Mar, k11Mar}, false},
      {"bar in path", {"/m/a|b.mp3", "1", k10Mar, k11Mar}, false},
      {"tab not before seconds", {"/m/a\tb.mp3", "1", k10Mar, k11Mar}, false},
      {"two tabs", {"http://x\t6\t0", "1", k10Mar, k11Mar}, false},
      {"bar in days", {"/m/a.mp3", "1|2", k10Mar, k11Mar}, false},
      {"tab in days", {"/m/a.mp3", "1\t2", k10Mar, k11Mar}, false},
      {"Latin-1 path", {"/m/ca\xF1\x61.mp3", "1", k10Mar, k11Mar}, false},
      {"Latin-1 days", {"/m/a.mp3", "1\xF1", k10Mar, k11Mar}, false},
      {"impossible date", {"/m/a.mp3", "1", Fecha{2025y, std::chrono::February, 30d}, k11Mar}, false},
      {"five-digit year", {"/m/a.mp3", "1", k10Mar, Fecha{std::chrono::year{10000}, std::chrono::March, 1d}}, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto v = ov::validar_entrada(c.entrada);
    EXPECT_EQ(v.ok(), c.valida);
    if (c.valida) {
      auto back = ov::parsear(ov::serializar(c.entrada));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->ruta, c.entrada.ruta);
    }
  }
}

TEST(NombreDisplay, ShowsFileStemOrFolderName) {
  struct Caso {
    const char* ruta;
    const char* nombre;
  };
  const Caso casos[] = {
      {"/m/jingles/*", "📁 jingles (aleatoria)"},
      {"/m/jingles/**", "📁 jingles (aleatoria)"},
      {"/m/jingles*", "📁 jingles (aleatoria)"},
      {"/m/jingles/*\r", "📁 jingles (aleatoria)"},
      {"/*", "📁  (aleatoria)"},
      {"/m/spot.final.mp3", "spot.final"},
      {"/m/.mp3", ""},
      {"/m/sin_extension", "sin_extension"},
      {"Hora", "Hora"},
      {"http://radio.example/live\t90", "live\t90"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(ov::nombre_display(EntradaPautaje{c.ruta, "", k10Mar, k10Mar}), c.nombre);
  }
}

TEST(Estado, DefaultsTakeTodayFromTheLocalClock) {
  // Must exist before Estado is built, because the default dates are taken at that moment. One
  // second before midnight, a date taken from UTC would already be 11 March wherever local time
  // lags behind it.
  ov::ScopedCivilClock reloj(ov::make_civil(2025, 3, 10, 23, 59, 59));
  const ov::Estado e;
  EXPECT_EQ(e.dias, "1234567");
  EXPECT_EQ(e.fecha_inicio, k10Mar);
  EXPECT_EQ(e.fecha_fin, k10Mar);
  EXPECT_EQ(e.tipo, 0);
  EXPECT_EQ(e.hora, 0);
  EXPECT_EQ(e.minuto, 0);
}

}  // namespace
