// What a result row and the finder's status bar show, and the window size rule, from plain values.

#include "rastreo/ui/filas.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ov::ui::carpeta_fila;
using ov::ui::tamanio_buscador;
using ov::ui::TamanioBuscador;
using ov::ui::texto_estado;
using ov::ui::titulo_fila;

TEST(FilaResultado, TitleAndFolderOfAPath) {
  struct Caso {
    std::string ruta, titulo, carpeta;
  };
  const Caso casos[] = {
      {"/m/rock/Night Drive.MP3", "Night Drive", "/m/rock"},
      {"/m/a.b.c.flac", "a.b.c", "/m"},
      {"pista.mp3", "pista", ""},  // no parent folder
      {"/pista.mp3", "pista", "/"},
      {"/m/\xff\xfe.mp3", "Audio", "/m"},         // a stem that is not UTF-8
      {"/m/\xff/b.mp3", "b", "/m/\xEF\xBF\xBD"},  // a folder that is not UTF-8, replaced
  };
  for (const auto& c : casos) {
    EXPECT_EQ(titulo_fila(c.ruta), c.titulo) << c.ruta;
    EXPECT_EQ(carpeta_fila(c.ruta), c.carpeta) << c.ruta;
  }
}

TEST(FilaResultado, StatusTextsReplaceCountFirstThenTheQueryAsTyped) {
  EXPECT_EQ(texto_estado("Buscando \"{q}\"…", 0, " rock "), "Buscando \" rock \"…");
  EXPECT_EQ(texto_estado("{n} resultado(s) para \"{q}\" {n}", 3, "x"), "3 resultado(s) para \"x\" 3");
  // A query that itself holds the markers is shown as typed, not expanded again.
  EXPECT_EQ(texto_estado("{n}:{q}", 7, "{q}{n}"), "7:{q}{n}");
  EXPECT_EQ(texto_estado("{q}", 0, "a\xff"), "a\xEF\xBF\xBD");
}

TEST(FilaResultado, WindowSizeFollowsTheMonitor) {
  struct Caso {
    int w, h;
    TamanioBuscador esperado;
  };
  const Caso casos[] = {
      {1920, 1080, {950, 680}}, {800, 600, {780, 510}}, {600, 450, {600, 400}},
      {1366, 768, {950, 678}},  {0, 0, {600, 400}},
  };
  for (const auto& c : casos) EXPECT_EQ(tamanio_buscador(c.w, c.h), c.esperado) << c.w << "x" << c.h;
}

}  // namespace
