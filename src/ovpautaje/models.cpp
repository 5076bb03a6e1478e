/*
 * Converts slot lines to records and back, and guards what may be written. `parsear` splits a line
 * and leaves the dates to `parsear_fecha`; `serializar` joins the same four fields with '|' and
 * does no checking, so `validar_entrada` has to run before it. `nombre_display` only derives a
 * label from the path and plays no part in the file format.
 */
#include "ovpautaje/models.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/civil_clock.hpp"
#include "common/text.hpp"
#include "common/ui_text.hpp"
#include "ovpautaje/ultimo_componente.hpp"

namespace ov {
namespace {

bool es_digito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// `fecha_fin` copies `fecha_inicio` instead of reading the clock again, so both are the same day
// even when created at midnight. This relies on `fecha_inicio` being declared first in the struct.
Estado::Estado() : fecha_inicio(fecha_hoy()), fecha_fin(fecha_inicio) {}

Fecha fecha_hoy() {
  const CivilTime now = civil_now();
  return Fecha{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
               std::chrono::day{static_cast<unsigned>(now.day)}};
}

// Each part is padded with zeros to its full width, since `parsear_fecha` accepts exactly eight
// characters: 5 March 2024 gives "20240305". A year above 9999 would widen the text, which is why
// `validar_entrada` limits the year.
std::string formato_fecha(const Fecha& fecha) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(fecha.year()), static_cast<unsigned>(fecha.month()),
                     static_cast<unsigned>(fecha.day()));
}

std::optional<Fecha> parsear_fecha(std::string_view texto) {
  if (texto.size() != 8) return std::nullopt;
  int v[8];
  for (size_t i = 0; i < 8; ++i) {
    if (!es_digito(texto[i])) return std::nullopt;
    v[i] = texto[i] - '0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const unsigned m = static_cast<unsigned>(v[4] * 10 + v[5]);
  const unsigned d = static_cast<unsigned>(v[6] * 10 + v[7]);
  const Fecha fecha{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Digits alone do not make a date: "20230229" gets this far and is refused here, as 2023 has no
  // 29 February.
  if (!fecha.ok()) return std::nullopt;
  return fecha;
}

std::string serializar(const EntradaPautaje& entrada) {
  std::string out;
  // The fixed part is three bars, two dates of eight digits and the line end, 20 bytes, so 21
  // avoids growing the string for ordinary dates.
  out.reserve(entrada.ruta.size() + entrada.dias.size() + 21);
  out += entrada.ruta;
  out += '|';
  out += entrada.dias;
  out += '|';
  out += formato_fecha(entrada.inicio);
  out += '|';
  out += formato_fecha(entrada.fin);
  out += '\n';
  return out;
}

std::optional<EntradaPautaje> parsear(std::string_view linea) {
  // Cut at its NUL byte, the path would name another file: the line is not an entry (its bytes stay in the file).
  if (linea.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string_view t = trim_unicode(linea);
  // The parts are views into `linea`; text is copied only once both dates have been read, so a
  // refused line costs no strings.
  std::string_view partes[4];
  size_t pos = 0;
  // Three bars are required. "/m/a.mp3|135|20240101|20241231" gives the path, the days "135" and
  // the two dates. The days are taken as they stand, with no check that they are weekday digits.
  for (int i = 0; i < 3; ++i) {
    const size_t bar = t.find('|', pos);
    if (bar == std::string_view::npos) return std::nullopt;
    partes[i] = t.substr(pos, bar - pos);
    pos = bar + 1;
  }
  partes[3] = t.substr(pos);  // the rest, further '|' included: a fifth field makes the end date unreadable
  auto inicio = parsear_fecha(partes[2]);
  if (!inicio) return std::nullopt;
  auto fin = parsear_fecha(partes[3]);
  if (!fin) return std::nullopt;
  return EntradaPautaje{std::string(partes[0]), std::string(partes[1]), *inicio, *fin};
}

std::string nombre_display(const EntradaPautaje& entrada) {
  std::string_view s = entrada.ruta;
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  if (!s.empty() && s.back() == '*' && s.find('/') != std::string_view::npos) {
    while (!s.empty() && s.back() == '*') s.remove_suffix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    auto comp = ultimo_componente(s);
    const std::string_view nombre = (comp && is_valid_utf8(*comp)) ? *comp : s;
    return "📁 " + std::string(nombre) + " (aleatoria)";
  }
  const std::string_view ruta = entrada.ruta;
  std::string_view nombre = ultimo_componente(ruta).value_or(ruta);
  // Only the last extension goes: "tema.v2.mp3" shows "tema.v2". A name without a dot, such as
  // "Hora", is shown whole.
  if (const size_t punto = nombre.rfind('.'); punto != std::string_view::npos) nombre = nombre.substr(0, punto);
  return std::string(nombre);
}

// Checks run from encoding to path, days and dates, and the first failure decides the message.
Status validar_entrada(const EntradaPautaje& entrada) {
  // Slot files are UTF-8 text: one line in another encoding makes the whole file unreadable, for the tools
  // and for the player.
  if (!is_valid_utf8(entrada.ruta) || !is_valid_utf8(entrada.dias)) {
    return make_error(ui_text("err.entrada_utf8", "la entrada no es texto UTF-8 válido: ") +
                      to_valid_utf8(entrada.ruta));
  }
  std::string_view item = entrada.ruta;
  // A stream keeps its play time after one TAB; that TAB is part of the slot line's format.
  if (const size_t tab = item.find('\t'); tab != std::string_view::npos) {
    const std::string_view segundos = item.substr(tab + 1);
    bool solo_digitos = !segundos.empty();
    for (char c : segundos) solo_digitos = solo_digitos && es_digito(c);
    // Everything after the first TAB must be digits, so a second TAB is refused here too, as is a
    // TAB with nothing after it.
    if (!solo_digitos) {
      return make_error(ui_text("err.entrada_tab",
                                "la ruta de la entrada lleva un tabulador que no precede a los segundos de un stream"));
    }
    item = item.substr(0, tab);
  }
  // By now `item` is the path without its play time; a '|' in it would shift every later field
  // when the line is read back.
  if (item.find_first_of("\n\r|") != std::string_view::npos) {
    return make_error(ui_text("err.entrada_ruta", "la ruta de la entrada no puede llevar saltos de línea ni '|'"));
  }
  if (entrada.dias.find_first_of("\n\r\t|") != std::string::npos) {
    return make_error(
        ui_text("err.entrada_dias", "los días de la entrada no pueden llevar saltos de línea, tabuladores ni '|'"));
  }
  for (const Fecha* f : {&entrada.inicio, &entrada.fin}) {
    // `ok()` also accepts years that four digits cannot hold, hence the separate range check.
    if (!f->ok() || static_cast<int>(f->year()) < 0 || static_cast<int>(f->year()) > 9999) {
      return make_error(ui_text("err.entrada_fecha", "fecha de la entrada no válida"));
    }
  }
  return {};
}

}  // namespace ov
