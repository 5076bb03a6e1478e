#include "informes/datos.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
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

// The first `n` characters (not bytes) of UTF-8 text, so a cut never splits a character.
std::string_view primeros_caracteres(std::string_view texto, size_t n) {
  size_t fin = 0;
  for (size_t vistos = 0; fin < texto.size(); ++fin) {
    if ((static_cast<unsigned char>(texto[fin]) & 0xC0) != 0x80 && vistos++ == n) break;
  }
  return texto.substr(0, fin);
}

// True when no byte has its high bit set, eight bytes at a time: a log is nearly always plain ASCII, which is
// valid UTF-8 without decoding a character.
bool solo_ascii(std::string_view texto) {
  size_t i = 0;
  for (; i + 8 <= texto.size(); i += 8) {
    uint64_t ocho;
    std::memcpy(&ocho, texto.data() + i, 8);
    if ((ocho & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0x80) != 0) return false;
  }
  return true;
}

// Asks the kernel to back a large block with huge pages when it first touches it. A year of entries is some
// 20 MB written once: in 4 KiB pages that is 5 000 page faults, which on a virtual machine cost more than
// reading and splitting the logs. Only advice: where the kernel declines, nothing changes.
void pedir_paginas_grandes(void* inicio, std::size_t bytes) {
  constexpr std::uintptr_t kGrande = std::uintptr_t{2} << 20;
  const auto desde = (reinterpret_cast<std::uintptr_t>(inicio) + kGrande - 1) & ~(kGrande - 1);
  const auto hasta = (reinterpret_cast<std::uintptr_t>(inicio) + bytes) & ~(kGrande - 1);
  if (hasta > desde) ::madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_HUGEPAGE);
}

// Runs `trabajo(i)` for every i below `n` on up to `kHilosLectura` threads; returns when all are done.
template <class Trabajo>
void en_paralelo(std::size_t n, const Trabajo& trabajo) {
  if (n == 0) return;
  const std::size_t hilos = std::min(std::clamp<std::size_t>(usable_cpus(), 1, kHilosLectura), n);
  WorkQueue cola(hilos, WorkQueue::WithoutThread::RunHere);
  for (std::size_t i = 0; i < n; ++i) cola.post([&trabajo, i] { trabajo(i); });
  cola.wait_idle();
}

// One selected log while the selection is listed.
struct Listado {
  std::string nombre;
  LogsElegidos::Log log;
};

}  // namespace

