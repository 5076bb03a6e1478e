/*
 * Decides what the schedule editor's list actions may do and applies row removals and swaps to a
 * slot file. Both row operations pass a callback to one shared routine, which reads the file
 * afresh under its lock, checks that the chosen row still holds the expected line, and only then
 * lets the callback edit the lines. The text is rebuilt only when the callback reports `hecho`;
 * I/O and size failures travel separately, as errors. The remaining functions work on their
 * arguments alone and touch no file.
 */
#include "ovpautaje/acciones_pautaje.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/line_text.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "ovpautaje/editor_pautaje.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage.hpp"

namespace ov {
namespace {

// Matched against an extension already lower-cased and cut after its dot, so entries must be lower
// case and carry no dot.
constexpr std::string_view kExtensiones[] = {"mp3", "wav", "ogg", "aac", "m4a", "flac", "ondivo"};

// Applies `cambio` to the file's lines (and to the rows the list would show of them) under the slot's lock.
Result<ResultadoFila> cambiar_filas(
    std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t fila, std::string_view linea,
    const std::function<ResultadoFila(std::vector<std::string>&, const std::vector<FilaEditor>&)>& cambio) {
  auto ruta = storage::ruta_archivo(tipo, hora, minuto);
  if (!ruta) return Error{ruta.error()};
  std::error_code ec;
  // The lock is named after the hour folder's real location, so the folder must exist first.
  std::filesystem::create_directories(ruta->parent_path(), ec);
  if (ec) return make_error(ruta->parent_path().string() + ": " + ec.message());
  // Starting from this value lets the early exits below, for a missing file or a row that no
  // longer matches, report a change on disk without setting anything.
  ResultadoFila resultado = ResultadoFila::cambio_en_disco;
  auto editado = edit_shared_file(*ruta, [&](std::optional<std::string>& texto) -> Result<bool> {
    if (!texto) return false;
    if (auto cabe = check_size_bound(*ruta, texto->size(), storage::kMaxBytesArchivo); !cabe)
      return Error{cabe.error()};
    const std::vector<FilaEditor> filas = filas_de_texto(*texto);
    // The bounds test must come first: the file may have fewer rows now than when the list was
    // read.
    if (fila >= filas.size() || filas[fila].linea != linea) return false;
    std::vector<std::string> lineas;
    // Copies, so the callback can erase or swap lines while `*texto` stays as read until the new
    // text has passed its size check.
    for (std::string_view l : partir_lineas_pautaje(*texto)) lineas.emplace_back(l);
    resultado = cambio(lineas, filas);
    if (resultado != ResultadoFila::hecho) return false;
    std::string nuevo;
    for (const std::string& l : lineas) {
      nuevo += l;
      nuevo += '\n';
    }
    // A last line without its line feed gains one: even a move can add a byte.
    if (auto cabe = check_size_bound(*ruta, nuevo.size(), storage::kMaxBytesArchivo); !cabe) return Error{cabe.error()};
    *texto = std::move(nuevo);
    return true;
  });
  if (!editado) return Error{editado.error()};
  return resultado;
}

}  // namespace

bool extension_soltable(std::string_view ruta) {
  // The folder part goes first, so a dot in it is not taken for an extension: "/a.b/tema" has
  // none.
  const std::size_t barra = ruta.rfind('/');
  const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  const std::size_t punto = nombre.rfind('.');
  if (punto == std::string_view::npos || punto == 0) return false;
  std::string ext(nombre.substr(punto + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::find(std::begin(kExtensiones), std::end(kExtensiones), ext) != std::end(kExtensiones);
}

std::uint32_t segundos_stream(double valor) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(valor > 0)) return 0;
  // Clamped before the cast, because converting a double outside the target's range is undefined.
  // A value such as 0.5 truncates to 0, which `ruta_stream` treats as no time limit.
  if (valor >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(valor);
}

std::string ruta_stream(std::string_view url, std::uint32_t segundos) {
  std::string ruta(url);
  if (segundos == 0) return ruta;
  char buf[16];
  // A 32-bit number has at most ten digits, so the buffer always suffices; `to_chars` writes no
  // terminating NUL, hence the append by length.
  const auto r = std::to_chars(buf, buf + sizeof buf, segundos);
  ruta += '\t';
  ruta.append(buf, r.ptr);
  return ruta;
}

Status comprobar_url_stream(std::string_view url) {
  if (!line_text::is_stream_address(url)) return make_error(i18n::tr("dialogo.url.err_esquema"));
  return {};
}

std::size_t fila_tras_mover(std::size_t fila, std::size_t filas, bool arriba) {
  if (arriba) return fila == 0 ? 0 : fila - 1;
  // Without this, `filas - 1` would wrap around to a huge value and the limit below would hold
  // nothing back.
  if (filas == 0) return 0;
  return std::min(fila + 1, filas - 1);
}

Result<ResultadoFila> eliminar_fila(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t fila,
                                    std::string_view linea) {
  return cambiar_filas(tipo, hora, minuto, fila, linea,
                       [fila](std::vector<std::string>& lineas, const std::vector<FilaEditor>& filas) {
                         // `fila` counts rows of the list, while `posicion` indexes the file's
                         // lines; the two need not be equal.
                         lineas.erase(lineas.begin() + static_cast<std::ptrdiff_t>(filas[fila].posicion));
                         return ResultadoFila::hecho;
                       });
}

Result<ResultadoFila> mover_fila(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t fila,
                                 std::string_view linea, bool arriba) {
  return cambiar_filas(tipo, hora, minuto, fila, linea,
                       [fila, arriba](std::vector<std::string>& lineas, const std::vector<FilaEditor>& filas) {
                         if (arriba ? fila == 0 : fila + 1 >= filas.size()) return ResultadoFila::sin_cambio;
                         const std::size_t otra = arriba ? fila - 1 : fila + 1;
                         std::swap(lineas[filas[fila].posicion], lineas[filas[otra].posicion]);
                         return ResultadoFila::hecho;
                       });
}

std::string linea_reproducir(std::string_view ruta) {
  return "[reproducir] " + escape_control_bytes(mask_url_credentials(ruta)) + "\n";
}

}  // namespace ov
