/*
 * Tests the PDF report by generating real documents and reading them back with the poppler tools:
 * text for the wording, word boxes for the layout, font lists, and rendered pixels for the
 * colours. Two text helpers, the title cut and the date format, are tested on their own first.
 * PdfTest fixes the clock, the language and, where a test asks for it, the station settings.
 * AccionPdfTest puts a recording xdg-open on PATH to see what the action opens after writing, and
 * also covers writes that fail. Positions are in points on an A4 page, measured from the top left
 * corner.
 */
#include "informes/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/process.hpp"
#include "informes/formato.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

TEST(TituloRecortado, SixtyEightBytesAtMostNeverSplittingACharacter) {
  const std::string a67(67, 'a');
  const std::string a68(68, 'a');
  struct Caso {
    std::string titulo;
    std::string mostrado;
  };
  // The limit counts UTF-8 bytes of the title, and the ellipsis comes on top of it. A euro sign
  // takes 3 bytes, so 22 of them make 66 and a 23rd would reach 69.
  const std::vector<Caso> casos = {
      {"", ""},
      {a68, a68},
      {a68 + "b", a68 + "…"},
      {a67 + "é", a67 + "…"},  // 69 bytes; byte 68 is inside é, so the cut ends before it
      {"€€€€€€€€€€€€€€€€€€€€€€€€€", "€€€€€€€€€€€€€€€€€€€€€€…"},  // 75 bytes: 22 whole euros kept
      {std::string(10000, 'x'), std::string(68, 'x') + "…"},
  };
  for (const auto& c : casos) EXPECT_EQ(titulo_recortado(c.titulo), c.mostrado) << c.titulo.size();
}

TEST(FechaDiaMesAno, OnlyCalendarDatesAreTurned) {
  EXPECT_EQ(fecha_dia_mes_ano("2024-03-01"), "01/03/2024");
  EXPECT_EQ(fecha_dia_mes_ano("2024-02-29"), "29/02/2024");
  // Whatever is not a real date in the exact form comes back unchanged: a 29 February outside a
  // leap year, a month without its zero, or a trailing space.
  for (const char* tal_cual : {"2023-02-29", "2024-3-01", "01/03/2024", "copia", "", "2024-03-01 "}) {
    EXPECT_EQ(fecha_dia_mes_ano(tal_cual), tal_cual);
  }
}

// Runs a poppler tool and returns what it printed.
std::string poppler(const std::vector<std::string>& argv) {
  auto salida = run_capture(argv, {std::chrono::milliseconds(30000)});
  EXPECT_TRUE(salida.ok()) << argv[0];
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // this return keeps the lines below from reading a missing result.
  if (!salida) return {};
  EXPECT_EQ(salida->exit_code, 0) << argv[0];
  return salida->out;
}

// Holds a run of blanks as a flag and writes it as one space when more text follows on the same
// line, so blanks at the start or end of a line vanish. "a  b  \n  c" becomes "a b\nc". This
// undoes the column padding of pdftotext -layout, while form feeds stay for texto_por_pagina to
// split on.
std::string colapsar_blancos(const std::string& texto) {
  std::string salida;
  bool blanco = false;
  for (const char c : texto) {
    if (c == ' ' || c == '\t') {
      blanco = true;
      continue;
    }
    if (blanco && !salida.empty() && salida.back() != '\n' && c != '\n') salida += ' ';
    blanco = false;
    salida += c;
  }
  return salida;
}

// x0 and y0 are the top left corner and x1 and y1 the bottom right one, with y growing downwards.
struct Palabra {
  double x0, y0, x1, y1;
  std::string texto;
  int pagina;
};

// Every word of `pdftotext -bbox` with its box and page (1-based).
std::vector<Palabra> palabras(const fs::path& pdf) {
  const std::string html = poppler({"pdftotext", "-bbox", pdf.string(), "-"});
  std::vector<Palabra> resultado;
  int pagina = 0;
  // Matches either the start of a page tag or a whole word element; the five groups are filled for
  // a word alone. Matches come in document order, so a page is counted before its words are read.
  const std::regex patron(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), patron); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m.str(0) == "<page ") {
      ++pagina;
      continue;
    }
    resultado.push_back(
        {std::stod(m.str(1)), std::stod(m.str(2)), std::stod(m.str(3)), std::stod(m.str(4)), m.str(5), pagina});
  }
  return resultado;
}

