#pragma once
// How big the schedule tools' windows open: a share of the monitor they open on, less room for panels and
// window borders, or the tool's own preferred size when that fits.

#include <cstdint>

namespace ov {

struct ParametrosTamanio {
  double fraccion_ancho = 1.0;        // share of the monitor's width
  double fraccion_alto = 1.0;         // share of the monitor's height
  std::uint32_t ancho_preferido = 0;  // 0: none
  std::uint32_t alto_preferido = 0;   // 0: none
};

struct TamanioVentana {
  int ancho = 0;
  int alto = 0;
  bool operator==(const TamanioVentana&) const = default;
};

// The four schedule tools.
inline constexpr ParametrosTamanio kTamanioEditor{0.6, 1.0, 0, 0};
inline constexpr ParametrosTamanio kTamanioVisor{1.0, 1.0, 600, 680};
inline constexpr ParametrosTamanio kTamanioParrilla{1.0, 1.0, 1100, 700};
inline constexpr ParametrosTamanio kTamanioBotonera{1.0, 1.0, 900, 680};

// Available room: the monitor's width times its fraction (truncated) less 20, and its height times its fraction
// less 90, each at least 400. A preferred size is taken when it is above 0 and below the available room.
TamanioVentana calcular_tamanio(int ancho_monitor, int alto_monitor, const ParametrosTamanio& parametros);

}  // namespace ov
