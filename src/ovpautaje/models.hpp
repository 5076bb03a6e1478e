#pragma once
// The schedule tools' records: one slot line (`EntradaPautaje`) and the schedule editor's settings (`Estado`),
// with the text form of a slot line that the player reads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// A plain calendar date: no time of day, no zone.
using Fecha = std::chrono::year_month_day;

struct EntradaPautaje {
  std::string ruta;  // file, "<folder>/*", "Hora", or a stream URL optionally followed by TAB and whole seconds
  std::string dias;  // weekday digits '1' (Monday) … '7' (Sunday); may be empty
  Fecha inicio;      // first day on which the entry plays
  Fecha fin;         // last day on which the entry plays (included)
};

struct Estado {
  // Days and dates come from the local clock at the moment of creation.
  Estado();

  std::string dias = "1234567";
  Fecha fecha_inicio;
  Fecha fecha_fin;
  std::uint8_t tipo = 0;    // 0 comerciales, 1 eventos, 2 eventos-espera
  std::uint8_t hora = 0;    // 0…23
  std::uint8_t minuto = 0;  // 0…55, steps of 5
};

// Today on the local clock (`ov::civil_now`).
Fecha fecha_hoy();

// "%Y%m%d".
std::string formato_fecha(const Fecha& fecha);
// Exactly eight ASCII digits forming a real date; anything else is nothing.
std::optional<Fecha> parsear_fecha(std::string_view texto);

// The slot line of an entry, with its final "\n". Writes the fields as they stand; check them with
// `validar_entrada` before the line goes into a file.
std::string serializar(const EntradaPautaje& entrada);

// Reads one slot line (surrounding white space ignored); nothing when the line is not an entry with two dates.
std::optional<EntradaPautaje> parsear(std::string_view linea);

// The name shown in lists: the file name without extension, or "📁 <folder> (aleatoria)" for a folder entry.
std::string nombre_display(const EntradaPautaje& entrada);

// Refuses an entry whose slot line would not read back as the same entry: text that is not UTF-8, a line break
// or '|' in any field,
// a TAB anywhere but once before a stream's whole seconds, a TAB in the days, or a date that does not fit
// "%Y%m%d".
Status validar_entrada(const EntradaPautaje& entrada);

}  // namespace ov
