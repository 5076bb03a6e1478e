// The recorder on the common 1366×768 laptop screen with the rig's sources (their long PulseAudio names): it
// fits, and its two picture buttons have a name a screen reader can say.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "captura/ventana_captura.hpp"
#include "ovpautaje/gui_app.hpp"
#include "support/temp_home.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace {

using namespace std::chrono_literals;

class RecorderOnScreen : public ovtest::TempHomeTest {};

TEST_F(RecorderOnScreen, FitsAndNamesItsButtons) {
  auto ventana = std::make_unique<ov::captura::VentanaCaptura>(ovtest::aplicacion_de_prueba());
  ventana->present();
  ASSERT_TRUE(ovtest::run_until([&] { return !ventana->fuentes_cargando(); }));
  ASSERT_TRUE(ovtest::esperar_dibujada(*ventana));
  EXPECT_TRUE(ovtest::cabe_en_pantalla(*ventana));
  EXPECT_TRUE(ovtest::botones_con_nombre(*ventana));
  ventana->close();
  ovtest::run_until([&] { return !ventana->ocupada(); }, 60s);
}

}  // namespace
