#include "informes/datos.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/text.hpp"
#include "common/work_queue.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".txt";
// Threads that read a range's logs at the most.
constexpr std::size_t kHilosLectura = 8;

// "%Y-%m-%d" with four-digit year and two-digit month and day, as the player writes it; a calendar date
// that does not exist (2024-02-30) is not a date.
std::optional<std::chrono::year_month_day> leer_fecha(std::string_view texto) {
  if (texto.size() != 10 || texto[4] != '-' || texto[7] != '-') return std::nullopt;
  int partes[3] = {0, 0, 0};
  const size_t inicios[3] = {0, 5, 8};
  const size_t largos[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = inicios[p]; i < inicios[p] + largos[p]; ++i) {
      if (texto[i] < '0' || texto[i] > '9') return std::nullopt;
      partes[p] = partes[p] * 10 + (texto[i] - '0');
    }
  }
  const std::chrono::year_month_day fecha{std::chrono::year{partes[0]},
                                          std::chrono::month{static_cast<unsigned>(partes[1])},
                                          std::chrono::day{static_cast<unsigned>(partes[2])}};
  if (!fecha.ok()) return std::nullopt;
  return fecha;
}

// An optional "+" then digits only, within 32 bits; anything else is 0.
uint32_t leer_segundos(std::string_view texto) {
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  if (texto.empty()) return 0;
  uint64_t valor = 0;
  for (const char c : texto) {
    if (c < '0' || c > '9') return 0;
    valor = valor * 10 + static_cast<uint64_t>(c - '0');
    if (valor > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(valor);
}

std::string minusculas(std::string_view texto) {
  if (texto.empty()) return {};  // an empty view may carry no pointer at all, which GLib refuses
  gchar* bajo = g_utf8_strdown(texto.data(), static_cast<gssize>(texto.size()));
  std::string resultado(bajo);
  g_free(bajo);
  return resultado;
}

// The first `n` characters (not bytes) of UTF-8 text, so a cut never splits a character.
std::string_view primeros_caracteres(std::string_view texto, size_t n) {
  size_t fin = 0;
  for (size_t vistos = 0; fin < texto.size(); ++fin) {
    if ((static_cast<unsigned char>(texto[fin]) & 0xC0) != 0x80 && vistos++ == n) break;
  }
  return texto.substr(0, fin);
}

void leer_archivo(const fs::path& ruta, std::vector<Entrada>& destino) {
  const auto texto = read_text_file(ruta);
  if (!texto) return;
  const std::string_view todo = *texto;
  // A year of logs is some 150 000 entries: grow once per file, geometrically, rather than line by line.
  const size_t necesarias = destino.size() + static_cast<size_t>(std::count(todo.begin(), todo.end(), '\n')) + 1;
  if (necesarias > destino.capacity()) destino.reserve(std::max(necesarias, destino.capacity() * 2));
  Entrada entrada;
  size_t inicio = 0;
  while (inicio < todo.size()) {
    size_t fin = todo.find('\n', inicio);
    if (fin == std::string_view::npos) fin = todo.size();
    // Trimming also takes the "\r" of a CRLF line end.
    const std::string_view linea = trim_unicode(todo.substr(inicio, fin - inicio));
    inicio = fin + 1;
    if (linea.empty()) continue;
    if (leer_linea(linea, entrada)) destino.push_back(std::move(entrada));
  }
}

}  // namespace

std::string_view prefijo_categoria(std::string_view categoria) {
  if (categoria == "Comerciales") return "OV6-comercial-";
  if (categoria == "Parrilla") return "OV6-parrilla-";
  if (categoria == "Eventos") return "OV6-evento-";
  return {};
}

bool leer_linea(std::string_view linea, Entrada& entrada) {
  constexpr auto npos = std::string_view::npos;
  const size_t c0 = linea.find(',');
  const size_t c1 = c0 == npos ? npos : linea.find(',', c0 + 1);
  const size_t c2 = c1 == npos ? npos : linea.find(',', c1 + 1);
  if (c2 == npos) return false;  // fewer than four pieces

  auto entre = [&](size_t a, size_t b) { return linea.substr(a + 1, b - a - 1); };
  std::string_view ruta;
  std::string_view segundos;
  // The writer's line ends in "<seconds>,seg,<kind>" and quotes nothing, so a comma in the path only shows
  // as extra pieces in the middle: read the fixed fields from the right and keep what lies between as the path.
  const size_t ultima = linea.rfind(',');
  const size_t antes_seg = ultima > c2 ? linea.rfind(',', ultima - 1) : npos;
  const size_t antes_segundos = antes_seg != npos && antes_seg > c2 ? linea.rfind(',', antes_seg - 1) : npos;
  if (antes_segundos != npos && antes_segundos >= c2 && entre(antes_seg, ultima) == "seg") {
    ruta = entre(c1, antes_segundos);
    segundos = entre(antes_segundos, antes_seg);
  } else {
    // A line without the "seg" marker (date, time, path, seconds, maybe more) has no right-hand anchor.
    ruta = entre(c1, c2);
    const size_t c3 = linea.find(',', c2 + 1);
    segundos = entre(c2, c3 == npos ? linea.size() : c3);
  }
  entrada.fecha.assign(linea.substr(0, c0));
  entrada.hora.assign(entre(c0, c1));
  entrada.ruta.assign(ruta);
  entrada.nombre = nombre_de_ruta(ruta);
  entrada.segundos = leer_segundos(segundos);
  return true;
}

std::string nombre_de_ruta(std::string_view ruta) {
  // The last component that names something: empty and "." components are skipped; ".." names nothing.
  size_t fin = ruta.size();
  while (fin > 0) {
    const size_t barra = ruta.rfind('/', fin - 1);
    const size_t inicio = barra == std::string_view::npos ? 0 : barra + 1;
    const std::string_view componente = ruta.substr(inicio, fin - inicio);
    if (componente == "..") break;
    if (!componente.empty() && componente != ".") return std::string(componente);
    if (barra == std::string_view::npos) break;
    fin = barra;
  }
  return std::string(ruta);
}

std::vector<Entrada> cargar_entradas(std::string_view categoria, std::string_view desde, std::string_view hasta) {
  std::vector<Entrada> resultado;
  const std::string_view prefijo = prefijo_categoria(categoria);
  if (prefijo.empty()) return resultado;
  const auto inferior = leer_fecha(desde);
  const auto superior = leer_fecha(hasta);

  const auto datos = data_dir();
  if (!datos) return resultado;
  const fs::path carpeta = *datos / "reporte";

  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec) return resultado;
  std::vector<std::pair<std::string, fs::path>> archivos;
  for (const fs::directory_iterator fin; it != fin; it.increment(ec)) {
    if (ec) break;
    const fs::path& ruta = it->path();
    const std::string nombre = to_valid_utf8(ruta.filename().native());
    if (nombre.size() < prefijo.size() + kExtension.size() || !nombre.starts_with(prefijo) ||
        !nombre.ends_with(kExtension)) {
      continue;
    }
    // A log whose name carries no date (an operator's "OV6-comercial-copia.txt") belongs to no day, so
    // no range can leave it out: it is read for every range.
    const auto fecha =
        leer_fecha(std::string_view(nombre).substr(prefijo.size(), nombre.size() - prefijo.size() - kExtension.size()));
    if (fecha && inferior && *fecha < *inferior) continue;
    if (fecha && superior && *fecha > *superior) continue;
    archivos.emplace_back(ruta.filename().native(), ruta);
  }
  std::sort(archivos.begin(), archivos.end());
  // A year is 365 files: they are read and split on several threads, each file into a list of its own, and
  // the lists joined in file order.
  std::vector<std::vector<Entrada>> por_archivo(archivos.size());
  {
    const std::size_t hilos = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kHilosLectura);
    WorkQueue cola(std::min(hilos, archivos.size()), WorkQueue::WithoutThread::RunHere);
    for (std::size_t i = 0; i < archivos.size(); ++i) {
      cola.post([&archivos, &por_archivo, i] { leer_archivo(archivos[i].second, por_archivo[i]); });
    }
    cola.wait_idle();
  }
  std::size_t total = 0;
  for (const auto& entradas : por_archivo) total += entradas.size();
  resultado.reserve(total);
  for (auto& entradas : por_archivo) std::move(entradas.begin(), entradas.end(), std::back_inserter(resultado));
  return resultado;
}

