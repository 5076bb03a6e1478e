#pragma once
// Slot files of the schedule: `~/.ovtv/data/<kind>/<hour>/<minute>.com`, one slot line per entry in play order.
// The player and its server read and rewrite the same files with no lock, so every operation rereads the file,
// applies one change and replaces the whole file atomically.
//
// Operations address entries (the lines that read as `EntradaPautaje`) by index. Every other line — an open-ended
// entry ("0" or empty dates), a five-field line, a comment, a blank line — is kept byte for byte and in place:
// the player plays open-ended entries, so the tools must never drop them. A slot file that exists but cannot be
// read, or is not UTF-8, is never overwritten.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovpautaje/models.hpp"

namespace ov::storage {

// Schedule kinds in their fixed order; the name is the kind's folder under the data directory.
inline constexpr std::string_view kTipos[] = {"comerciales", "eventos", "eventos-espera"};
inline constexpr std::uint8_t kNumTipos = 3;

// `~/.ovtv/data`; an error when there is no home folder.
Result<std::filesystem::path> directorio_base();

// `<data>/<kind>/<hour>/<minute>.com`. Any hour and minute are accepted; a kind other than 0, 1, 2 is an error.
Result<std::filesystem::path> ruta_archivo(std::uint8_t tipo, unsigned hora, unsigned minuto);

// Largest slot file read: thousands of entries of long paths fit in it, while a file a hundred times larger
// (a mistake, or not a slot file at all) would hold the editors for a minute and take gigabytes.
inline constexpr std::size_t kMaxBytesArchivo = 4u << 20;

// The entries of a slot file in file order; a missing file holds none, an unreadable or non-UTF-8 file, or one
// larger than `kMaxBytesArchivo`, is an error that names it.
Result<std::vector<EntradaPautaje>> leer_entradas(const std::filesystem::path& ruta);

// Like `leer_entradas`, with any failure read as no entries (for views that only show).
std::vector<EntradaPautaje> leer_desde(const std::filesystem::path& ruta);

// Replaces the slot's entries with `entradas`, in order; lines that are not entries stay where they are.
Status escribir_entradas(std::uint8_t tipo, unsigned hora, unsigned minuto,
                         const std::vector<EntradaPautaje>& entradas);

// Appends the entry unless an entry with the same slot line is already there (then the file is not touched).
Status agregar_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, const EntradaPautaje& entrada);

// Appends the entry even when the same line is already there.
Status agregar_entrada_siempre(std::uint8_t tipo, unsigned hora, unsigned minuto, const EntradaPautaje& entrada);

// Removes the entry at `indice`; an index past the entries changes nothing.
Status eliminar_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t indice);

// Swaps the entry at `indice` with the entry before it (`arriba`) or after it; at either end nothing changes.
Status mover_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t indice, bool arriba);

// Creates the hour folders 0…23 of the three kinds.
Status crear_directorios();

struct Limpieza {
  std::size_t eliminadas = 0;        // expired entries removed, over all files
  std::vector<std::string> errores;  // files left as they were because they could not be read or written
};

// Removes the entries that ended before `hoy` from every slot file of the three kinds, hours 0…23 and minutes
// 0, 5 … 55. A file with nothing expired is not rewritten. An error only when there is no home folder.
Result<Limpieza> limpiar_caducados(const Fecha& hoy);

}  // namespace ov::storage
