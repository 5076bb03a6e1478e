#include "estudio/servidor/texto_log.hpp"

#include <fmt/format.h>

namespace servidor {
namespace {

// Replaces the string value after every "token" key with "***", also in a line that is not valid
// JSON (that is when it gets logged).
std::string sin_tokens(std::string_view texto) {
  constexpr std::string_view kClave = "\"token\"";
  std::string salida;
  std::size_t desde = 0;
  for (;;) {
    const std::size_t clave = texto.find(kClave, desde);
    if (clave == std::string_view::npos) break;
    std::size_t p = clave + kClave.size();
    while (p < texto.size() && (texto[p] == ' ' || texto[p] == '\t' || texto[p] == ':')) ++p;
    salida.append(texto.substr(desde, p - desde));
    desde = p;
    if (p >= texto.size() || texto[p] != '"') continue;
    std::size_t fin = p + 1;
    while (fin < texto.size() && texto[fin] != '"') fin += texto[fin] == '\\' ? 2 : 1;
    salida += "\"***\"";
    desde = std::min(fin + 1, texto.size());
  }
  salida.append(texto.substr(std::min(desde, texto.size())));
  return salida;
}

}  // namespace

std::string texto_para_log(std::string_view texto) {
  const std::string limpio = sin_tokens(texto);
  std::size_t corte = std::min(limpio.size(), kMaxTextoLog);
  // Never half a UTF-8 character.
  while (corte > 0 && corte < limpio.size() && (static_cast<unsigned char>(limpio[corte]) & 0xC0U) == 0x80U) --corte;
  std::string salida;
  for (std::size_t i = 0; i < corte; ++i) {
    const auto c = static_cast<unsigned char>(limpio[i]);
    if (c < 0x20 || c == 0x7F) {
      salida += fmt::format("\\x{:02x}", c);
    } else {
      salida += static_cast<char>(c);
    }
  }
  if (corte < limpio.size()) salida += "…";
  return salida;
}

}  // namespace servidor
