#pragma once
// The remote control's reads and edits of the data folder: schedule slot files, grid hours, the
// remote button file (with the button panel's file as its fallback), the queue file and the three
// pending lists. Every value a client sends is checked before it names a path or enters a line;
// every rewrite is atomic and keeps the lines it does not edit byte for byte; a file that exists
// but cannot be read (or is not UTF-8) is never rewritten. A missing file reads as an empty list.
// The queue and pending-list edits hold the shared-file lock for their read and write, so a
// concurrent edit by the player or a tool is never lost; plain reads take no lock.
// thread: any (the server's file threads, never its loop); the lock keeps two threads' edits of one file apart.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "estudio/servidor/mensajes.hpp"

namespace servidor {

// `datos` is the data folder (`~/.ovtv/data`), resolved once by the caller.

// The one check of a path a client sends for the player to open or to keep in one of its line files:
// absolute (a relative path would name a file of wherever the player happened to be started), and
// nothing that cuts it short or splits its line (NUL, line break, TAB). The error names the path.
ov::Status comprobar_ruta_cliente(std::string_view ruta);
// A grid item a client sends: the marker "Hora" or a path (a folder as "/folder/*") that
// `comprobar_ruta_cliente` accepts. The error names the item by its position.
ov::Status comprobar_items_parrilla(const std::vector<std::string>& items);

// `<datos>/<kind>/<hora>/<minuto>.com`. `tipo_p` is "comerciales", "eventos" or "eventos-espera"
// ("eventos_espera" too); hora 0…23, minuto 0…59.
ov::Result<std::filesystem::path> ruta_pautaje(const std::filesystem::path& datos, std::string_view tipo_p,
                                               unsigned hora, unsigned minuto);
// `<datos>/parrilla/<dia>/<hora>-<hora+1>.mus`; dia 1…7, hora 0…23.
ov::Result<std::filesystem::path> ruta_parrilla(const std::filesystem::path& datos, unsigned dia, unsigned hora);
// `<datos>/tmp/comercialeslist4`, `eventoslist` or `eventos-esperalist`, for "comerciales", "eventos" or
// "eventos_espera" ("eventos-espera" too).
ov::Result<std::filesystem::path> ruta_cola(const std::filesystem::path& datos, std::string_view tipo_cola);
std::filesystem::path ruta_botonera_remota(const std::filesystem::path& datos);  // `<datos>/botonera-remote.json`
std::filesystem::path ruta_playlist(const std::filesystem::path& datos);         // `<datos>/tmp/playlist4`

// Slot lines: blank lines and lines beginning with "#" skipped, lines of fewer than four "|" pieces
// skipped, the first four pieces trimmed.
ov::Result<std::vector<EntradaRemota>> leer_pautaje(const std::filesystem::path& datos, std::string_view tipo_p,
                                                    unsigned hora, unsigned minuto);
// Replaces the whole slot file with one line per entry (creating its folders). Every entry is
// checked first: `ruta` the marker "Hora", a stream address (http:// or https://, with its seconds
// after a TAB) or a path `comprobar_ruta_cliente` accepts; no "|", line break or NUL anywhere; `dias`
// only digits 1…7; `inicio` and `fin` "", "0" or a real YYYYmmdd date.
ov::Status escribir_pautaje(const std::filesystem::path& datos, std::string_view tipo_p, unsigned hora, unsigned minuto,
                            const std::vector<EntradaRemota>& entradas);

// Grid items: blank lines and lines beginning with "#" skipped, other lines kept as they stand but
// for carriage returns at their end.
ov::Result<std::vector<std::string>> leer_parrilla(const std::filesystem::path& datos, unsigned dia, unsigned hora);
// Replaces the hour's music list; an item holding CR, LF, TAB or NUL is refused.
ov::Status escribir_parrilla(const std::filesystem::path& datos, unsigned dia, unsigned hora,
                             const std::vector<std::string>& items);
// The source hour's items written over the target hour; an unreadable source leaves the target alone.
ov::Status copiar_hora_parrilla(const std::filesystem::path& datos, unsigned dia_orig, unsigned hora_orig,
                                unsigned dia_dest, unsigned hora_dest);

// The remote button file when it reads strictly (even when empty); otherwise the filled slots of the
// button panel's tabs as the panel reads them (`storage_botonera::cargar_de`), numbered from 0 in order,
// without colour.
ov::Result<std::vector<BotonRemoto>> leer_botonera(const std::filesystem::path& datos);
// Writes the remote button file in its pretty form, as given. The data folder is not created.
ov::Status escribir_botonera(const std::filesystem::path& datos, const std::vector<BotonRemoto>& botones);

// The queue as the player sees it: exactly the lines the player plays, in order, so the positions a
// client sends address the entries it was shown.
ov::Result<std::vector<TrackRemoto>> leer_playlist(const std::filesystem::path& datos);
// Appends "ruta TAB duracion LF" in one write. `ruta` may hold no line break, TAB or NUL; `duracion`
// only digits, ":" and ".". The tmp folder is not created.
ov::Status agregar_al_playlist(const std::filesystem::path& datos, std::string_view ruta, std::string_view duracion);

// The queue as the server last showed it to clients (the last `PlaylistCambiada` pushed or `PlaylistObtenida`
// answered); never changed once made, so the loop and the file threads share it.
using VistaCola = std::shared_ptr<const std::vector<TrackRemoto>>;

// The entry a client names by its position `indice`. Without a view, the entry at that position of the file as it
// stands. With one, the entry at that position of the view, found again in the file where it stands now by its path
// and which of the entries with that path it is: the player takes a line out whenever it starts an entry, and the
// edit may reach the file long after the client looked. It is refused, the file untouched, when that entry is no
// longer in the file, or when entries with its path came or went meanwhile (which of them was meant is then
// unknown); an index past the end of the view or the file is refused too.
// Removes that entry; every other line keeps its bytes. `ruta_editada`, when given, takes the path of the entry
// edited (as the player reads it from its line) once the edit is in the file.
ov::Status eliminar_de_playlist(const std::filesystem::path& datos, std::uint64_t indice, const VistaCola& vista = {},
                                std::string* ruta_editada = nullptr);
// Swaps that entry with the entry now above or below it. The first entry up and the last down are refused, the file
// untouched.
ov::Status mover_en_playlist(const std::filesystem::path& datos, std::uint64_t indice, bool arriba,
                             const VistaCola& vista = {}, std::string* ruta_editada = nullptr);

// The non-blank lines of a pending list, trimmed.
ov::Result<std::vector<std::string>> leer_cola(const std::filesystem::path& datos, std::string_view tipo_cola);
// A pending list as the server last showed it to one client (its last `ColaObtenida`); never changed once made.
using VistaLista = std::shared_ptr<const std::vector<std::string>>;
// Removes the line a client names by its position `indice`; every other line keeps its bytes. Without a view, the
// line at that position of `leer_cola` as the file stands; with one, the line at that position of the view, found
// again by its text and which of the lines with that text it is (the player takes a list's first line out as it
// airs it). Refused, the file untouched, when that line went, when lines with its text came or went meanwhile, or
// when the index is past the end.
ov::Status eliminar_de_cola(const std::filesystem::path& datos, std::string_view tipo_cola, std::uint64_t indice,
                            const VistaLista& vista = {});

}  // namespace servidor
