#pragma once
// The player's state as the server sees it: the status file `estado.json` the player rewrites, the
// volume files behind its default, and the file signatures the change watcher compares.
// thread: any (the server's file threads, never its loop; plain file reads).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "estudio/servidor/mensajes.hpp"

namespace servidor {

// The status file read strictly; when it is missing, half-written or invalid, a record with
// nothing playing and the volumes of `tmp/upvol` and `tmp/downvol` (0…100, truncated).
EstadoRemoto leer_estado(const std::filesystem::path& datos);

// The decimal number a small file holds (blanks around it allowed); 0.0 when it cannot be read
// or is not a number.
double leer_f64(const std::filesystem::path& ruta);

// What tells the watcher a file changed: a new modification time, size or inode (a file put in
// place by rename keeps its own, possibly older, time, so "later" alone would miss it).
struct FirmaArchivo {
  std::int64_t segundos = 0;
  std::int64_t nanos = 0;
  std::int64_t tamano = 0;
  std::uint64_t inodo = 0;
  bool operator==(const FirmaArchivo&) const = default;
};

// Nothing when the file is missing or cannot be looked at.
std::optional<FirmaArchivo> firma_de(const std::filesystem::path& ruta);

}  // namespace servidor
