#pragma once
// The weekly grid: per day (1 Monday … 7 Sunday) and hour (0…23) a music list `parrilla/<d>/<h>-<h+1>.mus`
// and a sweeper-folder file `parrilla/<d>/<h>-<h+1>.pisador` under the data directory. The player, its server
// and the outside scheduler read the same files with no lock, so every write replaces the whole file atomically.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov::storage_parrilla {

// `~/.ovtv/data/parrilla`; an error when there is no home folder.
Result<std::filesystem::path> directorio_base();

// The music list and sweeper file of a day and hour; a day outside 1…7 or an hour outside 0…23 is an error.
Result<std::filesystem::path> ruta_archivo(std::uint8_t dia, std::uint8_t hora);
Result<std::filesystem::path> ruta_pisador(std::uint8_t dia, std::uint8_t hora);

// Largest grid file read (music list or sweeper file): far more than an hour of items, far less than what would
// hold the grid editor for seconds.
inline constexpr std::size_t kMaxBytesArchivo = 4u << 20;

// The items in play order: lines trimmed, blank lines dropped, duplicates kept. A missing file is an empty list;
// an unreadable or non-UTF-8 file, or one larger than `kMaxBytesArchivo`, is an error that names it.
Result<std::vector<std::string>> leer_items(std::uint8_t dia, std::uint8_t hora);

// Replaces the list: items joined by "\n" with a final "\n" (an empty list is a single "\n"). Creates the day
// folder. An item holding a line feed, carriage return or TAB, or that is not UTF-8, is refused and nothing is
// written.
Status escribir_items(std::uint8_t dia, std::uint8_t hora, const std::vector<std::string>& items);

// The same write to a music list the caller has already named (the player's server resolves the data folder once).
Status escribir_items_en(const std::filesystem::path& archivo, const std::vector<std::string>& items);

// The sweeper folder, trimmed; empty when the file is missing. An unreadable or non-UTF-8 file is an error.
Result<std::string> leer_pisador_dir(std::uint8_t dia, std::uint8_t hora);

// Stores the folder trimmed and without a line feed; a blank text removes the file.
Status escribir_pisador_dir(std::uint8_t dia, std::uint8_t hora, std::string_view carpeta);

// Creates the day folders 1…7.
Status crear_directorios();

// Replaces the target hour's list and sweeper folder with the source's (an empty source empties the target), both or
// neither: staged and committed as `copiar_dia` does, so a reader sees the old hour or the new one, and a copy
// stopped part way is finished or undone by `terminar_copia_interrumpida`. A source that cannot be read, or a
// target that cannot be replaced, leaves the target untouched.
Status copiar_hora(std::uint8_t dia_origen, std::uint8_t hora_origen, std::uint8_t dia_destino,
                   std::uint8_t hora_destino);

// `copiar_hora` for the 24 hours, all or nothing: every source is read and every target checked first (an hour that
// cannot be copied leaves the whole day as it was, and the error names it), the new files are staged in
// `tmp/copia-parrilla/` and only then moved into place, under a journal that lets an interrupted copy be finished.
// A reader sees each target hour old or new.
Status copiar_dia(std::uint8_t dia_origen, std::uint8_t dia_destino);

// Finishes a day copy that was stopped after it was decided, or drops one stopped before; nothing to do is no
// error. The grid editor calls it at start-up, off its main loop.
Status terminar_copia_interrumpida();

namespace detail {
// Called after each step of an hour or day copy (each hour staged, with `decidida` false; the journal written and each
// file moved in, with it true), so a test can stop the copy there. Empty in the programs.
inline void (*tras_paso_de_copia)(bool decidida) = nullptr;
}  // namespace detail

}  // namespace ov::storage_parrilla
