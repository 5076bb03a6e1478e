/*
 * GoogleTest finds each PrintTo through the namespace of the record it prints, so the overloads
 * must stay in ov; without them a failed comparison would show the record's raw bytes. They are
 * inline so that several test sources can include this header.
 */
#pragma once
// Shared by the report tests: readable failure output for the report records.

#include <ostream>

#include "informes/datos.hpp"
#include "informes/resumen.hpp"

namespace ov {

inline void PrintTo(const Entrada& e, std::ostream* os) {
  *os << "{" << e.fecha << " | " << e.hora << " | " << e.nombre << " | " << e.ruta << " | " << e.segundos << "}";
}

inline void PrintTo(const GrupoTitulo& g, std::ostream* os) {
  *os << "{first " << g.segundos << "s, total " << g.segundos_total << "s, " << g.emisiones << " airings:";
  for (const auto& [fecha, horas] : g.fechas) {
    *os << " " << fecha << "[";
    for (const auto& h : horas) *os << h << " ";
    *os << "]";
  }
  *os << (g.misma_duracion ? "" : " lengths differ") << "}";
}

inline void PrintTo(const ResumenDia& d, std::ostream* os) {
  *os << "{" << d.fecha << " total " << d.total << " nac " << d.nacional << " int " << d.intercultural << "}";
}

}  // namespace ov
