/*
 * Adds up the seconds aired per day and how many of them fall under two sets of folders, and turns
 * such figures into duration texts and percentages. The folder lists come from the player's
 * settings. An entry's path is tested against each list separately, so its seconds can go to both
 * shares or to neither. Nothing is kept between calls.
 */
#include "informes/resumen.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "common/text.hpp"
#include "ovpautaje/settings.hpp"

namespace ov {
namespace {

bool bajo_carpeta(std::string_view ruta, std::string_view carpeta) {
  // The empty test must come first because `back()` below needs a character.
  if (carpeta.empty() || !ruta.starts_with(carpeta)) return false;
  // The match must end at a component boundary; a folder written with its trailing "/" already does.
  return ruta.size() == carpeta.size() || carpeta.back() == '/' || ruta[carpeta.size()] == '/';
}

}  // namespace

std::vector<std::string> parse_cfg_path_list(std::string_view linea) { return parse_quoted_semicolon_list(linea); }

std::pair<std::vector<std::string>, std::vector<std::string>> leer_carpetas_clasificacion() {
  OndivoConfig config = read_ondivo_config();
  return {std::move(config.nacionales), std::move(config.intercultural)};
}

bool es_de_carpetas(std::string_view ruta, const std::vector<std::string>& carpetas) {
  // Stops at the first match, so nested or repeated folders count an entry's seconds once.
  for (const std::string& carpeta : carpetas) {
    if (bajo_carpeta(ruta, carpeta)) return true;
  }
  return false;
}

std::vector<ResumenDia> calcular_resumen_por_dia(const std::vector<Entrada>& entradas,
                                                 const std::vector<std::string>& nacionales,
                                                 const std::vector<std::string>& interculturales) {
  // The keys are views of the entries' own `fecha`, so moving the records out at the end leaves
  // them intact.
  std::map<std::string_view, ResumenDia> dias;
  // Logs are read day after day: the entry's day is nearly always the one before.
  ResumenDia* ultimo = nullptr;
  for (const Entrada& entrada : entradas) {
    if (ultimo == nullptr || ultimo->fecha != entrada.fecha) {
      auto [pos, nuevo] = dias.try_emplace(entrada.fecha);
      // Map nodes stay where they are, so this pointer survives later insertions.
      ultimo = &pos->second;
      if (nuevo) ultimo->fecha = entrada.fecha;
    }
    ResumenDia& dia = *ultimo;
    dia.total += entrada.segundos;
    if (es_de_carpetas(entrada.ruta, nacionales)) dia.nacional += entrada.segundos;
    if (es_de_carpetas(entrada.ruta, interculturales)) dia.intercultural += entrada.segundos;
  }
  std::vector<ResumenDia> resultado;
  resultado.reserve(dias.size());
  for (auto& [fecha, dia] : dias) resultado.push_back(std::move(dia));
  return resultado;
}

std::string texto_duracion(uint64_t segundos) {
  const uint64_t h = segundos / 3600;
  // For 90061 seconds h is 25 and the remainder 61, which gives m = 1 and s = 1.
  const uint64_t m = segundos % 3600 / 60;
  const uint64_t s = segundos % 60;
  auto dos_cifras = [](uint64_t v) { return fmt::format("{:02}", v); };
  if (h == 0) return std::to_string(m) + "m " + dos_cifras(s) + "s";
  return std::to_string(h) + "h " + dos_cifras(m) + "m " + dos_cifras(s) + "s";
}

uint64_t porcentaje(uint64_t parte, uint64_t total) {
  if (total == 0) return 0;
  // Exact for any pair: parte × 100 could overflow 64 bits.
  __extension__ using Ancho = unsigned __int128;
  // Rounding down can leave shares short of 100: 1 of 3 gives 33 and 2 of 3 gives 66.
  return static_cast<uint64_t>(static_cast<Ancho>(parte) * 100 / total);
}

}  // namespace ov
