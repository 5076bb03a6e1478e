#pragma once
// The grid editor's window: the music list and sweeper folder of one day and hour, chosen with seven day buttons
// and twenty-four hour buttons, composed from a folder tree, dropped files and the time marker, and saved to the
// grid files the player reads. Dragging an hour or day button onto another copies grid files. Nothing that
// replaces the cell on show drops unsaved edits without asking.
// thread: GTK main thread.

#include <gtkmm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/off_loop.hpp"
#include "common/result.hpp"
#include "ovpautaje/rejilla_logica.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/modelo_items.hpp"
#include "ovpautaje/ui/panel_arbol.hpp"

namespace ov::ui {

// The modal question asked before unsaved edits would be replaced: Yes saves and goes on, No discards and goes
// on, Cancel (or closing it) stays.
class PreguntaGuardar : public Gtk::Window {
 public:
  enum class Respuesta { Si, No, Cancelar };

  PreguntaGuardar(Gtk::Window& padre, const std::string& texto, std::function<void(Respuesta)> responder);
  PreguntaGuardar(const PreguntaGuardar&) = delete;
  PreguntaGuardar& operator=(const PreguntaGuardar&) = delete;

  Gtk::Label& texto() { return texto_; }
  Gtk::Button& boton_si() { return si_; }
  Gtk::Button& boton_no() { return no_; }
  Gtk::Button& boton_cancelar() { return cancelar_; }

 private:
  void contestar(Respuesta r);

  std::function<void(Respuesta)> responder_;
  Gtk::Box caja_{Gtk::Orientation::VERTICAL, 12};
  Gtk::Label texto_;
  Gtk::Box botones_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Button si_;
  Gtk::Button no_;
  Gtk::Button cancelar_;
};

// One text column: the grid items of the cell, in play order.
struct ColumnasItems : Gtk::TreeModel::ColumnRecord {
  ColumnasItems();
  Gtk::TreeModelColumn<Glib::ustring> item;
};
const ColumnasItems& columnas_items();

// The items of the list's model, in order.
std::vector<std::string> store_a_vec(const Glib::RefPtr<const Gtk::TreeModel>& modelo);

// A button whose child is the PNG scaled to 22×22; an image that does not decode leaves it without one.
Gtk::Button* icon_btn(const Glib::RefPtr<const Glib::Bytes>& png, const Glib::ustring& tooltip);

// The grid editor's images ("parrilla", "subir", "bajar", "papelera"); empty when there is none.
Glib::RefPtr<const Glib::Bytes> imagen_rejilla(std::string_view nombre);

class VentanaRejilla : public Gtk::ApplicationWindow {
 public:
  explicit VentanaRejilla(const Glib::RefPtr<Gtk::Application>& app);
  ~VentanaRejilla() override;
  VentanaRejilla(const VentanaRejilla&) = delete;
  VentanaRejilla& operator=(const VentanaRejilla&) = delete;

  // Empties the list and the sweeper entry and reads the cell's files off the main loop; they replace both once
  // read. A cell that cannot be read shows what could be, says why, and is not saved over.
  void cargar();
  // The cell on show is still being read (the list and the entry are empty), or a save or a copy is being
  // written: nothing edits or saves the cell meanwhile.
  bool cargando() const { return cargando_ || trabajando_; }
  // Writes the list and the sweeper folder of the cell on show on a worker, then runs `luego`; false (and the
  // reason on the status line) when it is refused at once. A write that fails says why on the status line, and
  // `luego` is not run.
  bool guardar(std::function<void()> luego = {});
  // The list or the sweeper entry differ from what was last loaded or saved.
  bool modificado() const;

  // What the widgets' handlers do, for the drop targets and the chooser (and for tests).
  bool soltar_en_boton(rejilla::Boton destino, std::string_view texto, bool local);
  bool soltar_archivo(GFile* archivo);
  void elegir_pisador(const std::string& carpeta);
  // Whether a drop comes from a drag of this window; tests replace it, as a real drag cannot be made there.
  void fijar_origen_local(std::function<bool(GtkDropTarget*)> es_local) { es_local_ = std::move(es_local); }

