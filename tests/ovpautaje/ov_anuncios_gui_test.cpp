// ov-anuncios as a process on the rig's display: the folders it makes, its window and icon, a second start, a
// refused option, and a slot file it cannot read.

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

// The quotes are part of the search, as xwininfo prints titles between them. The closing one keeps
// "OV Schedule Viewer", the title of ov-mirador, from matching.
constexpr const char* kTitulo = "\"OV Schedule\"";

std::string leer(const fs::path& p) { return ovtest::leer_bytes(p); }

std::vector<std::string> ventanas_del_editor() { return ovtest::ventanas_en_pantalla(kTitulo); }

bool ventana_mapeada() { return ovtest::primera_mapeada(ventanas_del_editor()); }

class OvAnuncios : public ovtest::ProgramaEnPantallaTest {
 protected:
  // LC_ALL and LC_MESSAGES get no value, so that LANG alone sets the locale and the title is the
  // English one searched for.
  OvAnuncios()
      : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-anuncios",
                                {{"LANG", "C.UTF-8"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"OV_LOG", {}}}}) {}
  void SetUp() override {
    ProgramaEnPantallaTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here.
    if (HasFatalFailure()) return;
    // A window already there would satisfy the wait for this program's own window before it had
    // opened one.
    ASSERT_TRUE(ventanas_del_editor().empty()) << "an editor window is already on the display";
  }
};

TEST_F(OvAnuncios, StartsOnAnEmptyHomeWithItsFoldersWindowAndIconAndASecondStartRaisesIt) {
  lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  const auto lineas = ventanas_del_editor();
  ASSERT_EQ(lineas.size(), 1u);
  // The leading space and the plus sign frame the whole size, so that 1799x678 would not match.
  EXPECT_NE(lineas[0].find(" 799x678+"), std::string::npos) << lineas[0];
  const fs::path datos = home_ / ".ovtv" / "data";
  for (const char* tipo : {"comerciales", "eventos", "eventos-espera"}) {
    for (int h = 0; h < 24; ++h) EXPECT_TRUE(fs::is_directory(datos / tipo / std::to_string(h))) << tipo << h;
  }

  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (48 x 48)"));

  segundo_inicio_sin_otra_ventana(ventanas_del_editor);
}

TEST_F(OvAnuncios, UnknownOptionIsRefusedWithoutAWindow) {
  const GPid pid = lanzar({"--bogus"});
  const auto estado = salida(pid, 60s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  EXPECT_TRUE(ventanas_del_editor().empty());
}

TEST_F(OvAnuncios, UnreadableSlotIsLoggedAndLeftByteIdentical) {
  const fs::path slot = home_ / ".ovtv" / "data" / "comerciales" / "0" / "0.com";
  fs::create_directories(slot.parent_path());
  // The byte \xff cannot occur in UTF-8. The rest is a well-formed entry with four fields and real
  // dates, so the encoding is the only reason to refuse it.
  const std::string malo = "/m/\xff.mp3|1234567|20250101|20991231\n";
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // program starts.
  std::ofstream(slot, std::ios::binary) << malo;

  const GPid pid = lanzar();
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  EXPECT_TRUE(poll_until(
      [&] {
        // The message may come after the window is mapped, hence the polling. Both the program's
        // tag and the slot's path must appear.
        const std::string err = leer(error_);
        return err.find("[ov-anuncios] ") != std::string::npos && err.find(slot.string()) != std::string::npos;
      },
      60s, 20ms))
      << leer(error_);
  ::kill(pid, SIGTERM);
  // Waiting for the exit lets the comparison below also catch a write made while closing.
  EXPECT_TRUE(salida(pid, 60s).has_value());
  EXPECT_EQ(leer(slot), malo);
}

}  // namespace
