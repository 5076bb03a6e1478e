/*
 * Splits a playlist line into path and duration text, and turns such a duration text into seconds.
 * The two steps are separate: the first keeps the duration as written, and the second needs to
 * know which program is reading.
 */
#include "ovpautaje/lista_ondivo.hpp"

#include "common/line_text.hpp"
#include "common/text.hpp"

namespace ov {

std::optional<LineaListaOndivo> parsear_linea_lista(std::string_view linea) {
  linea = trim_unicode(linea);
  // Cut at its NUL byte, the path would name another file.
  if (linea.empty() || linea.find('\0') != std::string_view::npos) return std::nullopt;
  LineaListaOndivo out;
  // The line is already trimmed, so a TAB found here has text before it; further TABs stay inside
  // the duration text.
  if (const size_t tab = linea.find('\t'); tab != std::string_view::npos) {
    out.ruta = std::string(trim_unicode(linea.substr(0, tab)));
    out.duracion = std::string(trim_unicode(linea.substr(tab + 1)));
  } else {
    out.ruta = std::string(linea);
  }
  return out;
}

double segundos_de_duracion(std::string_view texto, LectorDuracion lector) {
  const size_t dos_puntos = texto.find(':');
  if (dos_puntos == std::string_view::npos) return line_text::parse_decimal(texto).value_or(0);
  std::string_view segundos = texto.substr(dos_puntos + 1);
  const auto quitar = [&segundos](std::string_view sufijo) {
    while (segundos.size() >= sufijo.size() && segundos.ends_with(sufijo)) segundos.remove_suffix(sufijo.size());
  };
  quitar(".000");
  if (lector == LectorDuracion::Editor) quitar(".mmm");
  // "3:25.000" gives 3 * 60 + 25 = 205.
  return line_text::parse_decimal(texto.substr(0, dos_puntos)).value_or(0) * 60 +
         line_text::parse_decimal(segundos).value_or(0);
}

}  // namespace ov
