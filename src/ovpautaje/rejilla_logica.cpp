/*
 * Holds the grid editor's decisions as plain functions over values, with no window and no file
 * access. A drag starts as the text from `carga_de`, comes back through `leer_carga`, and
 * `decidir_soltar` turns it into a copy to make and a cell to show, both left to the caller.
 * Dropped paths go through `item_soltado`, which validates before it builds an item. The texts
 * come from the translation table, with their marks filled in.
 */
#include "ovpautaje/rejilla_logica.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov::rejilla {
namespace {

// Indexed by day minus one, so Monday must stay first.
constexpr const char* kClavesDias[] = {"dia.lunes",   "dia.martes", "dia.miercoles", "dia.jueves",
                                       "dia.viernes", "dia.sabado", "dia.domingo"};

// Must be written in lower case: `es_audio_soltable` lowers only the file's extension before
// comparing.
constexpr std::string_view kExtensionesSoltables[] = {"mp3", "wav", "ogg", "aac", "m4a", "flac"};

// Hours need no lower bound because `numero` is unsigned; days start at 1, so 0 is refused.
bool en_rango(Boton b) { return b.tipo == TipoBoton::Hora ? b.numero <= 23 : (b.numero >= 1 && b.numero <= 7); }

}  // namespace

const char* const kEstiloRejilla =
    "button.hora-sel { background: #b71c1c; color: white;  padding: 4px 2px; min-height: 24px; }\n"
    "button.hora-sel:hover { background: #c62828; }\n"
    "button.dia-sel { background: #b71c1c; color: white;  padding: 6px 4px; min-height: 28px; }\n"
    "button.dia-sel:hover { background: #c62828; }\n"
    "button.grabar-btn { background: #b71c1c; color: white; font-weight: bold;  padding: 6px 4px; min-height: 28px; "
    "}\n"
    "button.grabar-btn:hover { background: #c62828; }\n"
    "button.arrastrando { opacity: 0.4; }\n"
    "label.titulo { font-weight: bold; font-size: 11pt; }\n"
    "label.subtitulo { font-size: 8pt; color: #aaaaaa; }\n";

// The number is written without padding. `leer_carga` reads this form back, so the two prefixes
// must change together.
std::string carga_de(Boton boton) {
  return (boton.tipo == TipoBoton::Hora ? "H:" : "D:") + std::to_string(boton.numero);
}

