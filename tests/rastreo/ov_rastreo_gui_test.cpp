// ov-rastreo as a process on the rig's display: its window on an empty home in the locale's language, and a
// second start that hands over to the running one.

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

std::string leer(const fs::path& p) { return ovtest::leer_bytes(p); }

// The lines of `xwininfo -root -tree` that name the finder's window.
std::vector<std::string> ventanas() {
  return ovtest::ventanas_que([](const std::string& linea) {
    return linea.find("Ondivo TV") != std::string::npos && linea.find("Search\"") != std::string::npos;
  });
}

bool ventana_mapeada() { return ovtest::primera_mapeada(ventanas()); }

class OvRastreo : public ovtest::ProgramaEnPantallaTest {
 protected:
  OvRastreo()
      : ProgramaEnPantallaTest(
            {std::string(OV_BIN_DIR) + "/ov-rastreo", {{"LANG", "C"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}}}) {}
  void SetUp() override {
    ProgramaEnPantallaTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ventanas().empty()) << "a finder is already on the display";
  }
};

TEST_F(OvRastreo, ShowsItsWindowInEnglishOnAnEmptyHomeAndASecondStartHandsOver) {
  lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  const auto lineas = ventanas();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 950x678+"), std::string::npos) << lineas[0];

  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (22 x 22)"));

  segundo_inicio_sin_otra_ventana(ventanas);
}

}  // namespace
