// ov-mirador as a process on the rig's display: its window, its icon, a second start, a refused option, and bad
// files in its data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovpautaje/arbol_archivos.hpp"
#include "support/programa_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovtest::poll_until;

// The title is matched with its quotes, as xwininfo prints it, so the whole name has to agree.
constexpr const char* kTitulo = "\"OV Schedule Viewer\"";

std::string leer(const fs::path& p) { return ovtest::leer_bytes(p); }

void escribir(const fs::path& p, std::string_view texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

// The lines of `xwininfo -root -tree` that name the viewer's window.
std::vector<std::string> ventanas_del_visor() { return ovtest::ventanas_en_pantalla(kTitulo); }

class OvMirador : public ovtest::ProgramaEnPantallaTest {
 protected:
  // With LC_ALL and LC_MESSAGES left without a value, LANG decides the locale, and both the title
  // and "Unknown option" are looked for in English.
  OvMirador()
      : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-mirador",
                                {{"LANG", "C.UTF-8"}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"OV_LOG", {}}}}) {}
  void SetUp() override {
    ProgramaEnPantallaTest::SetUp();
    // An ASSERT that fails in the base SetUp does not end this function by itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ventanas_del_visor().empty()) << "a viewer window is already on the display";
  }
};

TEST_F(OvMirador, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  lanzar();
  // The window is listed first at 1×1, before it is mapped at its size.
  ASSERT_TRUE(poll_until(
      [] {
        const auto v = ventanas_del_visor();
        // The empty check comes first, since v[0] does not exist until the window is listed.
        return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
      },
      60s, 20ms))
      << leer(error_);
  const auto lineas = ventanas_del_visor();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 600x678+"), std::string::npos) << lineas[0];

  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (48 x 48)"));

  segundo_inicio_sin_otra_ventana(ventanas_del_visor);

  // Read-only: an empty home stays empty.
  EXPECT_TRUE(ovtest::arbol_archivos(home_).empty());
}

TEST_F(OvMirador, UnknownOptionIsRefusedWithoutAWindow) {
  const GPid pid = lanzar({"--bogus"});
  const auto estado = salida(pid, 60s);
  ASSERT_TRUE(estado.has_value());
  EXPECT_NE(*estado, 0);
  // Read after the process has ended, so the message has had its chance to be written.
  EXPECT_NE(leer(error_).find("Unknown option"), std::string::npos) << leer(error_);
  EXPECT_TRUE(ventanas_del_visor().empty());
}

TEST_F(OvMirador, BadFilesAreNamedInTheLogAndTheDataStaysAsItWas) {
  const fs::path datos = home_ / ".ovtv" / "data";
  const fs::path media = home_ / "media";
  fs::create_directories(media / "carpeta");
  // Opening a named pipe to read waits until someone opens it to write, and nobody does here. A
  // viewer that opened the media, either x.mp3 directly or a.mp3 through its folder, would hang
  // and the waits below would run out.
  ASSERT_EQ(::mkfifo((media / "x.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((media / "carpeta" / "a.mp3").c_str(), 0600), 0);
  escribir(media / "carpeta" / "b.mp3", "");
  // The first line is a good entry and only the second has bytes that are not UTF-8, but the file
  // as a whole is reported as unreadable. The range 20000101 to 29991231 keeps the entries current
  // on whatever day the test runs.
  escribir(datos / "eventos" / "9" / "0.com", "Hora||20000101|29991231\n\xff\xfe\n");
  // This file is plain readable text. Its last line, with 0 for both dates, is no entry, yet it
  // does not make the file unreadable: the count expected below stays at 1.
  escribir(datos / "comerciales" / "9" / "0.com", (media / "x.mp3").string() + "||20000101|29991231\n" +
                                                      (media / "carpeta").string() + "/*||20000101|29991231\n" +
                                                      "Hora||0|0\n");
  // Taken after the test's own files are in place and before the start, so that a difference can
  // only come from the program.
  const auto antes = ovtest::arbol_archivos(home_);

  lanzar();
  const std::string malo = (datos / "eventos" / "9" / "0.com").string();
  ASSERT_TRUE(poll_until(
      [&] {
        // One read serves both searches, so tag and path are looked for in the same state of the
        // log.
        const std::string err = leer(error_);
        return err.find("[ov-mirador] ") != std::string::npos && err.find(malo) != std::string::npos;
      },
      60s, 20ms))
      << leer(error_);
  EXPECT_TRUE(poll_until([] { return !ventanas_del_visor().empty(); }, 60s, 20ms));
  // Not polled: the count has to be in the log by the time the window is listed.
  EXPECT_NE(leer(error_).find("1 file(s) could not be read"), std::string::npos) << leer(error_);
  EXPECT_EQ(ovtest::arbol_archivos(home_), antes);
}

}  // namespace