int paginas(const fs::path& pdf) {
  const std::string info = poppler({"pdfinfo", pdf.string()});
  std::smatch m;
  // Without a page count the answer is -1, which matches no expected number, so the caller's check
  // fails instead of std::stoi throwing.
  if (!std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) return -1;
  return std::stoi(m.str(1));
}

// Text of each page, blanks collapsed.
std::vector<std::string> texto_por_pagina(const fs::path& pdf) {
  const std::string todo = colapsar_blancos(poppler({"pdftotext", "-layout", pdf.string(), "-"}));
  std::vector<std::string> hojas(1);
  for (const char c : todo) {
    if (c == '\f') {
      hojas.emplace_back();
    } else {
      hojas.back() += c;
    }
  }
  // pdftotext ends each page with a form feed, so "A\fB\f" splits into A, B and an empty piece.
  // Dropping that last piece makes the size equal the number of pages.
  if (hojas.back().find_first_not_of("\n ") == std::string::npos) hojas.pop_back();
  return hojas;
}

class PdfTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    i18n::detail::reset_for_tests();
    i18n::init("es");
  }
  void TearDown() override {
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  // The player's settings: station name on line 3, folder lists on lines 10 and 11.
  void ajustes(const std::string& medio, const std::string& nacionales, const std::string& interculturales) {
    // The settings are read by position, so the count matters: two empty lines, the name, six
    // lines of other values, then the two folder lists.
    std::string texto = "\n\n" + medio + "\n3\nfalse\n\n1\n\n5\n" + nacionales + "\n" + interculturales + "\n";
    for (int i = 12; i <= 17; ++i) texto += "\n";
    write_file(data() / "tmp" / "ovtv.config", texto);
  }

  // The category and the date range are fixed and need not agree with the entries: the header
  // shows these arguments, whatever dates the rows carry. The path is returned even after a
  // failure, which is already recorded here.
  fs::path generar(const std::vector<Entrada>& entradas, const std::string& nombre = "informe.pdf") {
    const fs::path ruta = home() / nombre;
    const Status estado = generar_pdf(entradas, "Comerciales", "2024-03-01", "2024-03-31", ruta);
    EXPECT_TRUE(estado.ok()) << (estado.ok() ? "" : estado.error());
    return ruta;
  }

  // The footer prints the moment of generation, so the clock stands still at 31/03/2024 18:45:10
  // for as long as the fixture lives.
  ScopedCivilClock reloj_{make_civil(2024, 3, 31, 18, 45, 10)};
};

