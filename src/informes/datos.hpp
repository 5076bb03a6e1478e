#pragma once
// The report program's data: the player's daily report logs of one category and date range, read into
// entries, filtered by title and grouped by title and date. The logs are only read, never changed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// One report-log line as read.
struct Entrada {
  std::string fecha;      // first piece, as written (normally 2024-03-01)
  std::string hora;       // second piece, as written (normally 10:05:30)
  std::string nombre;     // title: the file name of `ruta`, or `ruta` itself when it has none
  std::string ruta;       // the audio path as the player wrote it
  uint32_t segundos = 0;  // 0 when the seconds piece is not a plain decimal

  bool operator==(const Entrada&) const = default;
};

// Everything known about one title after grouping.
struct GrupoTitulo {
  uint32_t segundos = 0;        // seconds of the title's first airing, in input order
  uint64_t segundos_total = 0;  // seconds of all its airings added up (music logs what was really played)
  uint64_t emisiones = 0;       // number of airings
  std::map<std::string, std::vector<std::string>> fechas;  // date → times ("10:05") in input order
  bool misma_duracion = true;                              // every airing lasted `segundos`

  bool operator==(const GrupoTitulo&) const = default;
};

// Titles in byte-wise order (capitals before lower case, accented letters after "z").
using Agrupacion = std::map<std::string, GrupoTitulo>;

// The log-file name prefix of a category ("Comerciales", "Parrilla", "Eventos"); empty for any other text.
std::string_view prefijo_categoria(std::string_view categoria);

// One log line (already without its line end) as an entry; false for a line that is not one.
// Date and time are read from the left, kind, "seg" and seconds from the right, so a path holding
// commas comes back whole.
bool leer_linea(std::string_view linea, Entrada& entrada);

// An entry's fields as views of its line, for counting without making the entry.
struct PartesLinea {
  std::string_view fecha;
  std::string_view hora;
  std::string_view ruta;
  std::string_view nombre;
  uint32_t segundos = 0;
};

// `leer_linea` without copying anything out of the line.
bool partir_linea(std::string_view linea, PartesLinea& partes);

// The title of a path: its last component (a trailing "/" ignored), or the path itself when it has none.
std::string nombre_de_ruta(std::string_view ruta);
std::string_view nombre_en_ruta(std::string_view ruta);

// A log line without the white space around it (and so without the "\r" of a CRLF line end).
std::string_view recortar_linea(std::string_view linea);

// Where a second record starts inside `linea` ("YYYY-MM-DD,HH:MM:SS," after the start), or npos. A writer that
// lost the end of a line to a full disk or a crash glued the next airing onto it; that airing is a record of its
// own and never part of the torn one's path.
std::size_t registro_pegado(std::string_view linea);

// Calls `f(linea)` for every record of a log's text that is not blank, trimmed, in order: one a line, or more
// where a torn line had the next record glued to it.
template <class F>
void por_lineas(std::string_view texto, F&& f) {
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = recortar_linea(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
    for (std::size_t pegado; (pegado = registro_pegado(linea)) != std::string_view::npos;) {
      if (const std::string_view torn = recortar_linea(linea.substr(0, pegado)); !torn.empty()) f(torn);
      linea = linea.substr(pegado);
    }
    if (!linea.empty()) f(linea);
  }
}

// Records in a log's text at the most (lines plus glued records), for room made before splitting it.
std::size_t registros_como_mucho(std::string_view texto);

// Full Unicode lower-casing, as the title filter compares.
std::string minusculas(std::string_view texto);

// The logs of one load as listed, each with its size then: the window counts what it lists from them, and makes
// the entries for the exports from them afterwards. Both read each log up to that size, so both see the same
// lines while the player appends to today's log (it writes whole lines at once).
struct LogsElegidos {
  struct Log {
    std::filesystem::path ruta;
    std::size_t tamano = 0;  // bytes when listed
  };
  std::vector<Log> archivos;  // in file-name order
};

// The logs `cargar_entradas` reads.
std::shared_ptr<const LogsElegidos> listar_logs(std::string_view categoria, std::string_view desde,
                                                std::string_view hasta);

// The text of one of them, read into `destino` (room for `log.tamano` bytes); empty when the file cannot be read
// or is not UTF-8.
std::string_view leer_log(const LogsElegidos::Log& log, char* destino);

// Their entries: files in order, lines in file order.
std::vector<Entrada> entradas_de(const LogsElegidos& logs);

// All entries of the category's logs in `reporte` of the data folder whose file date lies in
// [`desde`, `hasta`] (each "%Y-%m-%d"; a text that is not a date leaves that side open). Files in
// file-name order, lines in file order. Never fails: an unknown category, a missing home or folder, and
// unreadable or non-UTF-8 files just give fewer entries.
std::vector<Entrada> cargar_entradas(std::string_view categoria, std::string_view desde, std::string_view hasta);

// The entries, in order, whose title contains `busqueda` ignoring case; an empty search keeps all.
std::vector<Entrada> filtrar_por_titulo(const std::vector<Entrada>& entradas, std::string_view busqueda);

// Groups by title and date.
Agrupacion agrupar(const std::vector<Entrada>& entradas);

// What the report window lists of one title: `agrupar`'s totals without the dates.
struct TotalTitulo {
  std::string titulo;
  uint64_t emisiones = 0;
  uint64_t segundos_total = 0;

  bool operator==(const TotalTitulo&) const = default;
};

// Airings and seconds per title, titles in `agrupar`'s order. A year of logs is grouped many times faster
// than with the dates, which only the exports need.
std::vector<TotalTitulo> totales_por_titulo(const std::vector<Entrada>& entradas);

}  // namespace ov
