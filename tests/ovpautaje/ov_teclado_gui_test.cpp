// ov-teclado as a process on the rig's display: its window on an empty home, its icon, a second start, a refused
// option, and a damaged button file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/programa_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovtest::poll_until;

constexpr const char* kTitulo = "\"OV_Teclado\"";

std::string leer(const fs::path& p) { return ovtest::leer_bytes(p); }

// The lines of `xwininfo -root -tree` that name the panel's window.
std::vector<std::string> ventanas() { return ovtest::ventanas_en_pantalla(kTitulo); }

bool ventana_mapeada() { return ovtest::primera_mapeada(ventanas()); }

class OvTeclado : public ovtest::ProgramaEnPantallaTest {
 protected:
  OvTeclado()
      : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-teclado",
                                {{"LANG", "C.UTF-8"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"OV_LOG", {}}}}) {}
  void SetUp() override {
    ProgramaEnPantallaTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ventanas().empty()) << "a button panel is already on the display";
  }

  fs::path config() const { return home_ / ".ovtv" / "data" / "botonera" / "config.json"; }
};

TEST_F(OvTeclado, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  const auto lineas = ventanas();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 900x678+"), std::string::npos) << lineas[0];

  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (48 x 48)"));

  // The folder is made at start; the file only on a change.
  EXPECT_TRUE(fs::is_directory(config().parent_path()));
  EXPECT_FALSE(fs::exists(config()));

  segundo_inicio_sin_otra_ventana(ventanas);
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(OvTeclado, UnknownOptionIsRefusedWithoutAWindow) {
  const auto estado = salida(lanzar({"--bogus"}), 60s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_NE(leer(error_).find("Unknown option"), std::string::npos) << leer(error_);
  EXPECT_TRUE(ventanas().empty());
}

TEST_F(OvTeclado, DamagedFileIsReportedAndLeftAsItWas) {
  const std::string danado = "{\"tabs\": [{\"nombre\": \"T\", \"botones\": [{\"ruta\": \"/m/a}b.mp3\"} null]}]}";
  fs::create_directories(config().parent_path());
  std::ofstream(config(), std::ios::binary) << danado;
  lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  EXPECT_TRUE(poll_until([&] { return leer(error_).find("[ov-teclado] ") != std::string::npos; }, 60s, 20ms))
      << leer(error_);
  EXPECT_NE(leer(error_).find("is damaged"), std::string::npos) << leer(error_);
  EXPECT_NE(leer(error_).find(config().string()), std::string::npos) << leer(error_);
  EXPECT_EQ(leer(config()), danado);
  EXPECT_FALSE(fs::exists(config().string() + ".bak"));
}

}  // namespace