TEST_F(PdfTest, ReportOfOneDayOfCommercials) {
  ajustes("Radio Prueba FM", "\"/m/Nac\"", "\"/m/Int\"");
  std::string log;
  // Spot t airs at 6 + t/2 hours, on the half hour when t is odd, and lasts 20 + t seconds: spot 1
  // at 06:30 for 21 s, spot 2 at 07:00 for 22 s, spot 18 at 15:00 for 38 s. Even ones lie in the
  // national folder and odd ones in the intercultural one.
  for (int t = 1; t <= 18; ++t) {
    char linea[160];
    std::snprintf(linea, sizeof linea, "2024-03-01,%02d:%02d:00,/m/%s/Spot %02d.mp3,%d,seg,comercial\n", 6 + t / 2,
                  t % 2 * 30, t % 2 == 0 ? "Nac" : "Int", t, 20 + t);
    log += linea;
  }
  log += "2024-03-01,21:10:00,/m/Otros/Cuña triple.mp3,30,seg,comercial\n";
  log += "2024-03-01,21:40:00,/m/Otros/Cuña triple.mp3,30,seg,comercial\n";
  log += "2024-03-01,22:10:00,/m/Otros/Cuña triple.mp3,30,seg,comercial\n";
  // Repeats spot 1 with the same file and length, so it must join the first airing's section and
  // not open a new one.
  log += "2024-03-01,23:00:00,/m/Int/Spot 01.mp3,21,seg,comercial\n";
  log += "2024-03-01,23:10:00,/m/Otros/Cuña variable.mp3,46,seg,comercial\n";
  log += "2024-03-01,23:20:00,/m/Otros/Cuña variable.mp3,85,seg,comercial\n";
  log += "2024-03-01,23:30:00,/m/Otros/Cuña variable.mp3,85,seg,comercial\n";
  write_file(data() / "reporte" / "OV6-comercial-2024-03-01.txt", log);
  const auto entradas = cargar_entradas("Comerciales", "2024-03-01", "2024-03-01");
  // 18 spots, 3 airings of the triple, 1 repeat and 3 of the variable one make 25 entries; the
  // repeat joins spot 1, which leaves 18 + 2 = 20 groups.
  ASSERT_EQ(entradas.size(), 25u);
  ASSERT_EQ(agrupar(entradas).size(), 20u);

  // 18 sections fill page 1; the others start page 2 and the summary is page 3.
  const fs::path pdf = generar(entradas);
  const std::string info = poppler({"pdfinfo", pdf.string()});
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595 x 842 pts \(A4\))"))) << info;
  EXPECT_EQ(paginas(pdf), 3);

  const auto hojas = texto_por_pagina(pdf);
  ASSERT_EQ(hojas.size(), 3u);
  for (const auto& hoja : hojas) {
    EXPECT_NE(hoja.find("Ondivo TV — Reporting Tool"), std::string::npos);
    EXPECT_NE(hoja.find("Audios Emitidos · Comerciales · 2024-03-01 al 2024-03-31"), std::string::npos) << hoja;
    EXPECT_NE(hoja.find("Radio Prueba FM"), std::string::npos);
  }
  EXPECT_NE(hojas[1].find("Pág. 2"), std::string::npos);
  EXPECT_NE(hojas[0].find("Cuña triple.mp3 3 emisiones · 30s c/u · 1m 30s"), std::string::npos) << hojas[0];
  EXPECT_NE(hojas[0].find("01/03/2024 21:10, 21:40, 22:10"), std::string::npos) << hojas[0];
  // Spot 01 aired twice with 21 s each: the first airing's seconds, the total of both.
  EXPECT_NE(hojas[0].find("Spot 01.mp3 2 emisiones · 21s c/u · 0m 42s"), std::string::npos) << hojas[0];
  // Airings of different lengths: their number and total, no length that stands for them all; one airing is one.
  EXPECT_NE(hojas[0].find("Cuña variable.mp3 3 emisiones · 3m 36s"), std::string::npos) << hojas[0];
  EXPECT_NE(hojas[0].find("Spot 02.mp3 1 emisión · 0m 22s"), std::string::npos) << hojas[0];
  EXPECT_EQ(hojas[0].find("1 emisiones"), std::string::npos) << hojas[0];
  EXPECT_EQ(hojas[0].find("Spot 18.mp3"), std::string::npos);
  EXPECT_NE(hojas[1].find("Spot 18.mp3"), std::string::npos);
  EXPECT_NE(hojas[1].find("Generado: 31/03/2024 18:45 · Títulos únicos: 20 · Total emisiones: 25"), std::string::npos)
      << hojas[1];
  // The summary starts on a page of its own, even though page 2 holds just the last two sections.
  EXPECT_EQ(hojas[1].find("Resumen por Día"), std::string::npos);
  EXPECT_NE(hojas[2].find("Resumen por Día — Nacional e Intercultural"), std::string::npos);
  EXPECT_NE(hojas[2].find("FECHA TOTAL NACIONAL INTERCULTURAL"), std::string::npos);
  // Even spots national (22+24+…+38 = 270 s), odd ones intercultural (21+23+…+37 + 21 again = 282 s), the
  // triple and the variable one in neither folder: 858 s in all, shares rounded down.
  EXPECT_NE(hojas[2].find("01/03/2024 14m 18s 4m 30s (31 %) 4m 42s (32 %)"), std::string::npos) << hojas[2];

  const std::string fuentes = poppler({"pdffonts", pdf.string()});
  // Six capitals and a plus sign before a font's name mark a subset carried inside the PDF, so the
  // report does not depend on the fonts of the machine that opens it.
  EXPECT_TRUE(std::regex_search(fuentes, std::regex(R"([A-Z]{6}\+DejaVuSans\s.*\byes\b)"))) << fuentes;
  EXPECT_TRUE(std::regex_search(fuentes, std::regex(R"([A-Z]{6}\+DejaVuSans-Bold\s.*\byes\b)"))) << fuentes;

  // The position checks sit inside conditions and would pass silently if the words were missing;
  // these flags prove that each was found.
  bool titulo = false, pagina1 = false;
  for (const Palabra& p : palabras(pdf)) {
    if (p.pagina == 1 && p.texto == "Ondivo" && p.y1 < 40) {
      EXPECT_NEAR(p.x0, 118, 0.5);
      titulo = true;
    }
    // The page number is aligned by its right edge, so x1 is compared and not x0; 547 leaves a
    // margin of 48 points on the 595 point page.
    if (p.pagina == 1 && p.texto == "1" && p.y1 < 45) {
      EXPECT_NEAR(p.x1, 547, 0.5);
      pagina1 = true;
    }
  }
  EXPECT_TRUE(titulo);
  EXPECT_TRUE(pagina1);

  // The header band's colour, away from the logo.
  ASSERT_TRUE(run_capture({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                           (home() / "hoja").string()})
                  .ok());
  const std::string ppm = read_file(home() / "hoja.ppm");
  // At 72 dots per inch a pixel is a point. The size must be confirmed before indexing, since the
  // offset below relies on rows of 595 pixels.
  ASSERT_TRUE(ppm.starts_with("P6\n595 842\n255\n")) << ppm.substr(0, 20);
  // Row 10, column 10, at three bytes a pixel: (10 * 595 + 10) * 3 = 17880 bytes after the image
  // header.
  const size_t pixel = std::string("P6\n595 842\n255\n").size() + (10 * 595 + 10) * 3;
  EXPECT_NEAR(static_cast<unsigned char>(ppm[pixel]), 18, 1);
  EXPECT_NEAR(static_cast<unsigned char>(ppm[pixel + 1]), 26, 1);
  EXPECT_NEAR(static_cast<unsigned char>(ppm[pixel + 2]), 56, 1);

  // The summary's heading stands on the white page: its ink must be dark enough to read and print.
  std::optional<Palabra> resumen;
  for (const Palabra& p : palabras(pdf)) {
    if (p.pagina == 3 && p.texto == "Resumen") resumen = p;
  }
  ASSERT_TRUE(resumen.has_value());
  // 144 dots per inch gives two pixels per point, hence the 1190 by 1684 image and the doubled box
  // coordinates below.
  ASSERT_TRUE(run_capture({"pdftoppm", "-r", "144", "-f", "3", "-l", "3", "-singlefile", pdf.string(),
                           (home() / "resumen").string()})
                  .ok());
  const std::string hoja3 = read_file(home() / "resumen.ppm");
  const std::string cabecera_ppm = "P6\n1190 1684\n255\n";
  ASSERT_TRUE(hoja3.starts_with(cabecera_ppm)) << hoja3.substr(0, 20);
  // Starts at white and falls to the darkest pixel found inside the word's box.
  int mas_oscuro = 255;
  for (int y = static_cast<int>(resumen->y0 * 2); y < static_cast<int>(resumen->y1 * 2); ++y) {
    for (int x = static_cast<int>(resumen->x0 * 2); x < static_cast<int>(resumen->x1 * 2); ++x) {
      const size_t at = cabecera_ppm.size() + (static_cast<size_t>(y) * 1190 + static_cast<size_t>(x)) * 3;
      int brillo = 0;
      // A pixel counts as bright as its strongest channel, so a pure blue scores 255 and does not
      // pass for dark. The cast to unsigned char matters because a plain char may be signed, and
      // white would then read as -1.
      for (int c = 0; c < 3; ++c)
        brillo = std::max(brillo, static_cast<int>(static_cast<unsigned char>(hoja3[at + c])));
      mas_oscuro = std::min(mas_oscuro, brillo);
    }
  }
  EXPECT_LT(mas_oscuro, 96) << "the summary heading is too light on the white page";
}

