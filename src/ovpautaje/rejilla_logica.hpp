#pragma once
// What the grid editor decides without a display: the day and hour it shows, the drag payloads of its hour and
// day buttons and what a drop of one onto another copies and shows, the moves of its item list, the items that
// a tree row or a dropped path gives, and the texts it shows for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov::rejilla {

// The window's style sheet: the selected hour and day, the Save button, a button being dragged, the titles.
extern const char* const kEstiloRejilla;

// The grid cell on show: day 1 (Monday) … 7 (Sunday) and hour 0 … 23.
struct SeleccionParrilla {
  std::uint8_t dia = 1;
  std::uint8_t hora = 0;
  bool operator==(const SeleccionParrilla&) const = default;
};

enum class TipoBoton { Hora, Dia };

// A dragged button or the button a drag lands on: an hour 0 … 23 or a day 1 … 7.
struct Boton {
  TipoBoton tipo = TipoBoton::Hora;
  std::uint8_t numero = 0;
  bool operator==(const Boton&) const = default;
};

// "H:7" for hour 07, "D:3" for Wednesday.
std::string carga_de(Boton boton);

// The button a payload names: "H:" or "D:" and an unsigned 8-bit decimal (digits only, an optional leading
// "+"), within 0 … 23 for hours and 1 … 7 for days. Anything else names none: a text dropped from another
// program must never reach the name of a grid file.
std::optional<Boton> leer_carga(std::string_view texto);

// One copy of grid files: an hour onto an hour, or (`dia_entero`) the 24 hours of a day onto another day, in
// which case the hours are not used.
struct Copia {
  bool dia_entero = false;
  SeleccionParrilla origen;
  SeleccionParrilla destino;
  bool operator==(const Copia&) const = default;
};

struct AccionSoltar {
  bool aceptada = false;                     // false: refused, nothing is copied or shown
  std::optional<Copia> copia;                // made first
  std::optional<SeleccionParrilla> mostrar;  // then selected and loaded (it replaces the cell on show)
  bool operator==(const AccionSoltar&) const = default;
};

// What a drop of `carga` on `destino` does while `mostrada` is on show. Only drags that started in this window
// (`local`) are taken: an hour onto an hour copies within the shown day and shows the target hour; a day onto an
// hour copies that hour from the day and reloads it when it is the hour on show; an hour onto a day copies it to
// that day and shows the day at the current hour; a day onto another day copies the whole day and shows it; a
// day onto itself does nothing.
AccionSoltar decidir_soltar(std::string_view carga, Boton destino, SeleccionParrilla mostrada, bool local);

// The item list's moves. Up on the first row and down on the last change nothing and keep that row selected;
// otherwise the item swaps with its neighbour and the selection follows it. Nothing is selected when `indice`
// has no row.
struct Movimiento {
  bool cambiado = false;
  std::optional<std::size_t> seleccion;
};
Movimiento mover_item(std::vector<std::string>& items, std::size_t indice, bool subir);

// Whether the path may go into a grid file as it stands: UTF-8, and no TAB or line break (the scheduler builds
// queue lines from the items). The error is the text the window shows.
Status validar_ruta(std::string_view ruta);

// The folder item: the folder followed by "/*" ("/" gives "/*").
std::string item_carpeta(std::string_view carpeta);

// Extensions a dropped file may carry (compared in lower case). Playlists are offered by the file list only.
bool es_audio_soltable(std::string_view ruta);

// The item a dropped path gives: a folder its folder item, an audio file its path; anything else is refused with
// the text the window shows.
Result<std::string> item_soltado(std::string_view ruta, bool es_carpeta);

// "00" … "23".
std::string dos_cifras(unsigned n);

// The day's button label (the English text in the schedule tools): 1 → "Monday".
std::string nombre_dia(std::uint8_t dia);

// "Save the changes to Wednesday 05:00?"
std::string pregunta_guardar(SeleccionParrilla celda);

// The hour and day buttons' tooltips.
std::string tooltip_hora(std::uint8_t hora);
std::string tooltip_dia(std::uint8_t dia);

}  // namespace ov::rejilla
