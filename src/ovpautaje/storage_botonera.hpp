#pragma once
// The jingle button panel's file `~/.ovtv/data/botonera/config.json`: five tabs of forty slots. It is written in
// one fixed, hand-laid JSON layout that the player's server also reads with a strict JSON parser. Reading tries a
// strict JSON parse first and falls back to a tolerant key scan for damaged files; a file that did not load
// cleanly is kept as `config.json.bak` before anything is written over it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov::storage_botonera {

inline constexpr std::size_t kNumTabs = 5;
inline constexpr std::size_t kBotonesPorTab = 40;

struct Boton {
  std::string ruta;    // audio file as assigned
  std::string nombre;  // label on the button
  bool operator==(const Boton&) const = default;
};

struct TabBotonera {
  std::string nombre;
  std::vector<std::optional<Boton>> botones;  // slot i is row i / 5, column i % 5
  bool operator==(const TabBotonera&) const = default;
};

// The bound of the file, the same as the other schedule files': a larger one is refused when read and never
// written.
inline constexpr std::size_t kMaxBytesArchivo = 4u << 20;

// Tab number n (1…5): "FXn" with 40 empty slots.
TabBotonera tab_por_defecto(std::size_t n);

// `~/.ovtv/data/botonera/config.json`; an error when there is no home folder.
Result<std::filesystem::path> ruta_config();

// Creates the folder that holds the file.
Status crear_directorios();

// Always 5 tabs of 40 slots: the file's first five tabs and forty slots, filled up with default tabs. A missing,
// unreadable or non-UTF-8 file gives the five default tabs. A leading UTF-8 byte-order mark is dropped; a button
// whose path or name holds a NUL byte is left out (cut there, the path would name another file) and the file
// counts as damaged.
std::vector<TabBotonera> cargar();

struct Carga {
  std::vector<TabBotonera> tabs;  // as `cargar` gives them
  // The file was read but is not strict JSON (damaged or not UTF-8): what was read came from the tolerant scan,
  // or is the default tabs, and the next `guardar` keeps the file as `config.json.bak` first.
  bool danado = false;
  // Why the file could not be read at all (a FIFO or a folder in its place, its folder unreachable, no
  // permission, larger than `kMaxBytesArchivo`): the tabs are the default ones, and `guardar` refuses to write
  // over it.
  std::optional<std::string> error_lectura;
};

// `cargar`, telling also whether the file loaded cleanly.
Carga cargar_con_estado();
// The same for the file at `archivo`: the one reader of the panel's file, for the player's server too.
Carga cargar_de(const std::filesystem::path& archivo);

// The name a button takes from its path: the file's stem when it is valid UTF-8, otherwise the whole path (also
// when the path has no stem: "", "/", "..").
std::string nombre_por_defecto(const std::string& ruta);

// Writes the tabs in the fixed layout, atomically. A button path holding a line feed, carriage return or TAB,
// any text that is not UTF-8 or holds a NUL byte, or a file past `kMaxBytesArchivo`, is refused and nothing is
// written. An existing file that does not parse as JSON
// (or cannot be read) is first copied to `config.json.bak`; when that copy fails nothing is written.
Status guardar(const std::vector<TabBotonera>& tabs);

// `text` as a JSON string literal, quotes included; every control character gets its standard escape.
std::string json_str(std::string_view text);

// Byte position of the first `needle` at or after `start`.
std::optional<std::size_t> find_str(std::string_view text, std::string_view needle, std::size_t start);

// The first quoted string after the first `key` at or after `start`, with its escapes undone; an unterminated
// string runs to the end of the text.
std::optional<std::string> extract_string_after(std::string_view text, std::string_view key, std::size_t start);

}  // namespace ov::storage_botonera