TEST_F(PdfTest, NothingRunsOffThePage) {
  std::vector<Entrada> entradas;
  // Sixty dates of one title: the section continues under a continuation band.
  for (int d = 1; d <= 60; ++d) {
    char fecha[32];
    // Each month takes 28 dates so that all of them exist: d = 28 gives 2024-01-28, d = 29 gives
    // 2024-02-01 and d = 60 gives 2024-03-04.
    std::snprintf(fecha, sizeof fecha, "2024-%02d-%02d", 1 + (d - 1) / 28, 1 + (d - 1) % 28);
    entradas.push_back({fecha, "10:00:00", "Largo.mp3", "/m/Largo.mp3", 10});
  }
  // Narrow letters, so the 68-byte rule and not the width decides.
  const std::string a69(69, 'i');
  entradas.push_back({"2024-04-01", "09:00:00", a69, "/m/" + a69, 5});
  // Wide letters for the opposite case: here the room left before the figures decides where the
  // title ends, which the last checks measure.
  const std::string w200(200, 'W');
  entradas.push_back({"2024-04-01", "09:00:00", w200, "/m/" + w200, 5});
  // A spot aired 40 times in one day.
  for (int k = 0; k < 40; ++k) {
    char hora[32];
    // Four airings an hour, at minutes 07, 22, 37 and 52. No other entry uses these times, so they
    // can be counted in the finished document.
    std::snprintf(hora, sizeof hora, "%02d:%02d:00", 6 + k / 4, k % 4 * 15 + 7);
    entradas.push_back({"2024-04-02", hora, "Cuarenta.mp3", "/m/Cuarenta.mp3", 20});
  }
  entradas.push_back({"2024-04-03", "08:00:00", std::string(10000, 'l'), "/m/x", 1});
  // The PDF keeps this title as written, unlike the CSV export, which puts an apostrophe before
  // it.
  entradas.push_back({"2024-04-03", "08:00:00", "=HYPERLINK(\"http://x\",\"y\")", "/m/h", 1});
  // Markup characters must come out as letters on the page and not be taken as formatting.
  entradas.push_back({"2024-04-03", "08:00:00", "<b>negrita</b> & más", "/m/b", 1});
  // A day whose total is zero seconds: its shares must print as 0 % although there is nothing to
  // divide by.
  entradas.push_back({"no es fecha", "08:00:00", "Raro.mp3", "/m/r", 0});
  const fs::path pdf = generar(entradas);

  const std::string texto = colapsar_blancos(poppler({"pdftotext", "-layout", pdf.string(), "-"}));
  EXPECT_NE(texto.find("Largo.mp3 (cont.)"), std::string::npos);
  EXPECT_NE(texto.find(std::string(68, 'i') + "…"), std::string::npos);
  EXPECT_EQ(texto.find(a69), std::string::npos);
  EXPECT_NE(texto.find(std::string(68, 'l') + "…"), std::string::npos);
  EXPECT_EQ(texto.find(std::string(69, 'l')), std::string::npos);
  EXPECT_NE(texto.find("=HYPERLINK(\"http://x\",\"y\")"), std::string::npos);
  EXPECT_NE(texto.find("<b>negrita</b> & más"), std::string::npos);
  EXPECT_NE(texto.find("no es fecha"), std::string::npos);
  EXPECT_NE(texto.find("no es fecha 0m 00s 0m 00s (0 %) 0m 00s (0 %)"), std::string::npos) << texto;

  const auto todas = palabras(pdf);
  int horas_cuarenta = 0;
  // Points into todas, which must therefore outlive it and stay unchanged.
  const Palabra* w = nullptr;
  for (const Palabra& p : todas) {
    // The right margin lies at 547, with half a point allowed for rounding, and no word may reach
    // below 800 of the 842 points.
    EXPECT_LE(p.x1, 547.5) << p.texto;
    EXPECT_LE(p.y1, 800) << p.texto;
    if (p.texto.starts_with("WWW")) w = &p;
  }
  ASSERT_NE(w, nullptr);
  // The figures of the W title ("1 emisiones · …") start on the same band.
  double inicio_cifras_w = 0;
  for (const Palabra& p : todas) {
    if (p.pagina == w->pagina && p.texto == "emisiones" && std::abs(p.y1 - w->y1) < 3) inicio_cifras_w = p.x0;
  }
  // The number of airings opens the figures, so its left edge is where the title's room ends.
  // Baselines can differ a little between fonts, hence the 3 point tolerance.
  for (const Palabra& p : todas) {
    if (p.pagina == w->pagina && p.texto == "1" && std::abs(p.y1 - w->y1) < 3) inicio_cifras_w = p.x0;
  }
  const double fin_w = w->x1;
  // The 40 times of one day: 06:07 … 15:52, each exactly once.
  for (int k = 0; k < 40; ++k) {
    char hora[32];
    std::snprintf(hora, sizeof hora, "%02d:%02d", 6 + k / 4, k % 4 * 15 + 7);
    const std::string buscada(hora);
    for (const Palabra& p : todas) {
      // The times of a day are separated by commas, so the last one stands without. A time dropped
      // at a line or page break would lower the count.
      if (p.texto == buscada || p.texto == buscada + ",") ++horas_cuarenta;
    }
  }
  EXPECT_EQ(horas_cuarenta, 40);
  EXPECT_GT(fin_w, 52);
  // Asks for a gap of 8 points less half a point of tolerance: with figures starting at 400, the
  // title must end before 392.5.
  EXPECT_LT(fin_w, inicio_cifras_w - 8 + 0.5);
}

