#pragma once
// The grid → the queue: while `tmp/pause_refill` does not exist, the queue `tmp/playlist4` is kept holding at least
// the look-ahead of music (by its lines' durations) with items of the grid hour in which they will air
// (`parrilla/<day>/<h>-<h+1>.mus`, the next hour's once the queue reaches past the hour). A file goes as it stands, a
// folder item "…/*" as one of its audio files at random, "Hora" as the queue panel's time-announcement line. Each
// line carries the duration from the header reader in the finder's form (MM:SS.000), and all lines of a pass go in
// one locked replacement whose intent the record holds, so a kill never queues a grid line twice.
//
// Music first: "Hora" goes only after music. An item whose file or folder gives nothing (gone, empty, unreadable)
// is said once as an error and music is taken from the hour's other items, then from the hours before it; a
// "Hora" that would follow another (or start an empty queue) gives way to music the same way.
//
// Each grid hour has its own cursor, which never moves back, and the queue never goes back to an hour before the
// latest one it took items from: an estimate of the air time that falls back (a song cut short) goes on in the
// same hour. The estimate counts what is left of the song on air, seen as the queue's first line leaving it.
//
// A folder's pick avoids the files of its last N picks (N half the folder, at most 50), the last N names of its
// `.historico.mus` (read from its end, whatever its size) and the lines beside it (the line before it in the queue,
// the grid's next file). Folder listings are kept until the folder's change time moves.
// thread: the scheduler's one thread; blocks on file reads and writes.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agenda/ajustes.hpp"
#include "agenda/avisos.hpp"
#include "agenda/registro.hpp"
#include "common/civil_clock.hpp"

namespace ov::agenda {

// A queue line with no usable duration counts this much music ahead, so lines of unknown length (or only "Hora")
// never make the queue grow without end.
inline constexpr double kSegundosSinDuracion = 30;

// The line "Hora" stands for in the queue.
inline constexpr std::string_view kLineaHora = "Hora\t00:00";

// At most this many picks of a folder are kept from coming back.
inline constexpr std::size_t kMaxRecientes = 50;

// The last `n` non-blank lines of a file, oldest first, read from its end whatever its size (trimmed; lines that are
// not UTF-8 are skipped). Nothing when the file cannot be read.
std::vector<std::string> ultimas_lineas(const std::filesystem::path& ruta, std::size_t n);

class Relleno {
 public:
  explicit Relleno(std::filesystem::path data, std::uint32_t semilla = std::random_device{}());
  // One pass: reads the queue, and when it holds less than the look-ahead adds what the grid gives. The grid
  // cursors are kept in `registro`.
  void paso(const CivilTime& ahora, const Ajustes& ajustes, Registro& registro);

 private:
  struct Linea {
    std::string texto;  // with its line feed
    double segundos = 0;
  };
  struct Listado {
    timespec cambio{};
    std::string error;               // the folder could not be listed
    std::vector<std::string> audio;  // file names, sorted
  };
  struct EnAire {
    std::string linea;
    double segundos = 0;
    double desde = 0;  // civil seconds when it left the queue
  };
  struct Pasada;

  // A pass reads the queue, plans the lines to replace and to append, and writes them.
  bool en_pausa(const std::filesystem::path& tmp);
  // Reads the queue's lines into `p`; false when the queue cannot be read.
  bool leer_cola(const std::filesystem::path& cola, Pasada& p);
  // Follows the song on air: the queue's first line at the last pass, once gone from it, is on air; `p` gets what is
  // left of it.
  void seguir_aire(Pasada& p);
  // Lines queued from a folder that is gone (a disk unmounted, a folder renamed): the player would skip them and
  // land on whatever follows, maybe the song it just aired. Planned again with music of the grid's other items.
  static void buscar_sin_carpeta(Pasada& p);
  // Plans again, in place, the picks of a folder that is gone.
  void replanear(Pasada& p);
  // The line for the queue's line `k`, whose music airs `antes` seconds after the queue's start, when it is a pick
  // of a grid folder item.
  std::optional<Linea> replanear_linea(Pasada& p, std::size_t k, double antes);
  // Plans the grid's lines until the queue holds `objetivo` seconds of music.
  void rellenar(Pasada& p, double objetivo);
  void sin_mas_musica(const Pasada& p, double total, const std::string& causa, const std::string& por_que);
  void musica_resuelta(const std::string& causa);
  // Replaces and appends the planned lines in one locked write whose intent `registro` holds.
  void escribir(const Pasada& p, const std::filesystem::path& cola, const CivilTime& ahora, Registro& registro);

  // The items of the grid hour `c` (comments left out; null when none), read once a pass; `clave` names the hour.
  const std::vector<std::string>* items_de(Pasada& p, const CivilTime& c, std::string& clave, bool avisar);
  // The grid hour in which music `segundos` ahead of now airs, never one before `hora_min`; nothing when no grid
  // lies within 24 hours.
  const std::vector<std::string>* rejilla_en(Pasada& p, double segundos, const std::optional<std::int64_t>& hora_min,
                                             std::int64_t& hora0, std::int64_t& hora_rejilla, std::string& clave);
  // The item's line, or nothing (said once) when it gives none.
  std::optional<Linea> probar(Pasada& p, const std::string& item, const std::string& hora,
                              const std::set<std::string>& vecinos);
  // Music instead of an item that gives none: the hour's other items after it, then the hours before. The lines
  // beside it (the grid's next file, the line before) only when nothing else plays, or the same song comes twice.
  std::optional<Linea> sustituir(Pasada& p, const std::vector<std::string>& items, std::size_t i,
                                 std::int64_t hora_rejilla, const std::set<std::string>& vecinos);

  // Resolves a music item (not "Hora"); on failure `motivo` says why.
  std::optional<Linea> resolver(const std::string& item, const std::set<std::string>& vecinos, std::string& motivo);
  std::optional<std::string> elegir_de_carpeta(const std::filesystem::path& carpeta,
                                               const std::set<std::string>& vecinos, std::string& motivo);
  const Listado& listar(const std::filesystem::path& carpeta);

  std::filesystem::path data_;
  std::mt19937 azar_;
  Avisos avisos_;
  bool en_pausa_ = false;
  bool cola_vista_ = false;
  std::optional<std::string> cabeza_;  // the queue's first line at the last pass
  std::optional<EnAire> en_aire_;
  std::size_t sustitucion_ = 0;
  std::map<std::filesystem::path, Listado> listados_;
  std::map<std::filesystem::path, std::deque<std::string>> elegidos_;
};

}  // namespace ov::agenda