std::vector<Entrada> filtrar_por_titulo(const std::vector<Entrada>& entradas, std::string_view busqueda) {
  const std::string buscada = minusculas(busqueda);
  if (buscada.empty()) return entradas;
  std::vector<Entrada> resultado;
  for (const Entrada& entrada : entradas) {
    if (minusculas(entrada.nombre).find(buscada) != std::string::npos) resultado.push_back(entrada);
  }
  return resultado;
}

Agrupacion agrupar(const std::vector<Entrada>& entradas) {
  Agrupacion grupos;
  // A year of music is some 150 000 airings of a few thousand titles: find a title by hash, not by walking
  // the ordered map, and take the date from the end of the title's map, where logs read in date order add it.
  // Keys view the entries' own texts, which outlive this map.
  std::unordered_map<std::string_view, GrupoTitulo*> por_titulo;
  for (const Entrada& entrada : entradas) {
    GrupoTitulo*& grupo = por_titulo[entrada.nombre];
    if (grupo == nullptr) {
      auto pos = grupos.try_emplace(entrada.nombre).first;
      pos->second.segundos = entrada.segundos;
      grupo = &pos->second;
    }
    auto& fechas = grupo->fechas;
    auto fecha = fechas.empty() ? fechas.end() : std::prev(fechas.end());
    if (fecha == fechas.end() || fecha->first != entrada.fecha) {
      fecha = fechas.try_emplace(fechas.end(), entrada.fecha);
    }
    fecha->second.emplace_back(primeros_caracteres(entrada.hora, 5));
    grupo->segundos_total += entrada.segundos;
    ++grupo->emisiones;
  }
  return grupos;
}

std::vector<TotalTitulo> totales_por_titulo(const std::vector<Entrada>& entradas) {
  std::vector<TotalTitulo> totales;
  std::unordered_map<std::string_view, std::size_t> por_titulo;
  for (const Entrada& entrada : entradas) {
    auto [pos, nuevo] = por_titulo.try_emplace(entrada.nombre, totales.size());
    if (nuevo) totales.push_back({entrada.nombre, 0, 0});
    TotalTitulo& total = totales[pos->second];
    ++total.emisiones;
    total.segundos_total += entrada.segundos;
  }
  // std::string's order is byte-wise, as the map of `agrupar`.
  std::sort(totales.begin(), totales.end(),
            [](const TotalTitulo& a, const TotalTitulo& b) { return a.titulo < b.titulo; });
  return totales;
}

}  // namespace ov
