// ov-teclado as a process on the rig's display: its window on an empty home, also while its first GStreamer start
// is held, its icon, a second start, a refused option, and a damaged button file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "support/audio_fixtures.hpp"
#include "support/gst_retenido.hpp"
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

// The held start comes first, so the program's environment can name it.
struct ConArranqueRetenido {
  ovtest::ArranqueGstRetenido gst_;
};

// The first start on a fresh home, where GStreamer scans every plugin before it can play.
class OvTecladoPrimerArranque : protected ConArranqueRetenido, public ovtest::ProgramaEnPantallaTest {
 protected:
  OvTecladoPrimerArranque() : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-teclado", entorno()}) {}
  std::vector<std::pair<std::string, std::optional<std::string>>> entorno() const {
    auto e = gst_.entorno();
    e.emplace_back("LANG", "C.UTF-8");
    e.emplace_back("LC_ALL", std::nullopt);
    e.emplace_back("OV_LOG", "info");  // a sound that waits says so
    return e;
  }
  fs::path config() const { return home_ / ".ovtv" / "data" / "botonera" / "config.json"; }
};

// Whether PulseAudio plays a stream of process `pid`.
bool suena_desde(GPid pid) {
  auto r = ov::run_capture({"pactl", "list", "sink-inputs"});
  return r.ok() && r->out.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
}

TEST_F(OvTecladoPrimerArranque, MapsWhileGStreamerStartsAndAButtonPressedMeanwhilePlaysOnceItIsReady) {
  // Every button of the first tab plays the same long tone, so a click anywhere on the grid presses one.
  const fs::path tono = raiz_ / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(tono, 440, 30));
  std::string botones;
  for (int i = 0; i < 40; ++i)
    botones += std::string(i ? ", " : "") + "{\"ruta\": \"" + tono.string() + "\", \"nombre\": \"T\"}";
  fs::create_directories(config().parent_path());
  std::ofstream(config(), std::ios::binary) << "{\"tabs\": [{\"nombre\": \"FX1\", \"botones\": [" << botones << "]}]}";

  const GPid pid = lanzar();
  // The scan is held until the test lets go: the panel must map meanwhile.
  ASSERT_TRUE(gst_.retenido(60s)) << leer(error_);
  ASSERT_TRUE(poll_until(ventana_mapeada, 60s, 20ms)) << leer(error_);
  // No `--sync`: a pointer already on that spot never reports the move it waits for.
  const std::string id = ovtest::id_de_ventana(ventanas()[0]);
  auto clic = ov::run_capture({"xdotool", "mousemove", "--window", id, "450", "340", "click", "1"});
  ASSERT_TRUE(clic.ok() && clic->exit_code == 0);
  ASSERT_TRUE(poll_until([&] { return leer(error_).find("waits for GStreamer") != std::string::npos; }, 60s, 20ms))
      << leer(error_);
  EXPECT_FALSE(suena_desde(pid));

  gst_.soltar();
  EXPECT_TRUE(poll_until([&] { return suena_desde(pid); }, 60s, 50ms)) << leer(error_);
  EXPECT_EQ(leer(error_).find("GStreamer init falló"), std::string::npos) << leer(error_);
}

}  // namespace