// Reads at most `log.tamano` bytes: a log the player appends to meanwhile is read as it was when listed, up to a
// line end, since the player writes whole lines at once.
std::string_view leer_log(const LogsElegidos::Log& log, char* destino) {
  const int fd = ::open(log.ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::size_t leidos = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (leidos < log.tamano) {
      const ssize_t n = ::read(fd, destino + leidos, log.tamano - leidos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) leidos = 0;  // a read error: the file gives nothing rather than a part
        break;
      }
      leidos += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  const std::string_view texto(destino, leidos);
  if (!solo_ascii(texto) && !is_valid_utf8(texto)) return {};
  return texto;
}

namespace {

bool digitos(std::string_view texto, std::size_t desde, std::size_t n) {
  for (std::size_t i = desde; i < desde + n; ++i) {
    if (texto[i] < '0' || texto[i] > '9') return false;
  }
  return true;
}

// Whether "YYYY-MM-DD,HH:MM:SS," starts at `i`.
bool empieza_registro(std::string_view texto, std::size_t i) {
  if (i + 20 > texto.size()) return false;
  return texto[i + 4] == '-' && texto[i + 7] == '-' && texto[i + 10] == ',' && texto[i + 13] == ':' &&
         texto[i + 16] == ':' && texto[i + 19] == ',' && digitos(texto, i, 4) && digitos(texto, i + 5, 2) &&
         digitos(texto, i + 8, 2) && digitos(texto, i + 11, 2) && digitos(texto, i + 14, 2) &&
         digitos(texto, i + 17, 2);
}

// The next glued record at or after `desde` of a line, found from the time's first ':' (a line nearly always has
// only the two of its own time), or npos.
std::size_t siguiente_pegado(std::string_view texto, std::size_t desde) {
  for (std::size_t dos = texto.find(':', desde + 13); dos != std::string_view::npos; dos = texto.find(':', dos + 1)) {
    const std::size_t i = dos - 13;
    if (i > desde && empieza_registro(texto, i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t registro_pegado(std::string_view linea) {
  // The cheap common case first: two ':' in all are the line's own time.
  const std::size_t primero = linea.find(':');
  if (primero == std::string_view::npos) return std::string_view::npos;
  const std::size_t segundo = linea.find(':', primero + 1);
  if (segundo == std::string_view::npos || linea.find(':', segundo + 1) == std::string_view::npos) {
    return std::string_view::npos;
  }
  return siguiente_pegado(linea, 0);
}

std::size_t registros_como_mucho(std::string_view texto) {
  std::size_t n = static_cast<std::size_t>(std::count(texto.begin(), texto.end(), '\n')) + 1;
  // A glued record has a line start that is not after a line end: "DDDD-DD-DD,DD:DD:DD," mid-line.
  for (std::size_t i = siguiente_pegado(texto, 0); i != std::string_view::npos; i = siguiente_pegado(texto, i)) {
    if (texto[i - 1] != '\n') ++n;
  }
  return n;
}

std::string_view recortar_linea(std::string_view linea) {
  // A line whose ends are printable ASCII has no white space to trim.
  auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!linea.empty() && visible(linea.front()) && visible(linea.back())) return linea;
  return trim_unicode(linea);
}

std::string minusculas(std::string_view texto) {
  if (texto.empty()) return {};  // an empty view may carry no pointer at all, which GLib refuses
  gchar* bajo = g_utf8_strdown(texto.data(), static_cast<gssize>(texto.size()));
  std::string resultado(bajo);
  g_free(bajo);
  return resultado;
}

std::string_view prefijo_categoria(std::string_view categoria) {
  if (categoria == "Comerciales") return "OV6-comercial-";
  if (categoria == "Parrilla") return "OV6-parrilla-";
  if (categoria == "Eventos") return "OV6-evento-";
  return {};
}

bool partir_linea(std::string_view linea, PartesLinea& partes) {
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
  partes.fecha = linea.substr(0, c0);
  partes.hora = entre(c0, c1);
  partes.ruta = ruta;
  partes.nombre = nombre_en_ruta(ruta);
  partes.segundos = leer_segundos(segundos);
  return true;
}

bool leer_linea(std::string_view linea, Entrada& entrada) {
  PartesLinea partes;
  if (!partir_linea(linea, partes)) return false;
  entrada.fecha.assign(partes.fecha);
  entrada.hora.assign(partes.hora);
  entrada.ruta.assign(partes.ruta);
  entrada.nombre.assign(partes.nombre);
  entrada.segundos = partes.segundos;
  return true;
}

std::string_view nombre_en_ruta(std::string_view ruta) {
  // The last component that names something: empty and "." components are skipped; ".." names nothing.
  size_t fin = ruta.size();
  while (fin > 0) {
    const size_t barra = ruta.rfind('/', fin - 1);
    const size_t inicio = barra == std::string_view::npos ? 0 : barra + 1;
    const std::string_view componente = ruta.substr(inicio, fin - inicio);
    if (componente == "..") break;
    if (!componente.empty() && componente != ".") return componente;
    if (barra == std::string_view::npos) break;
    fin = barra;
  }
  return ruta;
}

std::string nombre_de_ruta(std::string_view ruta) { return std::string(nombre_en_ruta(ruta)); }

std::shared_ptr<const LogsElegidos> listar_logs(std::string_view categoria, std::string_view desde,
                                                std::string_view hasta) {
  auto resultado = std::make_shared<LogsElegidos>();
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
  std::vector<Listado> archivos;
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
    std::error_code ec_tamano;
    const auto tamano = it->file_size(ec_tamano);
    if (ec_tamano) continue;  // not a regular file, or gone
    archivos.push_back({ruta.filename().native(), {ruta, static_cast<std::size_t>(tamano)}});
  }
  std::sort(archivos.begin(), archivos.end(), [](const Listado& a, const Listado& b) { return a.nombre < b.nombre; });
  resultado->archivos.reserve(archivos.size());
  for (Listado& archivo : archivos) resultado->archivos.push_back(std::move(archivo.log));
  return resultado;
}

std::vector<Entrada> entradas_de(const LogsElegidos& logs) {
  // A year is 365 files: they are read on several threads into one block, written once.
  std::vector<std::size_t> desde(logs.archivos.size());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < logs.archivos.size(); ++i) {
    desde[i] = bytes;
    bytes += logs.archivos[i].tamano;
  }
  const std::unique_ptr<char[]> bloque(new char[std::max<std::size_t>(bytes, 1)]);
  pedir_paginas_grandes(bloque.get(), bytes);
  std::vector<std::string_view> textos(logs.archivos.size());
  en_paralelo(textos.size(), [&](std::size_t i) { textos[i] = leer_log(logs.archivos[i], bloque.get() + desde[i]); });

  // Each file is split on several threads straight into slots of its own in the result, so every byte of the
  // result is written once; only the slots of lines that were skipped close up at the end.
  struct Tramo {
    std::size_t inicio = 0;  // its first slot
    std::size_t leidas = 0;  // entries it gave
  };
  std::vector<Tramo> tramos(logs.archivos.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < tramos.size(); ++i) {
    const std::string_view texto = textos[i];
    tramos[i].inicio = total;
    if (!texto.empty()) total += registros_como_mucho(texto);
  }
  std::vector<Entrada> resultado;
  resultado.reserve(total);
  pedir_paginas_grandes(resultado.data(), resultado.capacity() * sizeof(Entrada));
  resultado.resize(total);
  Entrada* const base = resultado.data();
  en_paralelo(tramos.size(), [&](std::size_t i) {
    Tramo& tramo = tramos[i];
    por_lineas(textos[i], [&](std::string_view linea) {
      if (leer_linea(linea, base[tramo.inicio + tramo.leidas])) ++tramo.leidas;
    });
  });
  std::size_t llenas = 0;
  for (const Tramo& tramo : tramos) {
    if (tramo.inicio != llenas) std::move(base + tramo.inicio, base + tramo.inicio + tramo.leidas, base + llenas);
    llenas += tramo.leidas;
  }
  resultado.resize(llenas);
  return resultado;
}

std::vector<Entrada> cargar_entradas(std::string_view categoria, std::string_view desde, std::string_view hasta) {
  return entradas_de(*listar_logs(categoria, desde, hasta));
}

std::vector<Entrada> filtrar_por_titulo(const std::vector<Entrada>& entradas, std::string_view busqueda) {
  const std::string buscada = minusculas(busqueda);
  if (buscada.empty()) return entradas;
  std::vector<Entrada> resultado;
  // Lower-casing is decided once per title: a year is 150 000 entries of a few thousand titles.
  std::unordered_map<std::string_view, bool> pasa;
  for (const Entrada& entrada : entradas) {
    auto [pos, nuevo] = pasa.try_emplace(entrada.nombre);
    if (nuevo) pos->second = minusculas(entrada.nombre).find(buscada) != std::string::npos;
    if (pos->second) resultado.push_back(entrada);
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
    grupo->misma_duracion = grupo->misma_duracion && entrada.segundos == grupo->segundos;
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
