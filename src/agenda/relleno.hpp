#pragma once
// The grid → the queue: while `tmp/pause_refill` does not exist, the queue `tmp/playlist4` is kept holding at least
// the look-ahead of music (by its lines' durations) with items of the grid hour in which they will air
// (`parrilla/<day>/<h>-<h+1>.mus`, the next hour's once the queue reaches past the hour). A file goes as it stands, a
// folder item "…/*" as one of its audio files at random (not one its `.historico.mus` or this scheduler shows as
// played or queued recently), "Hora" as the queue panel's time-announcement line. Each line carries the duration
// from the header reader in the finder's form (MM:SS.000), and all lines of a pass go in one locked append.
// thread: the scheduler's one thread; blocks on file reads and writes.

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
#include "agenda/registro.hpp"
#include "common/civil_clock.hpp"

namespace ov::agenda {

// A queue line with no usable duration counts this much music ahead, so lines of unknown length (or only "Hora")
// never make the queue grow without end.
inline constexpr double kSegundosSinDuracion = 30;

// Seconds of one queue line's duration field (MM:SS, MM:SS.000, HH:MM:SS); 0 when it has none.
double segundos_de_linea(std::string_view linea);

// "MM:SS.000" with MM the total minutes: the finder's duration form.
std::string duracion_en_cola(std::uint64_t segundos);

class Relleno {
 public:
  explicit Relleno(std::filesystem::path data, std::uint32_t semilla = std::random_device{}());
  // One pass: reads the queue, and when it holds less than the look-ahead appends what the grid gives. The grid
  // cursor is kept in `registro` (read at the first pass), so a restarted scheduler goes on where it stopped.
  void paso(const CivilTime& ahora, const Ajustes& ajustes, Registro& registro);

 private:
  struct Linea {
    std::string texto;  // with its line feed
    double segundos = 0;
  };
  std::optional<Linea> resolver(const std::string& item);
  std::optional<std::string> elegir_de_carpeta(const std::filesystem::path& carpeta);
  // Logs `texto` at warn level the first time `clave` is seen.
  void avisar_una_vez(const std::string& clave, const std::string& texto);

  std::filesystem::path data_;
  std::mt19937 azar_;
  std::optional<Registro::Cursor> cursor_;  // the grid hour the cursor walks and its next index
  bool cursor_leido_ = false;
  std::set<std::string> avisados_;
  bool en_pausa_ = false;
  std::map<std::filesystem::path, std::deque<std::string>> elegidos_;
};

}  // namespace ov::agenda
