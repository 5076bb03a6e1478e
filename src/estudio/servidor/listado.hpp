#pragma once
// Browsing the station's disks for remote clients: one folder's sub-folders and audio files, and the
// music search (through the `locate` index of the data folder, or by walking folders when there is none).
// Nothing here writes anything.
// thread: a worker of the server's pool; folder reads and `locate` block, so never the server's loop.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estudio/servidor/mensajes.hpp"

namespace servidor {

// The name's text after its last "." (the whole text without one), lower-cased, is one of flac, opus,
// aiff, mp3, wav, ogg, aac, m4a, wma, mp2. Given a bare name or a whole path.
bool es_archivo_audio(std::string_view nombre);

// A path a client may send: what `comprobar_ruta_cliente` (archivos.hpp) accepts.
bool ruta_cliente_valida(std::string_view ruta);

// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD first).
std::string minusculas(std::string_view texto);

// `DirectorioListado` with the folders, then the audio files, each sorted by lower-cased name; hidden
// entries left out. `Error` "ruta no válida: …", "No es un directorio: …" or "No se pudo leer: …".
MsgServidor listar_directorio(const std::string& ruta);

// Bounds of a search. The walk stops after `max_entradas` entries or `plazo_recorrido`, returning what
// it found; `parar`, when set by another thread, ends it at the next entry.
struct LimitesBusqueda {
  std::chrono::milliseconds plazo_locate{30000};
  std::chrono::milliseconds plazo_recorrido{30000};
  std::size_t max_entradas = 200000;
  const std::atomic<bool>* parar = nullptr;
};

inline constexpr std::size_t kMaxResultados = 500;
inline constexpr std::uint32_t kNivelMaximo = 8;

// Audio files whose path (index) or name (walk) holds `consulta`, case-insensitively; sorted by name
// byte for byte, at most 500. `ruta` keeps the hits below that folder (a "/" boundary), and is where the
// walk starts (else the home folder). `indice` is the `locate` database; the walk runs when it does not
// exist or `locate` cannot be started.
std::vector<ResultadoBusqueda> buscar_audio(const std::string& consulta, const std::optional<std::string>& ruta,
                                            const std::filesystem::path& indice, const LimitesBusqueda& limites = {});

}  // namespace servidor
