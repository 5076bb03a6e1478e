#pragma once
// Window routines the schedule tools share: the schedule list store, a list's selected row, the window icon
// from a PNG image carried in the program, the window size from the monitor, and the status line that shows a
// failure at the bottom of a window.
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/off_loop.hpp"
#include "common/result.hpp"
#include "ovpautaje/tamanio_ventana.hpp"

namespace ov::ui {

// Columns of the schedule list: one row per entry of a slot file, in file order, so a row's number is the
// entry's index for the slot-file operations.
struct ColumnasPautaje : Gtk::TreeModel::ColumnRecord {
  ColumnasPautaje();
  Gtk::TreeModelColumn<Glib::ustring> nombre;  // `nombre_display`
  Gtk::TreeModelColumn<Glib::ustring> dias;    // as stored
  Gtk::TreeModelColumn<Glib::ustring> inicio;  // "%Y%m%d"
  Gtk::TreeModelColumn<Glib::ustring> fin;     // "%Y%m%d"
  Gtk::TreeModelColumn<Glib::ustring> ruta;
};

const ColumnasPautaje& columnas_pautaje();

// An empty store with the schedule list's columns.
Glib::RefPtr<Gtk::ListStore> crear_store_pautaje();

// A list store of `columnas` made as GTK's own type. The stores gtkmm makes route every call a view makes on the
// model (one a row when a view takes or lets go of the model) through C++ wrappers, which over tens of thousands of
// rows held the main loop for a tenth of a second.
Glib::RefPtr<Gtk::ListStore> store_nativo(const Gtk::TreeModel::ColumnRecord& columnas);

// Empties the store and fills it with the entries of the slot file of kind `tipo` at `hora`:`minuto`. A missing
// file leaves it empty; an unreadable or non-UTF-8 one leaves it empty and is an error the caller shows.
Status recargar_store(const Glib::RefPtr<Gtk::ListStore>& store, std::uint8_t tipo, unsigned hora, unsigned minuto);

// The row number of the first selected row; nothing when no row is selected.
std::optional<std::size_t> seleccion_indice(Gtk::TreeView& vista);

// Selects row `fila`; a number with no row leaves the selection as it was.
void seleccionar_fila(Gtk::TreeView& vista, std::size_t fila);

// The bytes of an icon carried in the program ("visor" → the viewer's 48×48 PNG); empty when there is none.
Glib::RefPtr<const Glib::Bytes> icono_embebido(std::string_view nombre);

// Gives the window the PNG image as its icon once it is realized. An image that does not decode connects nothing.
void aplicar_icono_ventana(Gtk::Window& ventana, const Glib::RefPtr<const Glib::Bytes>& png);

// Sizes the window from the monitor it opens on when it is realized (see `calcular_tamanio`); without a surface
// or a monitor it keeps its default size.
void conectar_tamanio(Gtk::Window& ventana, const ParametrosTamanio& parametros);

// `conectar_tamanio` with the whole monitor and a preferred size (0: none).
void aplicar_tamanio_ventana(Gtk::Window& ventana, std::uint32_t ancho_preferido, std::uint32_t alto_preferido);

// Hides `ventana` (made with `new`, and not given to `borrar_al_ocultar`) and deletes it at an idle turn of
// the main loop, so a window closed from inside one of its own signals goes once that signal has returned.
void borrar_luego(Gtk::Window* ventana);

// Deletes `ventana` (made with `new`) once it is hidden. `al_ocultar`, when given, runs first, in the hide
// signal; the deletion waits for an idle turn of the main loop, so nothing is deleted inside its own signal
// emission and the handlers still queued for the window find it whole.
void borrar_al_ocultar(Gtk::Window* ventana, std::function<void()> al_ocultar = {});

// Frees `valor` (a list of tens of thousands of rows, which takes milliseconds to free) on a worker rather than on
// the main loop.
// thread: main loop.
template <class T>
void liberar_fuera(T valor) {
  run_off_loop<bool>(
      std::weak_ptr<void>(),
      [valor = std::move(valor)]() mutable {
        [[maybe_unused]] const T fuera = std::move(valor);
        return true;
      },
      [](bool) {});
}

// Empties a store a slice of rows per turn of the main loop, last rows first, then runs `vacio` (if any): clearing
// tens of thousands of rows at once held the loop for tens of milliseconds. The store may still be on show: taken
// from the end, its rows leave a view without the rows above them moving.
// thread: main loop.
void vaciar_por_partes(Glib::RefPtr<Gtk::ListStore> viejo, std::function<void()> vacio = {});

// The status line at the bottom of a tool's window: hidden while empty; shows one failure as plain text with
// the style class "error" and logs it at error level as "[<area>] <text>".
class LineaEstado : public Gtk::Label {
 public:
  explicit LineaEstado(std::string area);
  LineaEstado(const LineaEstado&) = delete;
  LineaEstado& operator=(const LineaEstado&) = delete;

  // Shows `texto` (logged only when it differs from what is shown, so a failure repeated by a timer is logged
  // once); an empty text clears the line.
  void mostrar_error(std::string_view texto);
  void limpiar();

 private:
  std::string area_;
};

}  // namespace ov::ui
