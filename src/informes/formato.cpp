/*
 * Turns a year-first date into day/month/year after checking its shape, its digits and the
 * calendar, in that order.
 */
#include "informes/formato.hpp"

#include <chrono>

namespace ov {

std::string fecha_dia_mes_ano(std::string_view fecha) {
  // Four-digit year and two-digit month and day, as the player writes them and the window holds them.
  if (fecha.size() != 10 || fecha[4] != '-' || fecha[7] != '-') return std::string(fecha);
  // Start and length of year, month and day in the text, skipping the dashes at 4 and 7.
  unsigned partes[3] = {0, 0, 0};
  const size_t inicios[3] = {0, 5, 8};
  const size_t largos[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = inicios[p]; i < inicios[p] + largos[p]; ++i) {
      if (fecha[i] < '0' || fecha[i] > '9') return std::string(fecha);
      partes[p] = partes[p] * 10 + static_cast<unsigned>(fecha[i] - '0');
    }
  }
  const std::chrono::year_month_day dia{std::chrono::year{static_cast<int>(partes[0])}, std::chrono::month{partes[1]},
                                        std::chrono::day{partes[2]}};
  // Digits alone are not enough: "2023-02-29" gets this far and is returned as it came.
  if (!dia.ok()) return std::string(fecha);
  std::string salida;
  salida.reserve(10);
  // Copies slices of the input, not the parsed numbers, so leading zeros stay.
  salida.append(fecha.substr(8, 2)).append("/").append(fecha.substr(5, 2)).append("/").append(fecha.substr(0, 4));
  return salida;
}

}  // namespace ov
