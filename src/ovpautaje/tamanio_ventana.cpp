/*
 * Turns a monitor's size into a window's: on each axis `disponible` works out the room left after
 * the margin, and `elegir` then picks between that room and the preferred size.
 */
#include "ovpautaje/tamanio_ventana.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ov {
namespace {

constexpr std::int64_t kMinimo = 400;

// `lado × fraccion`, truncated and held within the 32-bit signed range, less `margen`; below 401 gives 400.
int disponible(int lado, double fraccion, int margen) {
  const double escalado = static_cast<double>(lado) * fraccion;
  std::int64_t entero = 0;
  if (std::isnan(escalado)) {
    entero = 0;
  } else if (escalado >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    entero = std::numeric_limits<std::int32_t>::max();
  } else if (escalado <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    entero = std::numeric_limits<std::int32_t>::min();
  } else {
    entero = static_cast<std::int64_t>(std::trunc(escalado));
  }
  // Subtracted in 64 bits, so the lowest 32-bit value less a margin does not overflow. A side of
  // 1920 at 0.5 with margin 20 gives 960 - 20 = 940.
  const std::int64_t resto = entero - margen;
  return static_cast<int>(resto < kMinimo + 1 ? kMinimo : resto);
}

int elegir(std::uint32_t preferido, int disponible) {
  // Compared in 64 bits, so a preferred size beyond the int range does not turn negative and pass
  // as small: with 1900 of room, 1100 is taken and 3000000000 gives 1900.
  return preferido > 0 && static_cast<std::int64_t>(preferido) < disponible ? static_cast<int>(preferido) : disponible;
}

}  // namespace

TamanioVentana calcular_tamanio(int ancho_monitor, int alto_monitor, const ParametrosTamanio& p) {
  return {elegir(p.ancho_preferido, disponible(ancho_monitor, p.fraccion_ancho, 20)),
          elegir(p.alto_preferido, disponible(alto_monitor, p.fraccion_alto, 90))};
}

}  // namespace ov