std::optional<Boton> leer_carga(std::string_view texto) {
  if (texto.size() < 2) return std::nullopt;
  Boton boton;
  if (texto.starts_with("H:")) {
    boton.tipo = TipoBoton::Hora;
  } else if (texto.starts_with("D:")) {
    boton.tipo = TipoBoton::Dia;
  } else {
    return std::nullopt;
  }
  std::string_view numero = texto.substr(2);
  if (numero.starts_with('+')) numero.remove_prefix(1);
  // from_chars alone would take a "-" and stop at the first non-digit; the whole rest must be digits.
  if (numero.empty() || !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned valor = 0;
  const auto [fin, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
  // The limit of 255 is checked before the cast: "H:256" would otherwise wrap to 0 and name a
  // valid hour. Numbers too big for `unsigned` are caught by `ec`.
  if (ec != std::errc() || fin != numero.data() + numero.size() || valor > 255) return std::nullopt;
  boton.numero = static_cast<std::uint8_t>(valor);
  if (!en_rango(boton)) return std::nullopt;
  return boton;
}

// The returned action starts out refused, and `aceptada` is set only after the drag's origin, the
// target and the payload have all passed.
AccionSoltar decidir_soltar(std::string_view carga, Boton destino, SeleccionParrilla mostrada, bool local) {
  AccionSoltar accion;
  if (!local || !en_rango(destino)) return accion;
  const auto origen = leer_carga(carga);
  if (!origen) return accion;
  accion.aceptada = true;
  const std::uint8_t d = mostrada.dia;
  const std::uint8_t h = mostrada.hora;
  const std::uint8_t t = destino.numero;
  const std::uint8_t n = origen->numero;
  if (destino.tipo == TipoBoton::Hora) {
    if (origen->tipo == TipoBoton::Hora) {
      // With day 3 on show, "H:5" dropped on hour 9 copies day 3 05:00 to day 3 09:00 and shows
      // the latter.
      accion.copia = Copia{false, {d, n}, {d, t}};
      accion.mostrar = SeleccionParrilla{d, t};
    } else {
      accion.copia = Copia{false, {n, t}, {d, t}};
      // The copy lands in the shown day, so the cell on show changes only when the target is its
      // own hour; any other hour needs no reload.
      if (t == h) accion.mostrar = mostrada;
    }
    return accion;
  }
  if (origen->tipo == TipoBoton::Hora) {
    accion.copia = Copia{false, {d, n}, {t, n}};
    // The view keeps its own hour, not the dragged one: with day 3 at 10:00 on show, "H:5" dropped
    // on day 4 copies to day 4 05:00 but shows day 4 10:00.
    accion.mostrar = SeleccionParrilla{t, h};
  } else if (n != t) {
    accion.copia = Copia{true, {n, 0}, {t, 0}};
    accion.mostrar = SeleccionParrilla{t, h};
  }
  return accion;
}

Movimiento mover_item(std::vector<std::string>& items, std::size_t indice, bool subir) {
  Movimiento m;
  // This also covers an empty list, and it makes the neighbour arithmetic below stay in range.
  if (indice >= items.size()) return m;
  if (subir) {
    if (indice == 0) {
      m.seleccion = 0;
      return m;
    }
    std::swap(items[indice - 1], items[indice]);
    m.cambiado = true;
    m.seleccion = indice - 1;
    return m;
  }
  if (indice + 1 >= items.size()) {
    m.seleccion = indice;
    return m;
  }
  std::swap(items[indice], items[indice + 1]);
  m.cambiado = true;
  m.seleccion = indice + 1;
  return m;
}

Status validar_ruta(std::string_view ruta) {
  // The path is repaired for the message only, so that the text shown is itself valid UTF-8.
  if (!is_valid_utf8(ruta)) return make_error(i18n::tr("arbol.err_utf8") + to_valid_utf8(ruta));
  if (ruta.find_first_of("\t\n\r") != std::string_view::npos) {
    return make_error(i18n::fill(i18n::tr("parr.err_separador"), "{path}", to_valid_utf8(ruta)));
  }
  return {};
}

std::string item_carpeta(std::string_view carpeta) {
  std::string item(carpeta);
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  if (item == "/") return "/*";
  return item + "/*";
}

bool es_audio_soltable(std::string_view ruta) {
  const std::size_t barra = ruta.rfind('/');
  // Only the last component is searched, so a dot in a folder name, as in "/a.b/tema", is not
  // taken for an extension.
  const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  const std::size_t punto = nombre.rfind('.');
  // ".mp3" alone is a hidden file with no extension.
  if (punto == std::string_view::npos || punto == 0) return false;
  std::string extension(nombre.substr(punto + 1));
  if (!is_valid_utf8(extension)) return false;
  // Lowers ASCII letters only, so the result does not depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return std::find(std::begin(kExtensionesSoltables), std::end(kExtensionesSoltables), extension) !=
         std::end(kExtensionesSoltables);
}

Result<std::string> item_soltado(std::string_view ruta, bool es_carpeta) {
  if (auto v = validar_ruta(ruta); !v) return Error{v.error()};
  // The folder case comes before the extension test, so a folder named "x.mp3" still gives a
  // folder item.
  if (es_carpeta) return item_carpeta(ruta);
  if (es_audio_soltable(ruta)) return std::string(ruta);
  return make_error(i18n::fill(i18n::tr("parr.err_tipo"), "{path}", ruta));
}

// Keeps the last two digits only: 7 gives "07" and 123 gives "23".
std::string dos_cifras(unsigned n) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (n / 10) % 10);
  s[1] = static_cast<char>('0' + n % 10);
  return s;
}

std::string nombre_dia(std::uint8_t dia) {
  // Guards the table index below; a number that is no weekday is shown as itself.
  if (dia < 1 || dia > 7) return std::to_string(dia);
  return i18n::tr(kClavesDias[dia - 1]);
}

std::string pregunta_guardar(SeleccionParrilla celda) {
  // `fill` makes a single pass, so a mark inside a day's name would not be replaced in turn.
  return i18n::fill(i18n::tr("parr.preguntar_guardar"),
                    {{"{d}", nombre_dia(celda.dia)}, {"{h}", dos_cifras(celda.hora)}});
}

std::string tooltip_hora(std::uint8_t hora) { return i18n::fill(i18n::tr("parr.tip_hora"), "{h}", dos_cifras(hora)); }

std::string tooltip_dia(std::uint8_t dia) { return i18n::fill(i18n::tr("parr.tip_dia"), "{d}", nombre_dia(dia)); }

}  // namespace ov::rejilla
