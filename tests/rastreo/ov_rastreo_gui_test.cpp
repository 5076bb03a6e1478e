// ov-rastreo as a process on the rig's display: its window on an empty home in the locale's language, a second
// start that hands over to the running one, and a pre-listen asked for while its first GStreamer start is held.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/updatedb.hpp"
#include "support/audio_fixtures.hpp"
#include "support/gst_retenido.hpp"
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

// The held start comes first, so the program's environment can name it.
struct ConArranqueRetenido {
  ovtest::ArranqueGstRetenido gst_;
};

// The first start on a fresh home, where GStreamer scans every plugin before it can play.
class OvRastreoPrimerArranque : protected ConArranqueRetenido, public ovtest::ProgramaEnPantallaTest {
 protected:
  OvRastreoPrimerArranque() : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-rastreo", entorno()}) {}
  std::vector<std::pair<std::string, std::optional<std::string>>> entorno() const {
    auto e = gst_.entorno();
    e.emplace_back("LANG", "C");
    e.emplace_back("LC_ALL", std::nullopt);
    e.emplace_back("LC_MESSAGES", std::nullopt);
    e.emplace_back("OV_LOG", "info");  // a pre-listen that waits says so
    return e;
  }
};

// Whether PulseAudio plays a stream of process `pid`.
bool suena_desde(GPid pid) {
  auto r = ov::run_capture({"pactl", "list", "sink-inputs"});
  return r.ok() && r->out.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
}

bool xdotool(std::vector<std::string> argumentos) {
  argumentos.insert(argumentos.begin(), "xdotool");
  auto r = ov::run_capture(argumentos);
  return r.ok() && r->exit_code == 0;
}

TEST_F(OvRastreoPrimerArranque, MapsWhileGStreamerStartsAndAPreListenAskedMeanwhilePlaysOnceItIsReady) {
  const fs::path datos = home_ / ".ovtv" / "data";
  fs::create_directories(datos / "tmp");
  std::ofstream(datos / "tmp" / "ovtv.config", std::ios::binary) << "ov_main\nov_cue\n";
  fs::create_directories(home_ / "Música");
  ASSERT_TRUE(ovtest::make_tone(home_ / "Música" / "tono.wav", 440, 30));
  ASSERT_TRUE(ov::actualizar_indice(datos / "locatedb", home_).ok());

  const GPid pid = lanzar();
  // The scan is held until the test lets go: the finder must map and search meanwhile.
  ASSERT_TRUE(gst_.retenido(60s)) << leer(error_);
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  const std::string id = ovtest::id_de_ventana(ventanas()[0]);
  // Without a window manager the keyboard follows the pointer; the search entry holds the focus.
  ASSERT_TRUE(xdotool({"mousemove", "--window", id, "475", "300"}));
  ASSERT_TRUE(xdotool({"type", "tono"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  // The one result's row lies at y 106 of the window; its context menu opens below the pointer with the
  // pre-listen first. Until the search has answered there is no row to click, so the gesture is made again.
  ASSERT_TRUE(poll_until(
      [&] {
        xdotool({"mousemove", "--window", id, "200", "104", "click", "3"});
        xdotool({"mousemove", "--window", id, "200", "129", "click", "1"});
        return leer(error_).find("espera a que GStreamer") != std::string::npos;
      },
      60s, 300ms))
      << leer(error_);
  EXPECT_FALSE(suena_desde(pid));

  gst_.soltar();
  EXPECT_TRUE(poll_until([&] { return suena_desde(pid); }, 60s, 50ms)) << leer(error_);
  EXPECT_EQ(leer(error_).find("no se pudo iniciar"), std::string::npos) << leer(error_);
}

}  // namespace
