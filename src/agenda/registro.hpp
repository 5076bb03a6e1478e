#pragma once
// The scheduler's record `<data>/agenda/registro`: the last minute it walked, per slot and kind what became of it
// (filled, missed, empty, started by hand, unreadable), the grid cursors, and the write in flight, so a restart, a
// second run, a clock set back or a kill at any instant never fills a slot twice nor loses it. Rewritten whole
// (atomically) at each change.
//
// Lines: "ultimo YYYYmmdd HH:MM"; "cursor <day> <hour> YYYYmmdd <index>", one per grid hour (the hour's next item,
// so a restart or an estimate that falls back across the hour goes on where it stopped); "hora <day> <hour>
// YYYYmmdd" (the latest grid hour the queue took items from); "YYYYmmdd HH:MM <kind> <state>"; and while a list or
// the queue is being replaced, "intento <temporary> hueco <slot key>" or "intento <temporary> cola" with the
// cursors and hour that the queue's write would leave ("intento-cursor …", "intento-hora …"), the file it edits
// ("intento-archivo <name>"), the line the write appends after ("intento-tras <line>", none when the file held no
// line) and the lines it appends ("intento-linea <line>", in order).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/result.hpp"

namespace ov::agenda {

// The tag after `.ovtmp-` of the scheduler's own temporaries in the shared `tmp` folder.
inline constexpr std::string_view kEtiquetaTemporal = kSelfSweptTempTags[0];

class Registro {
 public:
  // Reads the record; a missing one is empty. One that cannot be read is an error (the scheduler then refuses to
  // run rather than fill slots a second time).
  static Result<Registro> abrir(const std::filesystem::path& ruta);

  // The state recorded for the slot key ("YYYYmmdd HH:MM <kind>"), if any.
  std::optional<std::string> estado(const std::string& clave) const;
  // Records the state and rewrites the file; on failure nothing changes in memory.
  Status marcar(const std::string& clave, const std::string& estado, std::int64_t minuto_actual);

  std::optional<std::int64_t> ultimo() const { return ultimo_; }
  Status poner_ultimo(std::int64_t minuto);

  // Grid hour keys are "<day> <hour> YYYYmmdd".
  using Cursores = std::map<std::string, std::size_t>;
  const Cursores& cursores() const { return cursores_; }
  const std::optional<std::string>& hora() const { return hora_; }

  // A write of a pending list or the queue about to replace its file with the temporary `temporal` (a file name in
  // the data folder's `tmp`): recorded before the rename, settled after it. `clave_hueco` names the slot (it becomes
  // "lleno"); empty for the queue, whose cursors and hour become `cursores` and `hora`. `archivo` (a file name in
  // `tmp`) gets `lineas` appended after its last line `tras`: what a restart looks for to tell whether it landed.
  struct Intento {
    std::string temporal;
    std::string clave_hueco;
    Cursores cursores;
    std::optional<std::string> hora;
    std::string archivo;
    std::optional<std::string> tras;
    std::vector<std::string> lineas;
    bool operator==(const Intento&) const = default;
  };
  const std::optional<Intento>& intento() const { return intento_; }
  Status empezar(Intento intento);
  // The rename happened: the slot is filled, or the queue's cursors move on.
  Status asentar(std::int64_t minuto_actual);
  // The write did not land: the intent goes and nothing changes.
  Status abandonar();
  // At start (and before a pass while one is left): a write in flight when the last scheduler died is settled when
  // its file holds the lines it appended (`lineas_escritas`), and dropped when it does not. Its temporary is not
  // looked at, nor removed: the start removes the scheduler's temporaries once no intent is left.
  Status resolver_intento(const std::filesystem::path& carpeta_tmp, std::int64_t minuto_actual);

  // Called just before each rename of the record, a list or the queue, and after each: lets a test stop the
  // process at any replacement. Null outside tests.
  static std::function<void(const char* donde)>& punto_de_corte();

 private:
  struct Datos {
    std::map<std::string, std::string> estados;
    std::optional<std::int64_t> ultimo;
    Cursores cursores;
    std::optional<std::string> hora;
    std::optional<Intento> intento;
  };
  Status guardar(Datos nuevos);
  Datos datos() const { return Datos{estados_, ultimo_, cursores_, hora_, intento_}; }
  std::filesystem::path ruta_;
  std::map<std::string, std::string> estados_;
  std::optional<std::int64_t> ultimo_;
  Cursores cursores_;
  std::optional<std::string> hora_;
  std::optional<Intento> intento_;
  bool abandono_pendiente_ = false;
};

// Calls the test's stop point, if any.
void corte(const char* donde);

// What a write with an intent left: `hecho` as the edit said it, and whether the file holds the lines all the same
// (the rename happened and only the folder's sync after it failed).
struct Escritura {
  Status hecho;
  bool en_archivo = false;
};

// Appends `lineas` (each ending in a line feed) to `ruta`, a list or the queue in the data folder's `tmp`, in one
// locked replacement; `antes`, when given, first changes the text as it stands (the queue's lines planned again).
// `intento` is recorded in `registro` before the rename, with the file, the lines and the line they follow filled in
// here. A write that did not land drops its intent; one that did is left for the caller to settle. `donde` names the
// file at the test's stop point before the rename ("lista", "cola").
Escritura escribir_con_intento(Registro& registro, Registro::Intento intento, const std::filesystem::path& ruta,
                               const std::string& lineas, std::size_t max_bytes, std::string_view donde,
                               const std::function<std::string(std::string)>& antes = nullptr);

// The last non-blank line of `texto` (trimmed): what lines appended to it follow.
std::optional<std::string> ultima_linea(std::string_view texto);

// Whether `texto`, a list or the queue as it stands now, holds `lineas` as an append after the line `tras` left
// them: in order and together, right after `tras`, or anywhere when the file held no line, or at a place with no
// `tras` before it once the player took `tras` (and what came before it) away. Other writers' lines before or
// after them do not matter. Lines compare trimmed; blank lines are not lines.
bool lineas_escritas(std::string_view texto, const std::optional<std::string>& tras,
                     const std::vector<std::string>& lineas);

}  // namespace ov::agenda
