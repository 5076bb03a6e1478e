#pragma once
// The schedule editor's settings as its controls change them, without any window: the days and dates that new
// entries take, the slot on show, and the rows of the schedule list. The window's handlers call these and then
// set the controls' CSS classes from the answers.
// thread: GTK main thread (the `Estado` is shared by the window's handlers and the folder pane, unlocked).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovpautaje/models.hpp"

namespace ov {

// A whole text that reads as day/month/four-digit year ("1/3/2025", "01/03/2025") naming a real date.
std::optional<Fecha> leer_fecha_dma(std::string_view texto);
// "%d/%m/%Y".
std::string formato_fecha_dma(const Fecha& fecha);

class EditorPautaje {
 public:
  explicit EditorPautaje(std::shared_ptr<Estado> estado);

  const std::shared_ptr<Estado>& estado() const { return estado_; }

  // Day `dia` is 1 (Monday) … 7 (Sunday).
  bool dia_activo(int dia) const { return dias_[static_cast<std::size_t>(dia - 1)]; }
  bool todos_activos() const { return todos_; }

  // Flips one day; `dias` loses or gains its digit (kept ascending), and "all" is on exactly when all seven are.
  void pulsar_dia(int dia);
  // Flips "all": off clears every day and `dias`, on sets every day and "1234567".
  void pulsar_todos();

  // A text that reads becomes the date; any other leaves the date as it was and marks the entry wrong.
  void escribir_fecha_inicio(std::string_view texto);
  void escribir_fecha_fin(std::string_view texto);
  // Whether the date entry should carry the "error" class: its text did not read, or the start is after the end.
  bool error_inicio() const { return !texto_inicio_valido_ || fechas_invertidas(); }
  bool error_fin() const { return !texto_fin_valido_ || fechas_invertidas(); }
  bool fechas_invertidas() const { return estado_->fecha_inicio > estado_->fecha_fin; }

  // Positions of the kind, hour and minute choice boxes; a negative position (nothing active) changes nothing.
  // True when the slot changed.
  bool elegir_tipo(int posicion);
  bool elegir_hora(int posicion);
  bool elegir_minuto(int posicion);

 private:
  std::shared_ptr<Estado> estado_;
  std::array<bool, 7> dias_{true, true, true, true, true, true, true};
  bool todos_ = true;
  bool texto_inicio_valido_ = true;
  bool texto_fin_valido_ = true;
};

// Why no entry may be added with these settings ("no day", "start after end"); success when one may.
Status comprobar_nueva_entrada(const Estado& estado);

// Adds `ruta` with the settings' days and dates to the slot on show, unless the same line is already there.
// Refused, writing nothing, when `comprobar_nueva_entrada` or the storage's checks refuse it.
Status agregar_al_pautaje(const Estado& estado, std::string_view ruta);
// The same, appending even when the same line is already there (a spot dropped twice airs twice).
Status agregar_al_pautaje_siempre(const Estado& estado, std::string_view ruta);

// One row of the editor's schedule list. Entries carry their index for the slot-file operations; a line with
// an open date ("" or "0"), which the player airs, is listed without one, its open dates shown as "—".
struct FilaEditor {
  std::string nombre;
  std::string dias;
  std::string inicio;
  std::string fin;
  std::string ruta;
  std::optional<std::size_t> indice_entrada;
  std::string linea;     // the file's line exactly, to tell whether the file changed under the list
  std::size_t posicion;  // the line's number among the file's lines (see `partir_lineas_pautaje`)
  bool operator==(const FilaEditor&) const = default;
};

inline constexpr std::string_view kFechaAbierta = "—";

// The lines of a slot file's text as the storage splits them: at "\n", a last line without one counted.
std::vector<std::string_view> partir_lineas_pautaje(std::string_view texto);

// The rows of a slot file's text in file order.
std::vector<FilaEditor> filas_de_texto(std::string_view texto);

// The rows of a slot file in file order. A missing file has none; an unreadable or non-UTF-8 one is an error.
Result<std::vector<FilaEditor>> filas_editor(const std::filesystem::path& ruta);

// Seconds an entry's path plays: the length a stream was added with (its path's text after the TAB), else what
// `lector` reads from the file's header (0 when unknown).
std::uint64_t segundos_entrada(std::string_view ruta, const std::function<std::uint64_t(std::string_view)>& lector);

// What the editor's two time labels show: the length of the slot on show, and the lengths of every slot of its
// kind and hour added up. A missing or unreadable slot file counts 0 (the list says why it is not read).
struct TiemposFranja {
  std::uint64_t corte = 0;
  std::uint64_t hora = 0;
  bool operator==(const TiemposFranja&) const = default;
};
// thread: any; reads the hour's twelve slot files and their entries' headers.
TiemposFranja tiempos_franja(std::uint8_t tipo, unsigned hora, unsigned minuto,
                             const std::function<std::uint64_t(std::string_view)>& lector);

}  // namespace ov
