#pragma once
// The rows of the schedule viewer, built without any window: today's active commercials, events and waiting
// events slot by slot with their lengths, and the music grid of the current and the next hour. The viewer's
// window only copies these rows into its lists, so the whole refill can run off the main loop.
//
// Slot lines are read as the player reads them: an empty or "0" days field means every day, and a start or end
// date that is empty or "0" sets no limit. Nothing is created or written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/result.hpp"
#include "ovpautaje/models.hpp"

namespace ov::visor {

// One row of the upper list (today's schedule).
struct FilaVisor {
  std::string nombre;
  std::string tiempo;
  std::string dias;
  std::string inicio;
  std::string fin;
  std::string fondo;  // "#rrggbb"
  std::string color;  // "#rrggbb"
  std::int32_t peso = 400;
  bool operator==(const FilaVisor&) const = default;
};

// One row of the lower list (the grid).
struct FilaParrilla {
  std::string texto;
  std::string fondo;
  std::string color;
  std::int32_t peso = 400;
  bool operator==(const FilaParrilla&) const = default;
};

struct FilasVisor {
  std::vector<FilaVisor> superiores;
  std::vector<FilaParrilla> inferiores;
  std::string etiqueta_parrilla;
  // One text per slot or grid file that exists but could not be read (its rows are missing), in reading order.
  std::vector<std::string> errores;
};

// Length in whole seconds of a schedule item or of a file; `leer_duracion` unless a test injects another.
using LectorDuracion = std::function<std::uint64_t(std::string_view)>;

// A slot line as the viewer shows it. Dates that read are bounds; an open date ("" or "0") is none.
struct LineaVisor {
  std::string ruta;
  std::string dias;
  std::string inicio;  // as shown: "%Y%m%d", or the open field as it stands
  std::string fin;
  std::optional<Fecha> desde;
  std::optional<Fecha> hasta;
};

// Reads one slot line: every line `parsear` reads, and also a line of exactly four fields whose start or end
// date is empty or "0" (fields trimmed, as the player does). Anything else is nothing.
std::optional<LineaVisor> leer_linea_visor(std::string_view linea);

// Whether the line plays on `hoy`, whose weekday is `dia_semana` (1 Monday … 7 Sunday).
bool activa_hoy(const LineaVisor& linea, const Fecha& hoy, int dia_semana);

// The lines of a slot file in file order. A missing file has none; an unreadable or non-UTF-8 one is an error.
Result<std::vector<LineaVisor>> leer_lineas_visor(const std::filesystem::path& ruta);

// The first audio file of a folder (mp3, wav, ogg, aac, m4a, flac in any case) in path order: only regular files
// (links followed) count. Nothing when the folder cannot be listed or holds none. Lists the folder once and
// asks the file system about an entry only when the listing does not already tell its type.
std::optional<std::filesystem::path> primer_audio_de_carpeta(const std::filesystem::path& carpeta);

// Appends the grid block of day `dia` and hour `hora` read from `<datos>/parrilla`: a header with `titulo`, the
// items (or one "nothing scheduled" row), and a separator. An unreadable grid file leaves the header and the
// separator and adds its error to `errores`.
void agregar_bloque_parrilla(std::vector<FilaParrilla>& filas, const std::filesystem::path& datos, int dia, int hora,
                             std::string_view titulo, std::vector<std::string>& errores);

// Every row of the viewer for the moment `ahora`, read from the data folder `datos`.
// thread: any; blocks on file reads (runs on a worker in the viewer).
FilasVisor construir_filas(const CivilTime& ahora, const std::filesystem::path& datos, const LectorDuracion& lector);

// The status-line text for the files that could not be read: the count and the first; empty when none.
std::string texto_errores(const std::vector<std::string>& errores);

}  // namespace ov::visor
