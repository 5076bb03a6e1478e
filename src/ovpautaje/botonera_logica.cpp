/*
 * Turns slot numbers, button tabs and dropped text into colours, style sheets and paths, without
 * touching a widget. Colours start from the slot's index: css_colores walks the tabs,
 * css_colores_tab the assigned slots, and each rule joins a widget name to a palette colour and
 * its readable text colour. Dropped text is cut into lines, trimmed and percent-decoded until a
 * local absolute path appears. The functions share only constant tables, so the order of calls is
 * free.
 */
#include "ovpautaje/botonera_logica.hpp"

#include <array>

#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov::botonera {
namespace {

// Indexed by slot modulo kColoresPaleta, so reordering entries recolours existing buttons. An
// entry short of that count would be an empty view and give a rule with no background colour.
constexpr std::array<std::string_view, kColoresPaleta> kPaleta = {
    "#1565c0", "#2e7d32", "#6a1b9a", "#c62828", "#e65100", "#00695c", "#ad1457", "#4527a0",
    "#558b2f", "#00838f", "#f57f17", "#283593", "#37474f", "#4e342e", "#00600f",
};

// -1 marks a non-digit because 0 is a valid value; callers test for it before combining two
// digits.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is a view into the caller's text. Once a non-blank is found, the search from the end
// must succeed too.
std::string_view recortar(std::string_view s) {
  constexpr std::string_view kBlancos = " \t\r\n\v\f";
  const std::size_t ini = s.find_first_not_of(kBlancos);
  if (ini == std::string_view::npos) return {};
  return s.substr(ini, s.find_last_not_of(kBlancos) - ini + 1);
}

}  // namespace

// fx-btn sets no background: an assigned slot gets it from css_colores_tab, whose "#" name
// selectors outrank these class selectors.
const char* const kEstiloBase =
    "button.fx-btn { border-radius:4px; border:1px solid rgba(255,255,255,0.2);  font-size:10pt; font-weight:bold; "
    "min-height:60px; }button.fx-vacio { background:#2a2a2a; color:#555;  border:1px dashed #444; "
    "border-radius:4px; min-height:60px; }button.fx-vacio:hover { background:#333; border-color:#666; "
    "}button.fx-play { border:3px solid #ffffff;  border-radius:4px; min-height:60px; font-weight:bold; "
    "}label.tab-label { font-weight:bold; padding:2px 8px; }";

std::string_view color_texto(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return "white";
  double componentes[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const int alto = valor_hex(color[1 + 2 * i]);
    const int bajo = valor_hex(color[2 + 2 * i]);
    if (alto < 0 || bajo < 0) return "white";
    componentes[i] = (alto * 16 + bajo) / 255.0;
  }
  // "#f57f17" gives about 0.57, so black text; "#1565c0" gives about 0.36, so white.
  const double luminancia = 0.2126 * componentes[0] + 0.7152 * componentes[1] + 0.0722 * componentes[2];
  return luminancia > 0.45 ? "black" : "white";
}

// Slot 17 takes entry 2, "#6a1b9a". Both views point at static text and stay valid.
ColorBoton color_de_ranura(std::size_t ranura) {
  const std::string_view fondo = kPaleta[ranura % kColoresPaleta];
  return {fondo, color_texto(fondo)};
}

std::string nombre_widget(std::size_t tab, std::size_t fila, std::size_t columna) {
  return "fx" + std::to_string(tab) + std::to_string(fila) + std::to_string(columna);
}

std::string css_colores_tab(const storage_botonera::TabBotonera& tab, std::size_t indice_tab) {
  std::string css;
  // Empty slots are skipped but still counted, so clearing one button leaves the others' colours
  // alone. Slot 19 is row 3, column 4; slots past the grid are ignored.
  for (std::size_t i = 0; i < tab.botones.size() && i < kFilas * kColumnas; ++i) {
    if (!tab.botones[i]) continue;
    const ColorBoton color = color_de_ranura(i);
    css += "#";
    css += nombre_widget(indice_tab, i / kColumnas, i % kColumnas);
    css += " { background:";
    css += color.fondo;
    css += "; color:";
    css += color.texto;
    css += "; }\n";
  }
  return css;
}

std::string css_colores(const std::vector<storage_botonera::TabBotonera>& tabs) {
  std::string css;
  for (std::size_t t = 0; t < tabs.size(); ++t) css += css_colores_tab(tabs[t], t);
  return css;
}

std::string uri_decode(std::string_view resto) {
  std::string out;
  out.reserve(resto.size());
  for (std::size_t i = 0; i < resto.size(); ++i) {
    // "%20" becomes 2 × 16 + 0 = 32, a space. A "%" with fewer than two characters after it, or
    // with a non-digit among them, is copied as it is. Decoded output is not scanned again:
    // "%2541" gives "%41".
    if (resto[i] == '%' && i + 2 < resto.size()) {
      const int alto = valor_hex(resto[i + 1]);
      const int bajo = valor_hex(resto[i + 2]);
      if (alto >= 0 && bajo >= 0) {
        out += static_cast<char>(alto * 16 + bajo);
        i += 2;
        continue;
      }
    }
    out += resto[i];
  }
  while (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

std::optional<std::string> ruta_de_lista_uris(std::string_view texto) {
  constexpr std::string_view kEsquema = "file://";
  std::size_t pos = 0;
  while (pos <= texto.size()) {
    std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) fin = texto.size();
    const std::string_view linea = recortar(texto.substr(pos, fin - pos));
    // Moves past the line break before any `continue`, so each round advances; after the last line
    // it exceeds the size and ends the loop.
    pos = fin + 1;
    if (linea.empty() || linea.front() == '#') continue;
    // Only URI lines are decoded: in a plain path "%20" is part of the file's name.
    std::string ruta = linea.starts_with(kEsquema) ? uri_decode(linea.substr(kEsquema.size())) : std::string(linea);
    // Only local absolute paths: a relative one would be read against wherever the panel happened to start,
    // and "file://host/…" names another machine.
    if (!ruta.empty() && ruta.front() == '/') return ruta;
  }
  return std::nullopt;
}

// A decoded "%0A" is a real line break and is refused here. The error shows a repaired copy of the
// path, since the original may not be UTF-8.
Status validar_ruta_boton(std::string_view ruta) {
  if (is_valid_utf8(ruta) && ruta.find_first_of("\n\r\t") == std::string_view::npos) return {};
  return make_error(i18n::fill(i18n::tr("boto.err_ruta"), "{path}", to_valid_utf8(ruta)));
}

}  // namespace ov::botonera
