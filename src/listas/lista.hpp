#pragma once
// The playlist editor's list of tracks and its `.ondivo` files, without any window: the entry record, the
// file's text as the editor writes and reads it, the lengths and the total as shown, and the few checks on the
// names a drop or the operator hands over.
// thread: any, unless a function says it blocks (those run off the main loop).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov::listas {

struct Entry {
  std::string path;           // as read from the file or received from a drop
  std::string name;           // file stem, "Audio" when none
  std::string duration_text;  // as shown and as written back; empty while the length is being measured
  double seconds = 0;         // summed for the total
  std::uint64_t id = 0;       // the window's handle for a measurement that comes back later; never written
};

// Lengths as the probe gives them.
struct Medida {
  std::string duration_text;  // "MM:SS.000"
  double seconds = 0;
};

// Extension (after the last '.', not a leading one) is flac, mp3, wav, ogg, m4a, mp4, mkv or avi in any ASCII
// case. Only the name is looked at.
bool is_audio(std::string_view path);

// The file stem; "Audio" when there is none or it is not UTF-8.
std::string nombre_de(std::string_view path);

// Whole seconds (truncated; negative or NaN gives 0) as minutes of at least two digits, ":", two digits, ".000".
std::string texto_duracion(double seconds);

// The total of the list: the sum truncated to whole seconds (negative or NaN gives 0) as "HH:MM:SS", the hours
// not limited to 99.
std::string texto_total(const std::vector<Entry>& entries);

// The measured length of one file: the header readers, ffprobe as fallback. A relative path or an unreadable
// file gives "00:00.000" and 0. Blocks on the file (and at worst on ffprobe).
Medida probe_duration(const std::filesystem::path& path);

// The entries of a playlist file's text. An entry without a duration text comes with an empty one, to be
// measured. A line whose path holds a carriage return is left out.
std::vector<Entry> parsear_lista(std::string_view texto);

// Reads a playlist file: an unreadable or non-UTF-8 file is an error. Blocks on the file.
Result<std::vector<Entry>> leer_lista(const std::filesystem::path& path);

// The file's text: per entry path, TAB, duration text, "\n". A path that would break its line (LF, CR, TAB) is
// refused with an error naming it.
Result<std::string> texto_lista(const std::vector<Entry>& entries);

// Writes the whole list atomically (a failed write leaves the old file whole) and prints the outcome on
// standard error; returns the printed line without its "\n". Blocks on the file.
struct ResultadoGuardado {
  bool ok = false;
  std::string linea;
};
ResultadoGuardado save_ondivo_file(const std::filesystem::path& path, const std::vector<Entry>& entries);

// The name a save writes to: the extension becomes exactly "ondivo" (lista.txt, lista and Lista.ONDIVO give
// lista.ondivo, lista.ondivo and Lista.ondivo).
std::filesystem::path forzar_extension(std::filesystem::path path);

// The audio files directly in `dir` (regular files, links followed) sorted by name bytes; subfolders are not
// entered and what cannot be read is skipped. Blocks on the folder.
std::vector<std::string> collect_audio_from_dir(const std::filesystem::path& dir);

// The paths of a text drop: lines trimmed, a `file://` URI decoded to its local name, other leading "file://"
// removed, blank lines skipped.
std::vector<std::string> rutas_de_texto(std::string_view texto);

// The line an unusable dropped name prints.
std::string aviso_ruta_invalida(std::string_view path);

// How a pre-listen starts: first choice, then the fallback. Only for an existing regular file (links followed),
// and always with its absolute path, so a name like "--script=x" is never read as an option.
struct OrdenesPreescucha {
  std::vector<std::string> mpv;
  std::vector<std::string> ffplay;
};
std::optional<OrdenesPreescucha> ordenes_preescucha(const std::filesystem::path& path);

struct Tamanio {
  int ancho = 0;
  int alto = 0;
  bool operator==(const Tamanio&) const = default;
};
// The window's size on a monitor: 20 narrower and 90 lower, held between 600 × 400 and 1300 × 680.
Tamanio tamanio_para_monitor(int ancho_monitor, int alto_monitor);

}  // namespace ov::listas