  rejilla::SeleccionParrilla seleccion() const { return seleccion_; }
  // The items as the list shows them.
  std::vector<std::string> items() const { return store_a_vec(vista_items_.get_model()); }
  Gtk::TreeView& vista_items() { return vista_items_; }
  Gtk::Entry& entrada_pisador() { return entrada_pisador_; }
  Gtk::Button& boton_pisador() { return boton_pisador_; }
  Gtk::Button& boton_leer() { return boton_leer_; }
  Gtk::Button& boton_grabar() { return boton_grabar_; }
  Gtk::Button& boton_marca() { return boton_marca_; }
  Gtk::Button& boton_subir() { return *boton_subir_; }
  Gtk::Button& boton_bajar() { return *boton_bajar_; }
  Gtk::Button& boton_eliminar() { return *boton_eliminar_; }
  Gtk::Button& boton_hora(std::uint8_t h) { return botones_hora_.at(h); }
  Gtk::Button& boton_dia(std::uint8_t d) { return botones_dia_.at(static_cast<std::size_t>(d - 1)); }
  Gtk::Grid& rejilla_horas() { return rejilla_horas_; }
  Glib::RefPtr<Gtk::DropTarget> destino_hora(std::uint8_t h) { return destinos_hora_.at(h); }
  Glib::RefPtr<Gtk::DropTarget> destino_dia(std::uint8_t d) {
    return destinos_dia_.at(static_cast<std::size_t>(d - 1));
  }
  Glib::RefPtr<Gtk::DragSource> origen_hora(std::uint8_t h) { return origenes_hora_.at(h); }
  Glib::RefPtr<Gtk::DragSource> origen_dia(std::uint8_t d) { return origenes_dia_.at(static_cast<std::size_t>(d - 1)); }
  Glib::RefPtr<Gtk::DropTarget> destino_items() { return destino_items_; }
  PanelArbol& panel_arbol() { return *panel_; }
  LineaEstado& linea_estado() { return linea_estado_; }
  // Shown while the cell is being read, with a text that names it.
  Gtk::Box& aviso_carga() { return aviso_carga_; }
  Gtk::Label& texto_carga() { return texto_carga_; }
  // What to do on an empty hour, shown above the list while the hour on show has no item.
  Gtk::Label& ayuda_vacia() { return ayuda_vacia_; }
  // The open question, if any.
  PreguntaGuardar* pregunta() { return pregunta_.get(); }
  Gtk::FileChooserDialog* selector() { return selector_.get(); }
  // Dropped paths still being looked at off the main loop.
  std::size_t soltados_pendientes() const { return soltados_pendientes_; }

 private:
  // What the worker read of one cell.
  struct LecturaCelda {
    Result<std::vector<std::string>> items;
    Result<std::string> pisador;
    // The first read finishes a day copy left interrupted first; why it could not, if it could not.
    std::optional<std::string> error_copia = std::nullopt;
  };

  void construir_cabecera();
  Gtk::Widget& construir_panel_izquierdo();
  Gtk::Widget& construir_panel_centro();
  // The item list's buttons: an hour mark, up, down, delete.
  Gtk::Widget& construir_barra_items();
  void preparar_vista_items();
  // The notice that the cell is being read and the help shown over an empty list.
  void construir_avisos_items();
  Gtk::Widget& construir_panel_derecho();
  void preparar_arrastre(Gtk::Button& boton, rejilla::Boton propio, Glib::RefPtr<Gtk::DragSource>& origen,
                         Glib::RefPtr<Gtk::DropTarget>& destino);

