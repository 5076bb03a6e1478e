#include "estudio/servidor/archivos.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>

#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/core/path_helpers.hpp"
#include "ovpautaje/models.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/storage_parrilla.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;
using ov::make_error;
using ov::Result;
using ov::Status;
using ov::line_text::debug_quoted;

// A missing file is nothing; a file that exists but cannot be read or is not UTF-8 is an error, so
// no edit ever writes over what it could not read.
Result<std::optional<std::string>> leer_si_existe(const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  auto texto = ov::read_text_file(ruta);
  if (!texto) return ov::Error{texto.error()};
  return std::optional<std::string>(std::move(*texto));
}

// Refuses a rewrite over a file that exists but cannot be read.
Status comprobar_legible(const fs::path& ruta) {
  auto texto = leer_si_existe(ruta);
  if (!texto) return make_error(texto.error());
  return {};
}

bool en_blanco(std::string_view linea) { return ov::trim_unicode(linea).empty(); }

// One line of a file as it stands: its content (without the "\n", a "\r" kept) and whether a "\n"
// ended it, so an edit can give back every untouched line byte for byte.
struct Tramo {
  std::string_view contenido;
  bool con_salto = false;
};

std::vector<Tramo> tramos(std::string_view texto) {
  std::vector<Tramo> salida;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    const std::size_t lf = texto.find('\n', inicio);
    if (lf == std::string_view::npos) {
      salida.push_back({texto.substr(inicio), false});
      break;
    }
    salida.push_back({texto.substr(inicio, lf - inicio), true});
    inicio = lf + 1;
  }
  return salida;
}

// The line as the readers see it: one "\r" before the "\n" dropped.
std::string_view sin_cr(std::string_view contenido) {
  if (!contenido.empty() && contenido.back() == '\r') contenido.remove_suffix(1);
  return contenido;
}

std::string unir(const std::vector<Tramo>& lineas) {
  std::string texto;
  for (const auto& t : lineas) {
    texto += t.contenido;
    if (t.con_salto) texto += '\n';
  }
  return texto;
}

Status comprobar_rango(std::string_view campo, unsigned valor, unsigned minimo, unsigned maximo) {
  if (valor < minimo || valor > maximo) {
    return make_error(fmt::format("{} fuera de {}…{}: {}", campo, minimo, maximo, valor));
  }
  return {};
}

// Text that goes into one of our line files: no line break, no NUL, valid UTF-8.
Status comprobar_linea(std::string_view campo, std::string_view valor, std::string_view tambien = {}) {
  if (!ov::is_valid_utf8(valor))
    return make_error(fmt::format("{} no es UTF-8 válido: {}", campo, debug_quoted(valor)));
  if (valor.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return make_error(fmt::format("{} con salto de línea o NUL: {}", campo, debug_quoted(valor)));
  }
  if (!tambien.empty() && valor.find_first_of(tambien) != std::string_view::npos) {
    return make_error(fmt::format("{} no puede llevar {}: {}", campo, debug_quoted(tambien), debug_quoted(valor)));
  }
  return {};
}

// "", "0" (no limit) or a real YYYYmmdd date: the forms the player reads.
Status comprobar_fecha(std::string_view campo, std::string_view valor) {
  if (valor.empty() || valor == "0" || ov::parsear_fecha(valor)) return {};
  return make_error(fmt::format("{} no es una fecha AAAAmmdd, \"0\" ni vacía: {}", campo, debug_quoted(valor)));
}

Status comprobar_entrada(const EntradaRemota& e) {
  if (auto s = comprobar_linea("ruta", e.ruta, "|"); !s) return s;
  if (e.ruta != "Hora" && !ov::line_text::is_stream_address(e.ruta)) {
    if (auto s = comprobar_ruta_cliente(e.ruta); !s) return s;
  }
  if (auto s = comprobar_linea("dias", e.dias, "|"); !s) return s;
  if (e.dias.find_first_not_of("1234567") != std::string::npos) {
    return make_error("dias solo admite los dígitos 1 a 7: " + debug_quoted(e.dias));
  }
  if (auto s = comprobar_linea("inicio", e.inicio, "|"); !s) return s;
  if (auto s = comprobar_fecha("inicio", e.inicio); !s) return s;
  if (auto s = comprobar_linea("fin", e.fin, "|"); !s) return s;
  return comprobar_fecha("fin", e.fin);
}

