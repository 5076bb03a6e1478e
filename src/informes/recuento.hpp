#pragma once
// What the report window lists of a load, counted straight from the logs' text: the window shows it before the
// entries for the exports are made, so a year of logs is on screen in the time it takes to read it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "informes/datos.hpp"
#include "informes/resumen.hpp"

namespace ov {

struct Recuento {
  std::vector<TotalTitulo> titulos;  // `totales_por_titulo` of the entries that pass the title filter
  std::vector<ResumenDia> dias;      // `calcular_resumen_por_dia` of those entries
  std::size_t entradas = 0;          // how many they are
};

// The same figures as making the entries of `logs`, filtering them by `busqueda` (`filtrar_por_titulo`) and
// counting them, without making them. Counts on several threads.
Recuento contar_logs(const LogsElegidos& logs, std::string_view busqueda, const std::vector<std::string>& nacionales,
                     const std::vector<std::string>& interculturales);

}  // namespace ov