  // Runs `seguir` now, or once the operator has answered the question when the cell on show has unsaved edits.
  void antes_de_reemplazar(std::function<void()> seguir);
  void cerrar_pregunta();
  void mostrar_celda(rejilla::SeleccionParrilla celda);
  void pintar_seleccion();
  void agregar_item_ui(const std::string& item);
  void agregar_ruta(const std::string& ruta, bool es_carpeta);
  void recibir_soltado(const std::string& ruta, bool es_carpeta);
  void celda_leida(LecturaCelda lectura);
  // The list lets go of its rows a slice per turn; the cell read meanwhile is listed once it is empty
  // (`llenar_al_vaciar_`).
  void vaciar_vista();
  void vaciar_paso(const std::weak_ptr<void>& vivo);
  // The list takes in the rows of `items_` it does not show yet, a slice now and the rest on later turns while
  // `vigente` lives.
  void llenar(const std::weak_ptr<void>& vigente);
  void mostrar_carga(bool cargando);
  void pintar_ocupada();
  void pintar_vacia();
  // Runs a save or a copy of grid files on a worker, the window busy meanwhile; `luego` gets its outcome.
  void trabajar(std::string texto, std::function<Status()> trabajo, std::function<void(const Status&)> luego);
  // False, with the reason on the status line, while the cell on show is still being read or written.
  bool editable();
  void mover(bool subir);
  void eliminar();
  void abrir_selector();
  std::string texto_celda(const char* clave, std::string_view error) const;
  // `items_` to change in place: copied first only while a save or `cargado_items_` shares it.
  std::vector<std::string>& items_a_editar();

  rejilla::SeleccionParrilla seleccion_;
  // The items on show, in the store's order, kept beside the store so a save or a comparison never walks tens of
  // thousands of rows on the main loop. A save takes a share of it rather than a copy; so does `cargado_items_`, the
  // list as last loaded or saved.
  std::shared_ptr<std::vector<std::string>> items_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<const std::vector<std::string>> cargado_items_ = items_;
  // What the list shows: `items_` itself, read in place.
  ModeloItems modelo_{&items_};
  std::string cargado_pisador_;
  std::optional<std::string> error_lectura_;
  std::function<bool(GtkDropTarget*)> es_local_;
  // Results of the window's workers; ended when the window goes.
  Liveness vida_;
  // The read of the cell on show, renewed at each load, so a cell the operator has left is never shown.
  Liveness carga_;
  bool cargando_ = false;
  bool trabajando_ = false;
  bool vaciando_ = false;
  bool llenar_al_vaciar_ = false;
  bool copia_revisada_ = false;
  std::size_t soltados_pendientes_ = 0;
  std::unique_ptr<PreguntaGuardar> pregunta_;
  std::unique_ptr<Gtk::FileChooserDialog> selector_;
  bool cerrando_ = false;

  Glib::RefPtr<Gtk::CssProvider> estilo_;
  // The display the style was added to: once the window is closed it no longer answers for one, and the style would
  // stay on the display, with every window opened after it.
  Glib::RefPtr<Gdk::Display> pantalla_;
  Gtk::Box caja_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box cabecera_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Entry entrada_pisador_;
  Gtk::Button boton_pisador_;
  Gtk::Paned division_{Gtk::Orientation::HORIZONTAL};
  Gtk::Box izquierdo_{Gtk::Orientation::VERTICAL, 0};
  PanelArbol* panel_ = nullptr;
  Gtk::Box centro_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Button boton_marca_;
  Gtk::Button* boton_subir_ = nullptr;
  Gtk::Button* boton_bajar_ = nullptr;
  Gtk::Button* boton_eliminar_ = nullptr;
  Gtk::Box aviso_carga_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label ayuda_vacia_;
  Gtk::Spinner rueda_carga_;
  Gtk::Label texto_carga_;
  Gtk::ScrolledWindow desplazable_items_;
  Gtk::TreeView vista_items_;
  Glib::RefPtr<Gtk::DropTarget> destino_items_;
  Gtk::Box derecho_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Button boton_leer_;
  Gtk::Button boton_grabar_;
  Gtk::Grid rejilla_horas_;
  Gtk::Grid caja_dias_;
  std::array<Gtk::Button, 24> botones_hora_;
  std::array<Gtk::Button, 7> botones_dia_;
  std::array<Glib::RefPtr<Gtk::DragSource>, 24> origenes_hora_;
  std::array<Glib::RefPtr<Gtk::DragSource>, 7> origenes_dia_;
  std::array<Glib::RefPtr<Gtk::DropTarget>, 24> destinos_hora_;
  std::array<Glib::RefPtr<Gtk::DropTarget>, 7> destinos_dia_;
  LineaEstado linea_estado_{"ov-rejilla"};
};

// Builds the grid editor on `app` and presents it; the window deletes itself when hidden.
VentanaRejilla* construir_ventana_parrilla(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
