// ov-captura as a process on the rig's display (also while its first GStreamer start is held), and the recorder on
// a system whose GStreamer lacks the MP3 encoder (a child process with its own plugin folder and registry).

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "common/process.hpp"
#include "ovpautaje/gui_app.hpp"
#include "support/gst_retenido.hpp"
#include "support/programa_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovtest::poll_until;

std::vector<std::string> ventanas_del_grabador() { return ovtest::ventanas_en_pantalla("\"Ondivo Record\""); }

class OvCaptura : public ovtest::ProgramaEnPantallaTest {
 protected:
  OvCaptura() : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-captura", {}, /*error_a_archivo=*/false}) {}
};

TEST_F(OvCaptura, ShowsItsWindowOnAnEmptyHomeAndASecondStartRaisesIt) {
  ASSERT_TRUE(ventanas_del_grabador().empty()) << "a recorder window is already on the display";
  lanzar();
  ASSERT_TRUE(poll_until(
      [] {
        const auto v = ventanas_del_grabador();
        return !v.empty() && v[0].find(" 1x1+") == std::string::npos;
      },
      60s, 20ms));  // a cold start of GTK on a machine busy with other tests
  const auto lineas = ventanas_del_grabador();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_NE(lineas[0].find(" 720x250+"), std::string::npos) << lineas[0];
  EXPECT_TRUE(ovtest::tiene_icono(lineas[0], "Icon (97 x 97)"));

  segundo_inicio_sin_otra_ventana(ventanas_del_grabador);
  // Starting is not recording: nothing is written until the operator presses record.
  EXPECT_FALSE(fs::exists(home_ / "OV-grabaciones"));
}

// The first start on a fresh home, where GStreamer scans every plugin before it is usable.
// The held start comes first, so the program's environment can name it.
struct ConArranqueRetenido {
  ovtest::ArranqueGstRetenido gst_;
};
class OvCapturaPrimerArranque : protected ConArranqueRetenido, public ovtest::ProgramaEnPantallaTest {
 protected:
  OvCapturaPrimerArranque() : ProgramaEnPantallaTest({std::string(OV_BIN_DIR) + "/ov-captura", entorno()}) {}
  std::vector<std::pair<std::string, std::optional<std::string>>> entorno() const {
    auto e = gst_.entorno();
    e.emplace_back("OV_LOG", "info");  // the take that waits says so
    return e;
  }
};

TEST_F(OvCapturaPrimerArranque, MapsWhileGStreamerStartsAndRecordsOnceItIsReady) {
  ASSERT_TRUE(ventanas_del_grabador().empty()) << "a recorder window is already on the display";
  lanzar();
  // The scan is held until the test lets go: the window must map meanwhile.
  ASSERT_TRUE(gst_.retenido(60s)) << ovtest::leer_bytes(error_);
  ASSERT_TRUE(poll_until([] { return ovtest::primera_mapeada(ventanas_del_grabador()); }, 60s, 20ms))
      << ovtest::leer_bytes(error_);
  // The record button, pressed before GStreamer is ready (its centre lies at (681, 171) of the 720 × 250 window).
  // The source list fills from pactl meanwhile: a click that comes first is refused with "Sin fuente seleccionada"
  // and made again. No `--sync`: a pointer already on that spot (a window mapped where the last one was) never
  // reports the move it waits for.
  const std::string id = ovtest::id_de_ventana(ventanas_del_grabador()[0]);
  std::size_t rechazos = 0;
  bool primero = true;
  ASSERT_TRUE(poll_until(
      [&] {
        const std::string salida = ovtest::leer_bytes(error_);
        if (salida.find("[ov-captura] Preparando el audio") != std::string::npos) return true;
        std::size_t n = 0;
        for (auto p = salida.find("Sin fuente seleccionada"); p != std::string::npos;
             p = salida.find("Sin fuente seleccionada", p + 1)) {
          ++n;
        }
        if (primero || n > rechazos) {
          primero = false;
          rechazos = n;
          auto clic = ov::run_capture({"xdotool", "mousemove", "--window", id, "681", "171", "click", "1"});
          EXPECT_TRUE(clic.ok() && clic->exit_code == 0);
        }
        return false;
      },
      60s, 50ms))
      << ovtest::leer_bytes(error_);
  gst_.soltar();
  // The take starts once GStreamer is ready: an MP3 that grows.
  const fs::path carpeta = home_ / "OV-grabaciones";
  EXPECT_TRUE(poll_until(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(carpeta, ec)) {
          if (e.path().extension() == ".mp3" && fs::file_size(e.path(), ec) > 4096) return true;
        }
        return false;
      },
      60s, 50ms))
      << ovtest::leer_bytes(error_);
  EXPECT_EQ(ovtest::leer_bytes(error_).find("GStreamer init falló"), std::string::npos);
}

// Runs only as the child of the next test.
TEST(RecorderWithoutLame, Child) {
  if (std::getenv("OV_CAPTURA_HIJO") == nullptr) GTEST_SKIP() << "runs as a child of WithoutTheEncoder";
  ASSERT_EQ(gst_element_factory_find("lamemp3enc"), nullptr);
  auto ventana = std::make_unique<ov::captura::VentanaCaptura>(ovtest::aplicacion_de_prueba());
  ASSERT_TRUE(ovtest::run_until([&] { return !ventana->fuentes_cargando(); }));
  ASSERT_TRUE(ventana->selector().set_active_id("ov_cue.monitor"));
  g_signal_emit_by_name(ventana->boton_grabar().gobj(), "clicked");
  ovtest::run_for(300ms);
  EXPECT_FALSE(ventana->grabando());
  EXPECT_FALSE(ventana->ocupada());
}

TEST_F(OvCaptura, WithoutTheEncoderNothingIsRecorded) {
  const fs::path plugins = raiz_ / "plugins";
  fs::create_directories(plugins);
  bool habia_lame = false;
  for (const auto& e : fs::directory_iterator("/usr/lib/x86_64-linux-gnu/gstreamer-1.0")) {
    if (e.path().filename() == "libgstlame.so") {
      habia_lame = true;
      continue;
    }
    fs::create_symlink(e.path(), plugins / e.path().filename());
  }
  ASSERT_TRUE(habia_lame);
  ov::RunOptions opciones;
  opciones.timeout = 60s;
  opciones.env = {
      {"OV_CAPTURA_HIJO", "1"},    {"HOME", home_.string()}, {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string()},
      {"GST_PLUGIN_PATH_1_0", ""}, {"GST_PLUGIN_PATH", ""},  {"GST_REGISTRY_1_0", (raiz_ / "registry.bin").string()}};
  auto r = ov::run_capture({"sh", "-c", "exec \"$0\" --gtest_filter=RecorderWithoutLame.Child 2>&1",
                            fs::read_symlink("/proc/self/exe").string()},
                           opciones);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out;
  EXPECT_NE(r->out.find("[ov-captura] Error creando pipeline: lamemp3enc: "), std::string::npos) << r->out;
  EXPECT_FALSE(fs::exists(home_ / "OV-grabaciones") && !fs::is_empty(home_ / "OV-grabaciones"));
}

}  // namespace
