/*
 * Keeps the schedule editor's settings in step with its controls, adds entries to slot files and
 * turns those files back into list rows and playing times. The control handlers write straight
 * into the shared `Estado`; the two adding functions check that state, then hand an entry built
 * from it to the storage. In the other direction a slot file's text is split into lines, each line
 * is tried as a full entry and then as one with an open date, and the resulting rows feed the time
 * totals.
 */
#include "ovpautaje/editor_pautaje.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/visor_filas.hpp"

namespace ov {
namespace {

// One or two ASCII digits (day, month) or exactly four (year); nothing else.
std::optional<unsigned> numero(std::string_view texto, std::size_t min, std::size_t max) {
  // Callers pass a `min` of at least 1 and a `max` of at most 4, so after these two checks the
  // conversion can neither fail nor overflow and its result goes unchecked.
  if (texto.size() < min || texto.size() > max) return std::nullopt;
  if (!std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned valor = 0;
  std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  return valor;
}

// A stream without a path would show its credentials as its name.
std::string nombre_mostrado(EntradaPautaje e) {
  // `e` is a copy, so the masking touches only the shown name; the row's `ruta` keeps the URL as
  // it was stored.
  e.ruta = mask_url_credentials(e.ruta);
  return nombre_display(e);
}

std::string_view mostrar_fecha(std::string_view campo, bool abierta) { return abierta ? kFechaAbierta : campo; }

}  // namespace

std::optional<Fecha> leer_fecha_dma(std::string_view texto) {
  const std::size_t a = texto.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = texto.find('/', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto d = numero(texto.substr(0, a), 1, 2);
  const auto m = numero(texto.substr(a + 1, b - a - 1), 1, 2);
  // A third slash falls into this last piece and is refused there as a non-digit: "1/3/2025/"
  // leaves "2025/", five characters.
  const auto y = numero(texto.substr(b + 1), 4, 4);
  if (!d || !m || !y) return std::nullopt;
  const Fecha f{std::chrono::year{static_cast<int>(*y)}, std::chrono::month{*m}, std::chrono::day{*d}};
  // The pieces can each look right and still name no day: 31/2/2025 passes `numero` and is refused
  // here.
  if (!f.ok()) return std::nullopt;
  return f;
}

std::string formato_fecha_dma(const Fecha& fecha) {
  char buf[16];
  auto dos = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  // Day and month fill fixed places, 0-1 and 3-4, with slashes at 2 and 5; the year follows from 6
  // without padding. 1 March 2025 gives "01/03/2025".
  dos(buf, static_cast<unsigned>(fecha.day()));
  buf[2] = '/';
  dos(buf + 3, static_cast<unsigned>(fecha.month()));
  buf[5] = '/';
  auto r = std::to_chars(buf + 6, buf + sizeof buf, static_cast<int>(fecha.year()));
  return std::string(buf, r.ptr);
}

EditorPautaje::EditorPautaje(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}

void EditorPautaje::pulsar_dia(int dia) {
  if (dia < 1 || dia > 7) return;
  bool& activo = dias_[static_cast<std::size_t>(dia - 1)];
  activo = !activo;
  // Worked out again from all seven flags, so switching the last missing day on also turns "all"
  // on, and switching one off turns it off.
  todos_ = std::all_of(dias_.begin(), dias_.end(), [](bool b) { return b; });
  const char digito = static_cast<char>('0' + dia);
  std::string& dias = estado_->dias;
  if (!activo) {
    std::erase(dias, digito);
  } else if (dias.find(digito) == std::string::npos) {
    dias.push_back(digito);
    // The digit is appended and then sorted into place: "134" with day 2 becomes "1342", then
    // "1234".
    std::sort(dias.begin(), dias.end());
  }
}

void EditorPautaje::pulsar_todos() {
  todos_ = !todos_;
  dias_.fill(todos_);
  estado_->dias = todos_ ? "1234567" : "";
}

void EditorPautaje::escribir_fecha_inicio(std::string_view texto) {
  const auto f = leer_fecha_dma(texto);
  // Validity is kept apart from the date: while the text does not read, the start/end comparison
  // goes on using the last date that did.
  texto_inicio_valido_ = f.has_value();
  if (f) estado_->fecha_inicio = *f;
}

void EditorPautaje::escribir_fecha_fin(std::string_view texto) {
  const auto f = leer_fecha_dma(texto);
  texto_fin_valido_ = f.has_value();
  if (f) estado_->fecha_fin = *f;
}

bool EditorPautaje::elegir_tipo(int posicion) {
  if (posicion < 0) return false;
  // Positions 1 and 2 map to themselves; 0 and anything above 2 give kind 0.
  estado_->tipo = posicion == 2 ? 2 : posicion == 1 ? 1 : 0;
  return true;
}

bool EditorPautaje::elegir_hora(int posicion) {
  if (posicion < 0 || posicion > 23) return false;
  estado_->hora = static_cast<std::uint8_t>(posicion);
  return true;
}

bool EditorPautaje::elegir_minuto(int posicion) {
  if (posicion < 0 || posicion > 11) return false;
  // The box lists five-minute steps, so position 7 is minute 35 and the last one, 11, is minute
  // 55.
  estado_->minuto = static_cast<std::uint8_t>(posicion * 5);
  return true;
}

Status comprobar_nueva_entrada(const Estado& estado) {
  // An empty days field would be read by the player as "every day", the opposite of what the operator chose.
  if (estado.dias.empty()) return make_error(i18n::tr("paut.err_sin_dias"));
  // Equal dates pass, which allows an entry for a single day.
  if (estado.fecha_inicio > estado.fecha_fin) return make_error(i18n::tr("paut.err_fechas"));
  return {};
}

Status agregar_al_pautaje(const Estado& estado, std::string_view ruta) {
  if (auto ok = comprobar_nueva_entrada(estado); !ok) return ok;
  const EntradaPautaje entrada{std::string(ruta), estado.dias, estado.fecha_inicio, estado.fecha_fin};
  return storage::agregar_entrada(estado.tipo, estado.hora, estado.minuto, entrada);
}

Status agregar_al_pautaje_siempre(const Estado& estado, std::string_view ruta) {
  if (auto ok = comprobar_nueva_entrada(estado); !ok) return ok;
  const EntradaPautaje entrada{std::string(ruta), estado.dias, estado.fecha_inicio, estado.fecha_fin};
  return storage::agregar_entrada_siempre(estado.tipo, estado.hora, estado.minuto, entrada);
}

// The pieces are views into `texto`, which must outlive them. "a\n\nb\n" gives "a", "" and "b":
// inner empty lines are kept so that positions match the file, while the final line break adds no
// line.
std::vector<std::string_view> partir_lineas_pautaje(std::string_view texto) {
  std::vector<std::string_view> lineas;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) fin = texto.size();
    lineas.push_back(texto.substr(pos, fin - pos));
    pos = fin + 1;
  }
  return lineas;
}

std::vector<FilaEditor> filas_de_texto(std::string_view texto) {
  std::vector<FilaEditor> filas;
  // Counts parsed entries only, whereas `n` counts every line. With an open-dated line first and a
  // full entry second, the entry gets index 0 and position 1.
  std::size_t entradas = 0;
  const auto lineas = partir_lineas_pautaje(texto);
  for (std::size_t n = 0; n < lineas.size(); ++n) {
    const std::string_view linea = lineas[n];
    // Entries are exactly the lines the storage counts, so a row's index is the storage's index.
    if (auto e = parsear(linea)) {
      filas.push_back(FilaEditor{nombre_mostrado(*e), e->dias, formato_fecha(e->inicio), formato_fecha(e->fin), e->ruta,
                                 entradas++, std::string(linea), n});
      continue;
    }
    auto abierta = visor::leer_linea_visor(linea);
    // A line with both dates closed that `parsear` refused is left out of the list, as is one the
    // viewer cannot read either.
    if (!abierta || (abierta->desde && abierta->hasta)) continue;
    const EntradaPautaje e{abierta->ruta, abierta->dias, {}, {}};
    filas.push_back(FilaEditor{
        nombre_mostrado(e), abierta->dias, std::string(mostrar_fecha(abierta->inicio, !abierta->desde)),
        std::string(mostrar_fecha(abierta->fin, !abierta->hasta)), abierta->ruta, std::nullopt, std::string(linea), n});
  }
  return filas;
}

Result<std::vector<FilaEditor>> filas_editor(const std::filesystem::path& ruta) {
  struct stat st {};
  // Only "does not exist" means an empty slot; any other `stat` failure goes on to the read, whose
  // error reaches the caller.
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return std::vector<FilaEditor>{};
  auto texto = read_text_file(ruta, storage::kMaxBytesArchivo);
  if (!texto) return Error{texto.error()};
  return filas_de_texto(*texto);
}

std::uint64_t segundos_entrada(std::string_view ruta, const std::function<std::uint64_t(std::string_view)>& lector) {
  if (const std::size_t tab = ruta.find('\t'); tab != std::string_view::npos && ruta.starts_with("http")) {
    const std::string_view texto = ruta.substr(tab + 1);
    std::uint64_t segundos = 0;
    const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
    return r.ec == std::errc() && r.ptr == texto.data() + texto.size() ? segundos : 0;
  }
  return lector(ruta);
}

TiemposFranja tiempos_franja(std::uint8_t tipo, unsigned hora, unsigned minuto,
                             const std::function<std::uint64_t(std::string_view)>& lector) {
  TiemposFranja t;
  for (unsigned m = 0; m < 60; m += 5) {
    auto ruta = storage::ruta_archivo(tipo, hora, m);
    if (!ruta) continue;
    auto filas = filas_editor(*ruta);
    if (!filas) continue;
    std::uint64_t suma = 0;
    for (const FilaEditor& f : *filas) suma += segundos_entrada(f.ruta, lector);
    t.hora += suma;
    // `corte` is set only when `minuto` is one of the multiples of 5 visited here; otherwise it
    // stays 0 while `hora` is still complete.
    if (m == minuto) t.corte = suma;
  }
  return t;
}

}  // namespace ov