TrackRemoto track_de(std::string_view linea) {
  linea = sin_cr(linea);
  std::string_view ruta;
  std::string_view duracion;
  if (const std::size_t tab = linea.find('\t'); tab != std::string_view::npos) {
    ruta = linea.substr(0, tab);
    duracion = linea.substr(tab + 1);
  } else {
    // The legacy form the player still plays: path, two spaces, duration (cut at the last two spaces).
    const std::size_t espacios = linea.rfind("  ");
    ruta = linea.substr(0, espacios);
    duracion = linea.substr(espacios + 2);
  }
  TrackRemoto t;
  t.ruta = std::string(ov::trim_unicode(ruta));
  t.duracion = std::string(ov::trim_unicode(duracion));
  t.titulo = ov::line_text::file_stem(t.ruta);
  return t;
}

// A line holding a NUL is no line the player reads (it would name another file): a client is never shown it, so
// it is not counted in the indices a client sends back either.
bool con_nul(const Tramo& linea) { return linea.contenido.find('\0') != std::string_view::npos; }

// Positions, among all lines, of the lines the player plays.
std::vector<std::size_t> lineas_de_cola(const std::vector<Tramo>& lineas) {
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (!con_nul(lineas[i]) && ov::parse_queue_line(lineas[i].contenido)) pos.push_back(i);
  }
  return pos;
}

// Positions, among all lines, of the lines a pending list shows a client.
std::vector<std::size_t> lineas_no_blancas(const std::vector<Tramo>& lineas) {
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (!con_nul(lineas[i]) && !en_blanco(sin_cr(lineas[i].contenido))) pos.push_back(i);
  }
  return pos;
}

Status fuera_de_lista(std::uint64_t indice, std::size_t tamano) {
  return make_error(fmt::format("indice fuera de la lista: {} (hay {})", indice, tamano));
}

// The entries of the queue lines at `cola`, as the player reads them.
std::vector<ov::Track> entradas_de(const std::vector<Tramo>& lineas, const std::vector<std::size_t>& cola) {
  std::vector<ov::Track> entradas;
  entradas.reserve(cola.size());
  for (const std::size_t i : cola) entradas.push_back(ov::parse_queue_line(lineas[i].contenido).value_or(ov::Track{}));
  return entradas;
}

// The position among `ahora` of the entry a client names by `indice` of `vistos` (the keys of the lines it was shown;
// the keys of the lines now): the same key, and the same place among the lines with that key. `lista` names the list
// in the refusals.
Result<std::size_t> posicion_vista(const std::vector<std::string>& vistos, const std::vector<std::string>& ahora,
                                   std::uint64_t indice, std::string_view lista) {
  if (indice >= vistos.size()) return ov::Error{fuera_de_lista(indice, vistos.size()).error()};
  const std::string& clave = vistos[static_cast<std::size_t>(indice)];
  const auto antes = std::count(vistos.begin(), vistos.begin() + static_cast<std::ptrdiff_t>(indice), clave);
  const auto iguales = std::count(ahora.begin(), ahora.end(), clave);
  if (iguales == 0) {
    return ov::Error{fmt::format("la entrada {} ya no está en la {}: {}", indice, lista, debug_quoted(clave))};
  }
  // A line with its key aired, went or came meanwhile: the occurrence may now name another of them.
  if (iguales != std::count(vistos.begin(), vistos.end(), clave)) {
    return ov::Error{fmt::format("la entrada {} ya no se distingue de sus iguales en la {}: {}", indice, lista,
                                 debug_quoted(clave))};
  }
  std::ptrdiff_t visto = 0;
  for (std::size_t i = 0; i < ahora.size(); ++i) {
    if (ahora[i] == clave && visto++ == antes) return i;
  }
  return ov::Error{fuera_de_lista(indice, ahora.size()).error()};  // not reached: the counts agree
}