// Right-to-left text, combining marks, emoji and letters no installed font has (boxes then) never spoil the
// document.
TEST_F(PdfTest, AnyScriptIsDrawnAndKeptAsText) {
  std::vector<Entrada> entradas;
  for (const char* titulo : {"Ca\u0301rdenas.mp3", "مرحبا بالعالم.mp3", "שלום.mp3", "Coração 👍🏽.mp3",
                             "a\u200Db.mp3", "tab\tulado.mp3", "日本語のタイトル.mp3", "\u0301inicio.mp3"}) {
    entradas.push_back({"2024-03-01", "10:00:00", titulo, std::string("/m/") + titulo, 30});
  }
  const fs::path pdf = generar(entradas);
  const std::string texto = poppler({"pdftotext", "-layout", pdf.string(), "-"});
  EXPECT_NE(texto.find("Coração"), std::string::npos) << texto;
  // The invisible joiner between a and b must not show up in the extracted text.
  EXPECT_NE(texto.find("ab.mp3"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Títulos únicos: 8"), std::string::npos) << texto;
}

TEST_F(PdfTest, NoEntriesGiveOnePageWithoutSummary) {
  // An empty list is no error: generar expects success, and the page still carries its header and
  // totals.
  const fs::path pdf = generar({});
  EXPECT_EQ(paginas(pdf), 1);
  const std::string texto = colapsar_blancos(poppler({"pdftotext", "-layout", pdf.string(), "-"}));
  EXPECT_NE(texto.find("Títulos únicos: 0 · Total emisiones: 0"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("Resumen"), std::string::npos);
  EXPECT_NE(texto.find("Ondivo"), std::string::npos);  // the station name without settings
}

// A stand-in for the desktop's opener on PATH that records its arguments, one per line.
class AccionPdfTest : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    registro_ = home() / "xdg-open.log";
    const fs::path bin = home() / "bin";
    // Appends each argument on its own line and closes the record with "--", so a second argument
    // or a second call would show in the log. The first -- given to printf ends its options;
    // without it the format itself could be taken for one.
    write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + registro_.string() +
                                     "'; done\nprintf -- '--\\n' >> '" + registro_.string() + "'\n");
    // Without execute permission the search through PATH would pass over the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied because the setenv below may invalidate the pointer. The script's folder then goes
    // first in PATH, ahead of an installed xdg-open.
    if (const char* p = std::getenv("PATH")) path_ = p;
    ::setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    PdfTest::TearDown();
  }

  // Waits for the detached opener to finish writing (it ends its record with "--").
  std::string registro_final() {
    // The action returns before the opener has finished. If the wait runs out, the incomplete log
    // is returned and the caller's comparison fails.
    ovtest::poll_until([&] { return read_file(registro_).ends_with("--\n"); });
    return read_file(registro_);
  }

  const std::vector<Entrada> entradas_ = {{"2024-03-01", "10:05:30", "uno.mp3", "/m/uno.mp3", 30}};
  const std::string nombre_ = "OV6-reporte-comerciales-2024-03-01_2024-03-31.pdf";
  fs::path registro_;
  std::string path_;
};

