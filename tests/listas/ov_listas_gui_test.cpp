// ov-listas as a process on the rig's display: an empty HOME and LANG=C give the English window at the size
// the monitor allows, and a second start raises it instead of opening another.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/programa_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovtest::poll_until;

std::vector<std::string> ventanas_del_editor() { return ovtest::ventanas_en_pantalla("\"Ondivo playlist editor\""); }

class OvListas : public ovtest::ProgramaEnPantallaTest {
 protected:
  OvListas()
      : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-listas",
                                {{"LANG", "C"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}},
                                /*error_a_archivo=*/false}) {}
};

TEST_F(OvListas, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  ASSERT_TRUE(ventanas_del_editor().empty()) << "a playlist editor is already on the display";
  lanzar();
  ASSERT_TRUE(poll_until(
      [] {
        const auto v = ventanas_del_editor();
        return !v.empty() && v[0].find(" 1300x678+") != std::string::npos;
      },
      60s, 20ms))
      << (ventanas_del_editor().empty() ? std::string("no window") : ventanas_del_editor()[0]);
  const auto lineas = ventanas_del_editor();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (48 x 48)"));

  segundo_inicio_sin_otra_ventana(ventanas_del_editor);
}

}  // namespace