// The position among `cola` (the queue lines of `lineas`) of the entry a client names by `indice`: that position
// itself without a view; with one, the entry at that position of the view wherever it stands now.
Result<std::size_t> indice_en_archivo(const std::vector<Tramo>& lineas, const std::vector<std::size_t>& cola,
                                      std::uint64_t indice, const VistaCola& vista) {
  if (!vista) {
    if (indice >= cola.size()) return ov::Error{fuera_de_lista(indice, cola.size()).error()};
    return static_cast<std::size_t>(indice);
  }
  // Paths as the reader gives them back from the lines, so the view and the file count the same entries alike.
  std::vector<std::string> vistos;
  vistos.reserve(vista->size());
  for (const TrackRemoto& t : *vista) vistos.push_back(ov::sanitize_path(t.ruta));
  std::vector<std::string> ahora;
  ahora.reserve(cola.size());
  for (ov::Track& t : entradas_de(lineas, cola)) ahora.push_back(std::move(t.path));
  return posicion_vista(vistos, ahora, indice, "cola");
}

}  // namespace

Status comprobar_ruta_cliente(std::string_view ruta) {
  if (!ruta.starts_with('/')) return make_error("ruta no absoluta: " + debug_quoted(ruta));
  return ov::check_line_path(ruta);
}

Status comprobar_items_parrilla(const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == "Hora") continue;
    if (auto s = comprobar_ruta_cliente(items[i]); !s) return make_error(fmt::format("items[{}]: {}", i, s.error()));
  }
  return {};
}

Result<fs::path> ruta_pautaje(const fs::path& datos, std::string_view tipo_p, unsigned hora, unsigned minuto) {
  std::string_view carpeta;
  if (tipo_p == "comerciales") {
    carpeta = "comerciales";
  } else if (tipo_p == "eventos") {
    carpeta = "eventos";
  } else if (tipo_p == "eventos-espera" || tipo_p == "eventos_espera") {
    carpeta = "eventos-espera";
  } else {
    return make_error("tipo_p desconocido: " + debug_quoted(tipo_p) +
                      " (admitidos: comerciales, eventos, eventos-espera)");
  }
  if (auto s = comprobar_rango("hora", hora, 0, 23); !s) return ov::Error{s.error()};
  if (auto s = comprobar_rango("minuto", minuto, 0, 59); !s) return ov::Error{s.error()};
  return datos / carpeta / std::to_string(hora) / (std::to_string(minuto) + ".com");
}

Result<fs::path> ruta_parrilla(const fs::path& datos, unsigned dia, unsigned hora) {
  if (auto s = comprobar_rango("dia", dia, 1, 7); !s) return ov::Error{s.error()};
  if (auto s = comprobar_rango("hora", hora, 0, 23); !s) return ov::Error{s.error()};
  return datos / "parrilla" / std::to_string(dia) / fmt::format("{}-{}.mus", hora, hora + 1);
}

Result<fs::path> ruta_cola(const fs::path& datos, std::string_view tipo_cola) {
  std::string_view archivo;
  if (tipo_cola == "comerciales") {
    archivo = ov::player_files::kCommercials;
  } else if (tipo_cola == "eventos") {
    archivo = ov::player_files::kEvents;
  } else if (tipo_cola == "eventos_espera" || tipo_cola == "eventos-espera") {
    archivo = ov::player_files::kWaitingEvents;
  } else {
    return make_error("tipo_cola desconocido: " + debug_quoted(tipo_cola) +
                      " (admitidos: comerciales, eventos, eventos_espera)");
  }
  return datos / "tmp" / archivo;
}

