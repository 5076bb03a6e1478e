// The scheduler's settings file `agenda/ajustes`.

#include "agenda/ajustes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

// One row: the file's text, then the two minute values and the number of warnings expected after
// reading it.
struct CasoAjustes {
  const char* nombre;
  const char* texto;  // nullptr: no file
  int anticipacion;
  int gracia;
  std::size_t avisos;
};

class AjustesTest : public ovtest::TempHomeTest, public ::testing::WithParamInterface<CasoAjustes> {};

// Only the number of warnings is compared; their texts are printed when the count differs.
TEST_P(AjustesTest, ReadsWhatItKnowsAndKeepsTheDefaultsForTheRest) {
  const auto& c = GetParam();
  if (c.texto != nullptr) write_file(data() / "agenda" / "ajustes", c.texto);
  std::vector<std::string> avisos;
  const auto a = ov::agenda::leer_ajustes(data(), avisos);
  EXPECT_EQ(a.anticipacion_minutos, c.anticipacion);
  EXPECT_EQ(a.gracia_minutos, c.gracia);
  EXPECT_EQ(avisos.size(), c.avisos) << ::testing::PrintToString(avisos);
}

// A bad value falls back to its default of 20 or 5 with one warning each, so 0 and 121 together
// give two. A grace of 0 is accepted, as is a lead of 120. In the last row the valid first line is
// ignored as well: one invalid byte rejects the whole file with a single warning.
INSTANTIATE_TEST_SUITE_P(
    Tabla, AjustesTest,
    ::testing::Values(CasoAjustes{"sin_archivo", nullptr, 20, 5, 0},
                      CasoAjustes{"ambos", "anticipacion_minutos = 3\r\ngracia_minutos=0\n", 3, 0, 0},
                      CasoAjustes{"comentarios", "# dos horas\n\nanticipacion_minutos = 120\n", 120, 5, 0},
                      CasoAjustes{"fuera_de_rango", "anticipacion_minutos = 0\ngracia_minutos = 121\n", 20, 5, 2},
                      CasoAjustes{"no_numero", "anticipacion_minutos = 2.5\n", 20, 5, 1},
                      CasoAjustes{"desconocido", "volumen = 3\n", 20, 5, 1},
                      CasoAjustes{"no_utf8", "anticipacion_minutos = 3\n\xff\n", 20, 5, 1}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