TEST_F(AccionPdfTest, WritesTheReportThenOpensExactlyItsPath) {
  fs::create_directory(home() / "Downloads");
  const fs::path ruta = home() / "Downloads" / nombre_;
  EXPECT_EQ(accion_generar_pdf("Comerciales", "2024-03-01", "2024-03-31", entradas_),
            "✓ PDF generado: " + ruta.string());
  EXPECT_EQ(registro_final(), ruta.string() + "\n--\n");
  // One page for the single title and one for the summary.
  EXPECT_EQ(paginas(ruta), 2);
}

TEST_F(AccionPdfTest, DownloadsThatIsAFileGivesAnErrorAndOpensNothing) {
  write_file("Downloads", "no soy carpeta");
  const std::string estado = accion_generar_pdf("Comerciales", "2024-03-01", "2024-03-31", entradas_);
  EXPECT_TRUE(estado.starts_with("✗ Error al generar PDF: ")) << estado;
  EXPECT_NE(estado.find("Not a directory"), std::string::npos) << estado;
  EXPECT_EQ(read_file(home() / "Downloads"), "no soy carpeta");
  // What proves the failure opened nothing: the next report's opener, started after any the failure could have
  // started, finishes with a record of its own path alone.
  fs::remove(home() / "Downloads");
  fs::create_directory(home() / "Downloads");
  const fs::path ruta = home() / "Downloads" / nombre_;
  ASSERT_EQ(accion_generar_pdf("Comerciales", "2024-03-01", "2024-03-31", entradas_),
            "✓ PDF generado: " + ruta.string());
  EXPECT_EQ(registro_final(), ruta.string() + "\n--\n");
}