fs::path ruta_botonera_remota(const fs::path& datos) { return datos / "botonera-remote.json"; }

fs::path ruta_playlist(const fs::path& datos) { return datos / "tmp" / ov::player_files::kQueue; }

Result<std::vector<EntradaRemota>> leer_pautaje(const fs::path& datos, std::string_view tipo_p, unsigned hora,
                                                unsigned minuto) {
  auto ruta = ruta_pautaje(datos, tipo_p, hora, minuto);
  if (!ruta) return ov::Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return ov::Error{texto.error()};
  std::vector<EntradaRemota> entradas;
  if (!*texto) return entradas;
  for (const auto linea : ov::line_text::split_lines(**texto)) {
    if (en_blanco(linea) || linea.starts_with('#')) continue;
    std::string_view piezas[4];
    std::size_t n = 0;
    std::string_view resto = linea;
    while (n < 4) {
      const std::size_t barra = resto.find('|');
      piezas[n++] = resto.substr(0, barra);
      if (barra == std::string_view::npos) break;
      resto.remove_prefix(barra + 1);
    }
    if (n < 4) continue;
    // The fourth piece ends at the next "|": further pieces are ignored.
    entradas.push_back(EntradaRemota{std::string(ov::trim_unicode(piezas[0])), std::string(ov::trim_unicode(piezas[1])),
                                     std::string(ov::trim_unicode(piezas[2])),
                                     std::string(ov::trim_unicode(piezas[3]))});
  }
  return entradas;
}

Status escribir_pautaje(const fs::path& datos, std::string_view tipo_p, unsigned hora, unsigned minuto,
                        const std::vector<EntradaRemota>& entradas) {
  auto ruta = ruta_pautaje(datos, tipo_p, hora, minuto);
  if (!ruta) return make_error(ruta.error());
  std::string texto;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    if (auto s = comprobar_entrada(entradas[i]); !s) return make_error(fmt::format("entrada {}: {}", i, s.error()));
    const auto& e = entradas[i];
    texto += e.ruta + "|" + e.dias + "|" + e.inicio + "|" + e.fin + "\n";
  }
  if (auto s = comprobar_legible(*ruta); !s) return s;
  std::error_code ec;
  fs::create_directories(ruta->parent_path(), ec);
  if (ec) return make_error(ruta->parent_path().string() + ": " + ec.message());
  return ov::write_file_atomic(*ruta, texto);
}

Result<std::vector<std::string>> leer_parrilla(const fs::path& datos, unsigned dia, unsigned hora) {
  auto ruta = ruta_parrilla(datos, dia, hora);
  if (!ruta) return ov::Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return ov::Error{texto.error()};
  std::vector<std::string> items;
  if (!*texto) return items;
  for (auto linea : ov::line_text::split_lines(**texto)) {
    while (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (en_blanco(linea) || linea.starts_with('#')) continue;
    items.emplace_back(linea);
  }
  return items;
}

Status escribir_parrilla(const fs::path& datos, unsigned dia, unsigned hora, const std::vector<std::string>& items) {
  auto ruta = ruta_parrilla(datos, dia, hora);
  if (!ruta) return make_error(ruta.error());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A TAB would split the queue line the scheduler builds from the item.
    if (auto s = comprobar_linea(fmt::format("items[{}]", i), items[i], "\t"); !s) return s;
  }
  if (auto s = comprobar_legible(*ruta); !s) return s;
  return ov::storage_parrilla::escribir_items_en(*ruta, items);
}

Status copiar_hora_parrilla(const fs::path& datos, unsigned dia_orig, unsigned hora_orig, unsigned dia_dest,
                            unsigned hora_dest) {
  if (auto destino = ruta_parrilla(datos, dia_dest, hora_dest); !destino) return make_error(destino.error());
  auto items = leer_parrilla(datos, dia_orig, hora_orig);
  if (!items) return make_error(items.error());
  return escribir_parrilla(datos, dia_dest, hora_dest, *items);
}

