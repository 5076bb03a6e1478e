// ov-rejilla as a process on the rig's display: the grid folders it makes, its window, size and icon, a second
// start, a refused option, and a grid file it cannot read.

#include <gtest/gtest.h>
#include <signal.h>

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

// The quotes around the title are searched for as well, since xwininfo prints them.
constexpr const char* kTitulo = "\"Specific Schedule - Ondivo\"";

std::string leer(const fs::path& p) { return ovtest::leer_bytes(p); }

std::vector<std::string> ventanas_del_editor() { return ovtest::ventanas_en_pantalla(kTitulo); }

bool ventana_mapeada() { return ovtest::primera_mapeada(ventanas_del_editor()); }

class OvRejilla : public ovtest::ProgramaEnPantallaTest {
 protected:
  // LANG is the only locale variable with a value, so a developer's own LC_ALL cannot change the
  // language of the title that the tests look for.
  OvRejilla()
      : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-rejilla",
                                {{"LANG", "C.UTF-8"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"OV_LOG", {}}}}) {}
  void SetUp() override {
    ProgramaEnPantallaTest::SetUp();
    // Without this, a rig that failed to come up would still be asked for its windows, as a fatal
    // failure ends only the function it happens in.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ventanas_del_editor().empty()) << "a grid editor window is already on the display";
  }
};

TEST_F(OvRejilla, StartsOnAnEmptyHomeWithItsFoldersWindowAndIconAndASecondStartRaisesIt) {
  lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  const auto lineas = ventanas_del_editor();
  // Guards lineas[0] below, and shows that the program opened one window with this title and not
  // two.
  ASSERT_EQ(lineas.size(), 1u);
  // The rig's 1366×768 screen leaves 1346×678: the preferred width fits, the height does not.
  EXPECT_NE(lineas[0].find(" 1100x678+"), std::string::npos) << lineas[0];
  // The folders are numbered from 1 to 7, not from 0.
  for (int d = 1; d <= 7; ++d) {
    EXPECT_TRUE(fs::is_directory(home_ / ".ovtv" / "data" / "parrilla" / std::to_string(d))) << d;
  }

  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (48 x 48)"));

  segundo_inicio_sin_otra_ventana(ventanas_del_editor);
}

TEST_F(OvRejilla, UnknownOptionIsRefusedWithoutAWindow) {
  const GPid pid = lanzar({"--bogus"});
  const auto estado = salida(pid, 60s);
  // Checked before the status is read, because an empty optional has none.
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_TRUE(ventanas_del_editor().empty());
}

TEST_F(OvRejilla, UnreadableGridFileIsLoggedAndLeftByteIdentical) {
  const fs::path mus = home_ / ".ovtv" / "data" / "parrilla" / "1" / "0-1.mus";
  // Made by the test because the file must be there before the first start, which is when the
  // program would create the folder itself.
  fs::create_directories(mus.parent_path());
  // The path is the only content and \xff is never valid in UTF-8, so there is no good line to
  // fall back on.
  const std::string malo = "/m/\xff.mp3\n";
  std::ofstream(mus, std::ios::binary) << malo;

  const GPid pid = lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  EXPECT_TRUE(poll_until(
      [&] {
        // Read anew on each poll, since the message can be written after the window shows.
        const std::string err = leer(error_);
        return err.find("[ov-rejilla] ") != std::string::npos && err.find(mus.string()) != std::string::npos;
      },
      60s, 20ms))
      << leer(error_);
  ::kill(pid, SIGTERM);
  // The file is compared only after the process is gone, so a save made on closing would show as a
  // difference.
  EXPECT_TRUE(salida(pid, 60s).has_value());
  EXPECT_EQ(leer(mus), malo);
}

}  // namespace
