#pragma once
// What the jingle button panel decides without a display: the buttons' colours and widget names, the style
// sheets, the reading of dropped file URIs and URI lists, and whether a path may be stored on a button.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovpautaje/storage_botonera.hpp"

namespace ov::botonera {

inline constexpr std::size_t kFilas = 8;
inline constexpr std::size_t kColumnas = 5;
inline constexpr std::size_t kColoresPaleta = 15;

// The base style sheet of the panel's buttons and tab titles. GTK 4.8 refuses an "!important" inside a value
// ("Junk at end of value"), dropping the whole declaration, so the playing border is written without it.
extern const char* const kEstiloBase;

struct ColorBoton {
  std::string_view fondo;  // "#rrggbb"
  std::string_view texto;  // "black" or "white"
};

// "black" on a light colour (luminance 0.2126 R + 0.7152 G + 0.0722 B, each over 255, above 0.45), else "white".
// `color` is "#rrggbb"; anything else gives "white".
std::string_view color_texto(std::string_view color);

// The palette colour of slot `ranura` (0…39): the fifteen colours repeat, so slot 15 looks like slot 0.
ColorBoton color_de_ranura(std::size_t ranura);

// "fx" and the digits of tab, row and column: (0, 3, 4) → "fx034".
std::string nombre_widget(std::size_t tab, std::size_t fila, std::size_t columna);

// The colour rules of one tab: one "#<name> { background:<colour>; color:<text>; }\n" per assigned slot, in slot
// order.
std::string css_colores_tab(const storage_botonera::TabBotonera& tab, std::size_t indice_tab);

// The rules of every tab, so every page shows its colours whichever was refreshed last.
std::string css_colores(const std::vector<storage_botonera::TabBotonera>& tabs);

// The bytes of the text after "file://" with every "%XX" (two hexadecimal digits, either case) turned into its
// byte; any other "%" stays as it is; trailing carriage returns are dropped. The result is raw bytes: a caller
// that needs text checks it is UTF-8 rather than storing a lossy copy.
std::string uri_decode(std::string_view resto);

// The path a text drop names: lines trimmed, blank lines and "#" comments skipped; a "file://" line gives its
// decoded path, any other line counts only when it is an absolute path. The first such path; nothing when none.
std::optional<std::string> ruta_de_lista_uris(std::string_view texto);

// Whether `ruta` may be stored on a button: UTF-8, with no line break or TAB (the player passes button paths on in
// line files). The error is the status text the panel shows.
Status validar_ruta_boton(std::string_view ruta);

}  // namespace ov::botonera
