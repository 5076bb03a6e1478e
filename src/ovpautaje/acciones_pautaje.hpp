#pragma once
// What the schedule editor's list actions decide, without any window: which dropped files may join a slot, the
// slot path of a stream, the row selected after a move, and the row operations, which change a slot file only
// when the row the operator chose is still the line it was when the list was read.
// thread: GTK main thread (each row operation reads and writes one small slot file).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// Whether a dropped file may join a slot: its name's extension, lower-cased, is mp3, wav, ogg, aac, m4a, flac or
// ondivo. A name without an extension, or one that is only an extension (".mp3"), may not.
bool extension_soltable(std::string_view ruta);

// The stream's play time from the dialog's seconds: below 0 (or not a number) is 0, above 4294967295 is that,
// fractions are dropped.
std::uint32_t segundos_stream(double valor);

// The slot path of a stream: the URL alone for 0 seconds (no time limit), else the URL, a TAB and the seconds.
std::string ruta_stream(std::string_view url, std::uint32_t segundos);

// Refuses a URL the player cannot play: it must begin with "http://" or "https://".
Status comprobar_url_stream(std::string_view url);

// The row to select after moving row `fila` of `filas` rows up or down: the row it went to, held inside the list.
std::size_t fila_tras_mover(std::size_t fila, std::size_t filas, bool arriba);

enum class ResultadoFila {
  hecho,            // the file was changed
  sin_cambio,       // nothing to do (the first row up, the last row down); the file was not written
  cambio_en_disco,  // the row no longer holds the line the list showed; the file was not written
};

// Under the slot file's lock: when the list's row `fila` (see `filas_de_texto`) still holds `linea`, removes it.
Result<ResultadoFila> eliminar_fila(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t fila,
                                    std::string_view linea);

// Under the slot file's lock: when row `fila` still holds `linea`, swaps it with the row above (`arriba`) or below.
// Every other line of the file keeps its bytes and its place.
Result<ResultadoFila> mover_fila(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t fila,
                                 std::string_view linea, bool arriba);

// The line "▶" prints for a slot path: "[reproducir] " + the path with its credentials masked and its control
// bytes escaped + "\n".
std::string linea_reproducir(std::string_view ruta);

}  // namespace ov
