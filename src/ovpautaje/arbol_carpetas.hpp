#pragma once
// What the folder pane of the schedule editors shows, read without any window: the visible subfolders of a
// folder (each telling whether it holds folders of its own, so the tree can show an expander before it is
// opened) and the playable files of a folder. Each call lists one folder (plus, for subfolders, the start of
// each child) and asks the file system about an entry only when the listing does not tell its type.
// thread: any; blocks on the file system (the pane calls these on a worker).

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov::arbol {

// Paths are plain byte strings: a `std::filesystem::path` per row splits itself into components, which costs
// more than the listing itself on a folder of thousands.
struct Subcarpeta {
  std::string ruta;
  std::string nombre;              // the file name (always UTF-8: other names are not listed)
  bool tiene_subcarpetas = false;  // at least one directory inside, hidden ones included
};

// Directories (links followed) whose name is UTF-8 and does not begin with ".", sorted by name in byte order
// (upper case first). Entries that cannot be looked at are skipped; a folder that cannot be read is an error.
Result<std::vector<Subcarpeta>> listar_subcarpetas(const std::filesystem::path& carpeta);

// Whether the folder holds at least one directory (links followed, hidden ones included); reads only until the
// first one. A folder that cannot be read holds none.
bool tiene_subcarpetas(const std::filesystem::path& carpeta);

struct ArchivoListado {
  std::string ruta;
  std::string nombre;         // the file name, or "?" when it is not UTF-8
  bool nombre_valido = true;  // false: the path cannot be stored in a UTF-8 file
};

// Audio and playlist files the player takes.
inline constexpr std::string_view kExtensionesPautables[] = {"mp3", "wav", "ogg", "aac", "m4a", "flac", "ondivo"};

// Regular files (links followed) whose extension, lower-cased, is one of `extensiones`, sorted by name in byte
// order. A name with no extension (".mp3" has none) or an extension that is not UTF-8 is left out. A folder
// that cannot be read is an error.
Result<std::vector<ArchivoListado>> listar_archivos(
    const std::filesystem::path& carpeta, std::span<const std::string_view> extensiones = kExtensionesPautables);

}  // namespace ov::arbol
