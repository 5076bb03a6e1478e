#pragma once
// The line grammar of `.ondivo` playlist files, which the playlist editor writes and reads and the on-air player
// loads into its queue. Both read a line's path and duration text, and the duration's seconds, the same way.
// thread: any.

#include <optional>
#include <string>
#include <string_view>

namespace ov {

struct LineaListaOndivo {
  std::string ruta;      // the text before the first TAB, trimmed (the whole trimmed line without a TAB)
  std::string duracion;  // the text after the first TAB, trimmed; empty without a TAB
};

// One line without its "\n". The line is trimmed of Unicode white space (a "\r" and a leading TAB go with it);
// nothing when it is then blank.
std::optional<LineaListaOndivo> parsear_linea_lista(std::string_view linea);

// Who reads the duration text: the editor drops every trailing ".mmm" of the seconds part before reading it,
// the player does not (so "3:05.mmm" counts only its minutes there).
enum class LectorDuracion { Editor, Reproductor };

// Seconds of a duration text: a plain decimal ("205", "205.5"), else minutes ":" seconds split at the first
// ":", the seconds part without its trailing ".000" runs; a part that does not read counts 0, the parts are
// not trimmed ("3 : 25" gives 0). Locale-free.
double segundos_de_duracion(std::string_view texto, LectorDuracion lector);

}  // namespace ov
