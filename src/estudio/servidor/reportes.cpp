/*
 * Builds plain-text reports, as lists of lines, from files under the data folder. generar_reporte
 * picks one builder by the requested type, and each builder reads its files afresh through the
 * readers of archivos.hpp or, for the log, read_text_file; no state is kept between calls.
 * Failures never leave as errors: a bad date, a missing log or an unknown type becomes one line of
 * text, an unreadable schedule or grid slot is skipped, and an unreadable queue gives an empty
 * list. Dates pass through fecha_real before they choose a weekday or name a file.
 */
#include "estudio/servidor/reportes.hpp"

#include <glib.h>

#include <array>
#include <charconv>
#include <optional>

#include "common/civil_clock.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "estudio/servidor/archivos.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;

// Monday first, indexed by `weekday - 1`, so the civil weekday has to run from 1 (Monday) to 7
// (Sunday).
constexpr std::array<std::string_view, 7> kDias = {"Lunes",   "Martes", "Miércoles", "Jueves",
                                                   "Viernes", "Sábado", "Domingo"};

// A refused date is echoed back; a client could send a megabyte of it.
constexpr std::size_t kMaxFechaEco = 64;

std::string dos_cifras(unsigned n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

// Has no overflow check: fecha_real passes slices of two or four digits, so the largest value is
// 9999. A sign or a blank gives nullopt.
std::optional<int> numero(std::string_view cifras) {
  int n = 0;
  for (char c : cifras) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A real calendar date written as eight digits, or (with `con_guiones`) as YYYY-mm-dd too.
std::optional<ov::CivilTime> fecha_real(std::string_view f, bool con_guiones) {
  std::string_view y, m, d;
  if (f.size() == 8) {
    y = f.substr(0, 4), m = f.substr(4, 2), d = f.substr(6, 2);
  } else if (con_guiones && f.size() == 10 && f[4] == '-' && f[7] == '-') {
    y = f.substr(0, 4), m = f.substr(5, 2), d = f.substr(8, 2);
  } else {
    return std::nullopt;
  }
  const auto ny = numero(y), nm = numero(m), nd = numero(d);
  if (!ny || !nm || !nd) return std::nullopt;
  // The slices bound day and month to 99 and year to 9999, so the narrowing casts lose nothing.
  // GLib then refuses impossible dates: 20230229 fails, 20240229 passes.
  if (!g_date_valid_dmy(static_cast<GDateDay>(*nd), static_cast<GDateMonth>(*nm), static_cast<GDateYear>(*ny))) {
    return std::nullopt;
  }
  return ov::make_civil(*ny, *nm, *nd);
}

// Cut at a character boundary, so the echo stays valid UTF-8.
std::string recortar(std::string_view texto, std::size_t max) {
  if (texto.size() <= max) return std::string(texto);
  // The text is longer than `max` here, so `texto[fin]` is in range. Stepping back over
  // continuation bytes (10xxxxxx) drops a split character whole: with a two-byte character at 63
  // and 64, the cut moves from 64 to 63.
  std::size_t fin = max;
  while (fin > 0 && (static_cast<unsigned char>(texto[fin]) & 0xC0U) == 0x80U) --fin;
  return std::string(texto.substr(0, fin));
}

std::vector<std::string> reporte_playlist(const fs::path& datos) {
  std::vector<std::string> lineas;
  auto tracks = leer_playlist(datos);
  if (!tracks) return lineas;
  lineas.reserve(tracks->size());
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    std::string n = std::to_string(i + 1);
    // Pads to three columns so the dots line up: 7 becomes "  7", while 1000 stays as it is.
    if (n.size() < 3) n.insert(0, 3 - n.size(), ' ');
    lineas.push_back(n + ". " + (*tracks)[i].titulo + " [" + (*tracks)[i].duracion + "]");
  }
  return lineas;
}

std::string item_de_parrilla(std::string_view item) {
  if (item.size() > 1 && item.ends_with("/*")) {
    while (item.ends_with("/*")) item.remove_suffix(2);
    return "  [carpeta] " + std::string(item);
  }
  const auto barra = item.rfind('/');
  return "  " + std::string(barra == std::string_view::npos ? item : item.substr(barra + 1));
}

std::vector<std::string> reporte_parrilla(const fs::path& datos, std::string_view fecha) {
  const auto dia = fecha_real(fecha, false);
  if (!dia) return {"Fecha inválida: " + std::string(fecha)};
  const std::string_view nombre = kDias[static_cast<std::size_t>(dia->weekday - 1)];
  std::vector<std::string> lineas{"Parrilla — " + std::string(nombre) + " (" + std::string(fecha) + ")"};
  for (unsigned hora = 0; hora < 24; ++hora) {
    auto items = leer_parrilla(datos, static_cast<unsigned>(dia->weekday), hora);
    if (!items || items->empty()) continue;
    lineas.push_back("── " + dos_cifras(hora) + ":00–" + dos_cifras(hora + 1) + ":00 (" +
                     std::to_string(items->size()) + " items)");
    for (const auto& item : *items) lineas.push_back(item_de_parrilla(item));
  }
  // Only the heading is present, so no hour had items.
  if (lineas.size() == 1) lineas.push_back("Sin parrilla programada para el " + std::string(nombre) + ".");
  return lineas;
}

// Only a real date names a file, so the client's text can never lead outside `logs/`.
std::vector<std::string> reporte_emitidos(const fs::path& datos, std::string_view fecha) {
  if (!fecha_real(fecha, true)) return {"Fecha inválida: " + recortar(fecha, kMaxFechaEco)};
  auto texto = ov::read_text_file(datos / "logs" / (std::string(fecha) + ".log"));
  // The date is used as typed: 20240305 and 2024-03-05 name different log files.
  if (!texto) return {"No hay log para la fecha " + std::string(fecha) + "."};
  std::vector<std::string> lineas;
  for (const auto linea : ov::line_text::split_lines(*texto)) lineas.emplace_back(linea);
  return lineas;
}

}  // namespace

std::vector<std::string> listar_pautaje_activo(const fs::path& datos, std::string_view tipo) {
  std::vector<std::string> lineas;
  for (unsigned hora = 0; hora < 24; ++hora) {
    for (unsigned minuto = 0; minuto < 60; minuto += 5) {
      auto entradas = leer_pautaje(datos, tipo, hora, minuto);
      if (!entradas || entradas->empty()) continue;
      lineas.push_back("── " + dos_cifras(hora) + ":" + dos_cifras(minuto) + " (" + std::to_string(entradas->size()) +
                       " entradas)");
      for (const auto& e : *entradas) {
        lineas.push_back("   " + e.ruta + " | " + e.dias + " | " + e.inicio + " - " + e.fin);
      }
    }
  }
  if (lineas.empty()) lineas.push_back("No hay pautaje de " + std::string(tipo) + " programado.");
  return lineas;
}

std::vector<std::string> generar_reporte(const fs::path& datos, std::string_view tipo_r, std::string_view fecha) {
  if (tipo_r == "eventos" || tipo_r == "comerciales") return listar_pautaje_activo(datos, tipo_r);
  if (tipo_r == "playlist") return reporte_playlist(datos);
  if (tipo_r == "parrilla") return reporte_parrilla(datos, fecha);
  if (tipo_r == "emitidos") return reporte_emitidos(datos, fecha);
  return {"Tipo de reporte desconocido: " + std::string(tipo_r)};
}

}  // namespace servidor