Result<std::vector<BotonRemoto>> leer_botonera(const fs::path& datos) {
  // The remote file wins whenever it reads strictly; anything else falls back to the panel's file.
  if (auto texto = ov::read_text_file(ruta_botonera_remota(datos))) {
    if (auto botones = decodificar_botonera(*texto)) return std::move(*botones);
  }
  // The panel's buttons as the panel itself reads them (its five tabs, a damaged file through its tolerant scan),
  // so a remote shows what the operator sees.
  const auto carga = ov::storage_botonera::cargar_de(datos / "botonera" / "config.json");
  if (carga.error_lectura) return ov::Error{*carga.error_lectura};
  std::vector<BotonRemoto> botones;
  std::uint8_t indice = 0;  // eight bits, as the record holds it; five tabs of forty never pass 200
  for (const auto& tab : carga.tabs) {
    for (const auto& boton : tab.botones) {
      if (!boton || boton->ruta.empty()) continue;
      botones.push_back(BotonRemoto{indice++, boton->nombre, boton->ruta, ""});
    }
  }
  return botones;
}

Status escribir_botonera(const fs::path& datos, const std::vector<BotonRemoto>& botones) {
  for (std::size_t i = 0; i < botones.size(); ++i) {
    const auto& b = botones[i];
    for (const std::string* texto : {&b.etiqueta, &b.ruta, &b.color}) {
      // One broken text would make the whole file unreadable to the strict reader.
      if (!ov::is_valid_utf8(*texto)) return make_error(fmt::format("botones[{}] no es UTF-8 válido", i));
    }
  }
  const fs::path ruta = ruta_botonera_remota(datos);
  if (auto s = comprobar_legible(ruta); !s) return s;
  return ov::write_file_atomic(ruta, codificar_botonera(botones));
}

Result<std::vector<TrackRemoto>> leer_playlist(const fs::path& datos) {
  auto texto = leer_si_existe(ruta_playlist(datos));
  if (!texto) return ov::Error{texto.error()};
  std::vector<TrackRemoto> tracks;
  if (!*texto) return tracks;
  const auto lineas = tramos(**texto);
  for (const std::size_t i : lineas_de_cola(lineas)) tracks.push_back(track_de(lineas[i].contenido));
  return tracks;
}

Status agregar_al_playlist(const fs::path& datos, std::string_view ruta, std::string_view duracion) {
  if (auto s = comprobar_linea("ruta", ruta); !s) return s;
  if (auto s = ov::check_line_path(ruta); !s) return s;
  if (duracion.find_first_not_of("0123456789:.") != std::string_view::npos) {
    return make_error("duracion solo admite dígitos, \":\" y \".\": " + debug_quoted(duracion));
  }
  const fs::path archivo = ruta_playlist(datos);
  // Held across the look at the last byte and the append, so an edit in between cannot move it.
  auto cerrojo = ov::lock_shared_file(archivo);
  if (!cerrojo) return make_error(cerrojo.error());
  auto texto = leer_si_existe(archivo);
  if (!texto) return make_error(texto.error());
  std::string linea;
  // A last line without its line feed would otherwise swallow the new entry.
  if (*texto && !(*texto)->empty() && (*texto)->back() != '\n') linea += '\n';
  linea += ruta;
  linea += '\t';
  linea += duracion;
  linea += '\n';
  return ov::append_whole(archivo, linea);
}