TEST_F(AccionPdfTest, AWriteCutShortKeepsTheOlderReportWhole) {
  const fs::path carpeta = home() / "Downloads";
  fs::create_directory(carpeta);
  const std::string anterior = std::string(100000, 'P');  // an older report larger than the limit below
  write_file(carpeta / nombre_, anterior);
  // Enough titles for a report well above the limit.
  std::vector<Entrada> muchas;
  for (int t = 0; t < 600; ++t) muchas.push_back({"2024-03-01", "10:00:00", "Spot " + std::to_string(t), "/m/x", 30});
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  // The child lowers the hard limit too, which an ordinary process cannot raise again, so the
  // limit has to end with a process of its own. The pipe brings its status line back and is not
  // subject to the file size limit.
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  // The child leaves through _exit, so it never runs the fixture's TearDown on the home folder
  // that the parent still uses.
  if (hijo == 0) {
    ::close(tubo[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limite{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    const std::string estado = accion_generar_pdf("Comerciales", "2024-03-01", "2024-03-31", muchas);
    (void)!::write(tubo[1], estado.data(), estado.size());
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string estado;
  char bloque[512];
  // Reads until end of file, which comes once no process holds the write end; the parent had to
  // close its own copy first. Reading before waitpid also keeps a full pipe from blocking the
  // child.
  for (ssize_t n; (n = ::read(tubo[0], bloque, sizeof bloque)) > 0;) estado.append(bloque, static_cast<size_t>(n));
  ::close(tubo[0]);
  int fin = 0;
  ASSERT_EQ(::waitpid(hijo, &fin, 0), hijo);
  EXPECT_TRUE(estado.starts_with("✗ Error al generar PDF: ")) << estado;
  EXPECT_NE(estado.find("File too large"), std::string::npos) << estado;
  // A plain comparison instead of EXPECT_EQ, so a failure does not print 100000 letters.
  EXPECT_TRUE(read_file(carpeta / nombre_) == anterior);
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(registro_));
}

}  // namespace
}  // namespace ov
