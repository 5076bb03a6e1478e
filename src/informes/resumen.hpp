#pragma once
// The day summary of a report: seconds aired per day, and how many of them came from the station's
// national and intercultural music folders (lines 10 and 11 of the player's settings file).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "informes/datos.hpp"

namespace ov {

struct ResumenDia {
  std::string fecha;           // exactly the `fecha` text of the entries summed
  uint64_t total = 0;          // seconds of all entries of the day
  uint64_t nacional = 0;       // of those, under a national folder
  uint64_t intercultural = 0;  // of those, under an intercultural folder (a path can count in both)

  bool operator==(const ResumenDia&) const = default;
};

// A folder-list line of the settings file: items separated by ";", each either in double quotes (taken
// verbatim, "" giving an empty item) or bare (trimmed, dropped when empty).
std::vector<std::string> parse_cfg_path_list(std::string_view linea);

// (national folders, intercultural folders): lines 10 and 11 of `tmp/ovtv.config` as the settings reader
// (`read_ondivo_config`) gives them; empty lists for what is missing or unreadable.
std::pair<std::vector<std::string>, std::vector<std::string>> leer_carpetas_clasificacion();

// True when `ruta` is one of the folders or lies below one. A folder must match up to a "/" ("/m/Nac" does
// not take "/m/Nacional/x.mp3"); an empty folder matches nothing.
bool es_de_carpetas(std::string_view ruta, const std::vector<std::string>& carpetas);

// One record per date, in byte-wise order of `fecha`.
std::vector<ResumenDia> calcular_resumen_por_dia(const std::vector<Entrada>& entradas,
                                                 const std::vector<std::string>& nacionales,
                                                 const std::vector<std::string>& interculturales);

// "1m 15s" below an hour, "25h 01m 01s" from an hour on (hours are not folded into days).
std::string texto_duracion(uint64_t segundos);

// `parte` × 100 / `total`, rounded down; 0 when `total` is 0.
uint64_t porcentaje(uint64_t parte, uint64_t total);

}  // namespace ov