namespace {

// Edits the queue file under its lock at the entry a client names (`indice_en_archivo`): `editar` changes the lines
// given the positions of the queue lines and the entry's place among them, and the file is rewritten from them.
// A refusal of the finder or of `editar` leaves the file untouched. `ruta_editada` takes the entry's path.
using EdicionDeEntrada =
    std::function<Status(std::vector<Tramo>& lineas, const std::vector<std::size_t>& cola, std::size_t i)>;
Status editar_entrada(const fs::path& datos, std::uint64_t indice, const VistaCola& vista, std::string* ruta_editada,
                      const EdicionDeEntrada& editar) {
  return ov::edit_shared_file(ruta_playlist(datos), [&](std::optional<std::string>& texto) -> Result<bool> {
    const std::string contenido = texto.value_or("");
    auto lineas = tramos(contenido);
    const auto cola = lineas_de_cola(lineas);
    auto i = indice_en_archivo(lineas, cola, indice, vista);
    if (!i) return ov::Error{i.error()};
    std::string ruta = ov::parse_queue_line(lineas[cola[*i]].contenido).value_or(ov::Track{}).path;
    if (auto s = editar(lineas, cola, *i); !s) return ov::Error{s.error()};
    texto = unir(lineas);
    if (ruta_editada != nullptr) *ruta_editada = std::move(ruta);
    return true;
  });
}

}  // namespace

Status eliminar_de_playlist(const fs::path& datos, std::uint64_t indice, const VistaCola& vista,
                            std::string* ruta_editada) {
  return editar_entrada(datos, indice, vista, ruta_editada,
                        [](auto& lineas, const auto& cola, std::size_t i) -> Status {
                          // The removed line was the last and had no line feed: the one before it keeps its own.
                          lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(cola[i]));
                          return {};
                        });
}

Status mover_en_playlist(const fs::path& datos, std::uint64_t indice, bool arriba, const VistaCola& vista,
                         std::string* ruta_editada) {
  return editar_entrada(datos, indice, vista, ruta_editada,
                        [arriba](auto& lineas, const auto& cola, std::size_t i) -> Status {
                          // Told "Ok", a client would show a move that never happened.
                          if (arriba && i == 0) return make_error("la primera entrada no puede subir");
                          if (!arriba && i + 1 == cola.size()) return make_error("la última entrada no puede bajar");
                          const std::size_t otro = arriba ? cola[i - 1] : cola[i + 1];
                          // Contents change places; each line ending stays where it was.
                          std::swap(lineas[cola[i]].contenido, lineas[otro].contenido);
                          return {};
                        });
}

Result<std::vector<std::string>> leer_cola(const fs::path& datos, std::string_view tipo_cola) {
  auto ruta = ruta_cola(datos, tipo_cola);
  if (!ruta) return ov::Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return ov::Error{texto.error()};
  std::vector<std::string> items;
  if (!*texto) return items;
  // The same lines, in the same order, as `eliminar_de_cola` counts.
  const auto lineas = tramos(**texto);
  for (const std::size_t i : lineas_no_blancas(lineas))
    items.emplace_back(ov::trim_unicode(sin_cr(lineas[i].contenido)));
  return items;
}

Status eliminar_de_cola(const fs::path& datos, std::string_view tipo_cola, std::uint64_t indice,
                        const VistaLista& vista) {
  auto ruta = ruta_cola(datos, tipo_cola);
  if (!ruta) return make_error(ruta.error());
  return ov::edit_shared_file(*ruta, [indice, &vista](std::optional<std::string>& texto) -> Result<bool> {
    const std::string contenido = texto.value_or("");
    auto lineas = tramos(contenido);
    const auto visibles = lineas_no_blancas(lineas);
    std::size_t i = static_cast<std::size_t>(indice);
    if (vista) {
      // The texts as `leer_cola` gives them, so the view and the file count the same lines alike.
      std::vector<std::string> ahora;
      ahora.reserve(visibles.size());
      for (const std::size_t v : visibles) ahora.emplace_back(ov::trim_unicode(sin_cr(lineas[v].contenido)));
      auto pos = posicion_vista(*vista, ahora, indice, "lista");
      if (!pos) return ov::Error{pos.error()};
      i = *pos;
    } else if (indice >= visibles.size()) {
      return ov::Error{fuera_de_lista(indice, visibles.size()).error()};
    }
    lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(visibles[i]));
    texto = unir(lineas);
    return true;
  });
}

}  // namespace servidor
