/*
 * Checks how a window size is worked out from a monitor's size, two fractions and a preferred
 * size. One table feeds each row to calcular_tamanio, which takes plain numbers, so no display is
 * needed. The rows cover the program's own window settings and the edges: the margins, the floor
 * of 400, truncation, overflow and negative geometry.
 */
#include "ovpautaje/tamanio_ventana.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using ov::calcular_tamanio;
using ov::ParametrosTamanio;
using ov::TamanioVentana;

struct Caso {
  const char* nombre;
  int monitor_ancho;
  int monitor_alto;
  ParametrosTamanio parametros;
  TamanioVentana esperado;
};

TEST(TamanioVentana, SizesFromTheMonitorTheFractionsAndThePreferredSize) {
  constexpr int kMax = std::numeric_limits<int>::max();
  // Each side is the monitor's side times its fraction, truncated, less 20 across or 90 down, and
  // at least 400: 1001 by 0.5 gives 500, then 480. A preferred side replaces that only when it is
  // above 0 and smaller, and it is compared after the floor, so a preferred 300 stands although it
  // is under 400.
  const Caso casos[] = {
      {"editor 1920x1080", 1920, 1080, ov::kTamanioEditor, {1132, 990}},
      {"viewer 1920x1080", 1920, 1080, ov::kTamanioVisor, {600, 680}},
      {"grid editor 1920x1080", 1920, 1080, ov::kTamanioParrilla, {1100, 700}},
      {"button panel 1920x1080", 1920, 1080, ov::kTamanioBotonera, {900, 680}},
      {"grid editor 1024x600: preferred size over the room is ignored", 1024, 600, ov::kTamanioParrilla, {1004, 510}},
      {"editor on the rig", 1366, 768, ov::kTamanioEditor, {799, 678}},
      {"viewer on the rig", 1366, 768, ov::kTamanioVisor, {600, 678}},
      {"grid editor on the rig", 1366, 768, ov::kTamanioParrilla, {1100, 678}},
      {"button panel on the rig", 1366, 768, ov::kTamanioBotonera, {900, 678}},
      {"preferred 0 is none", 1366, 768, {1.0, 1.0, 0, 0}, {1346, 678}},
      {"preferred equal to the room is not below it", 1366, 768, {1.0, 1.0, 1346, 678}, {1346, 678}},
      {"preferred one below the room is taken", 1366, 768, {1.0, 1.0, 1345, 677}, {1345, 677}},
      {"floor: 420-20 is 400", 420, 490, {1.0, 1.0, 0, 0}, {400, 400}},
      {"floor: 421-20 is 401", 421, 491, {1.0, 1.0, 0, 0}, {401, 401}},
      {"floor: a tiny monitor", 100, 100, ov::kTamanioVisor, {400, 400}},
      {"floor: a preferred size below the floor still wins", 1920, 1080, {1.0, 1.0, 300, 200}, {300, 200}},
      {"fraction truncates", 1001, 1000, {0.5, 0.5, 0, 0}, {480, 410}},
      {"huge monitor saturates instead of wrapping", kMax, kMax, {2.0, 2.0, 0, 0}, {kMax - 20, kMax - 90}},
      {"negative geometry takes the floor", -5, -5, {1.0, 1.0, 0, 0}, {400, 400}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const TamanioVentana t = calcular_tamanio(c.monitor_ancho, c.monitor_alto, c.parametros);
    EXPECT_EQ(t.ancho, c.esperado.ancho);
    EXPECT_EQ(t.alto, c.esperado.alto);
  }
}

}  // namespace
