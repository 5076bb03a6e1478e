#pragma once
// The schedule editor's window: the slot of one kind, hour and minute as a list, the days and dates that new
// entries take, and the folder pane that adds files to the slot. The list's own actions (drops, time cue,
// order, delete, streams, cleanup) hang off the tool row's buttons.
// thread: GTK main thread.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/off_loop.hpp"
#include "ovpautaje/acciones_pautaje.hpp"
#include "ovpautaje/editor_pautaje.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/dialogo_url.hpp"
#include "ovpautaje/ui/panel_arbol.hpp"

namespace ov::ui {

class VentanaPrincipal : public Gtk::ApplicationWindow {
 public:
  explicit VentanaPrincipal(const Glib::RefPtr<Gtk::Application>& app);
  ~VentanaPrincipal() override;
  VentanaPrincipal(const VentanaPrincipal&) = delete;
  VentanaPrincipal& operator=(const VentanaPrincipal&) = delete;

  // Reads the slot on show off the main loop and refills the schedule list with it; a slot that cannot be read
  // empties it and says why. The rows on show stay, greyed, while it is read, then go a slice at a time before the
  // slot's own are listed.
  void recargar();
  // The slot on show is still being read, or an edit of it being written: nothing edits it until that is done.
  bool cargando() const { return cargando_ || editando_; }

  EditorPautaje& editor() { return editor_; }
  const std::shared_ptr<Estado>& estado() const { return editor_.estado(); }
  Glib::RefPtr<Gtk::ListStore> store() const { return store_; }
  Gtk::TreeView& lista() { return lista_; }
  PanelArbol& panel_arbol() { return *panel_; }
  LineaEstado& linea_estado() { return linea_estado_; }
  // Shown while the slot is being read, with a text that names its file.
  Gtk::Box& aviso_carga() { return aviso_carga_; }
  Gtk::Label& texto_carga() { return texto_carga_; }
  // What to do on an empty slot, shown over the list while the slot on show has no entry.
  Gtk::Label& ayuda_vacia() { return ayuda_vacia_; }
  Gtk::Label& tiempo_acumulado() { return tiempo_acumulado_; }
  Gtk::Label& tiempo_corte() { return tiempo_corte_; }
  Gtk::Entry& entrada_inicio() { return entrada_inicio_; }
  Gtk::Entry& entrada_fin() { return entrada_fin_; }
  Gtk::Button& boton_dia(int dia) { return botones_dia_[static_cast<std::size_t>(dia - 1)]; }
  Gtk::Button& boton_todos() { return boton_todos_; }
  Gtk::ComboBoxText& combo_tipo() { return combo_tipo_; }
  Gtk::ComboBoxText& combo_hora() { return combo_hora_; }
  Gtk::ComboBoxText& combo_minuto() { return combo_minuto_; }
  Gtk::Button& boton_limpiar() { return boton_limpiar_; }
  Gtk::Button& boton_subir() { return boton_subir_; }
  Gtk::Button& boton_bajar() { return boton_bajar_; }
  Gtk::Button& boton_eliminar() { return boton_eliminar_; }
  Gtk::Button& boton_cue() { return boton_cue_; }
  Gtk::Button& boton_url() { return boton_url_; }
  Gtk::Button& boton_hora() { return boton_hora_; }
  Gtk::Button& boton_linea() { return boton_linea_; }

  // The list's drop target (one file, copy).
  Glib::RefPtr<Gtk::DropTarget> destino_soltar() const { return destino_; }
  // Adds a dropped file to the slot on show; false (nothing written) when it is refused.
  bool soltar_archivo(GFile* archivo);
  // The dialogs while they are open; nothing otherwise.
  DialogoUrl* dialogo_url() { return dialogo_url_.get(); }
  Gtk::MessageDialog* pregunta_limpieza() { return pregunta_limpieza_.get(); }
  Gtk::MessageDialog* aviso_limpieza() { return aviso_limpieza_.get(); }
  // A cleanup is running on its worker.
  bool limpiando() const { return limpiando_; }

 private:
  void conectar_acciones();
  // One edit of the slot on show: which rows it touches, so the list changes only those when it is written.
  struct Edicion {
    enum class Tipo { agregar, mover, eliminar } tipo;
    std::size_t fila = 0;                // the row added, moved or removed
    std::optional<std::size_t> destino;  // where a moved row goes
    // Told the edit's outcome, for an edit asked by a dialog that waits for it.
    std::function<void(Status)> hecho = {};
  };
  // What the worker gives back: the edit's outcome and, when it wrote, the slot's rows read again.
  struct TrasEdicion {
    std::optional<std::string> error;
    ResultadoFila resultado = ResultadoFila::hecho;
    std::optional<Result<std::vector<FilaEditor>>> filas;
  };
  void editar(Edicion edicion, std::function<Result<ResultadoFila>()> trabajo);
  void edicion_terminada(const Edicion& edicion, const std::optional<std::array<unsigned, 3>>& franja,
                         TrasEdicion tras);
  // Shows the slot's `nuevas` rows by changing only those `edicion` touched; false, `nuevas` untouched, when the
  // slot changed otherwise too and has to be listed again.
  bool cambiar_en_sitio(const Edicion& edicion, std::vector<FilaEditor>& nuevas);
  void pintar_ocupada();
  void pintar_vacia();
  // Adds `ruta` with the settings' days and dates at the end of the slot; false when it is refused at once.
  bool agregar(const std::string& ruta);
  // The stream dialog's add: `ruta` unless the slot already holds the same line; `hecho` gets the outcome.
  void agregar_stream(std::string ruta, std::function<void(Status)> hecho);
  void insertar_hora();
  void mover(bool arriba);
  void eliminar();
  void reproducir();
  void abrir_dialogo_url();
  void preguntar_limpieza();
  void limpiar_caducados();
  void limpieza_terminada(const Result<storage::Limpieza>& limpieza);
  void vaciar_lista();
  // Reads the two time labels' lengths (the slot's and its hour's) off the main loop and shows them.
  void leer_tiempos();
  void franja_leida(Result<std::vector<FilaEditor>> filas);
  // Lists rows `desde`… of `filas_`, a slice now and the rest on later turns while `vigente` lives.
  void llenar_desde(std::size_t desde, const std::weak_ptr<void>& vigente);
  void mostrar_carga(bool cargando);
  // False, with the reason on the status line, while the slot on show is still being read.
  bool editable();
  // Why the slot on show cannot be edited now, if it cannot.
  std::optional<std::string> motivo_ocupada() const;
  void cambio_en_disco();
  void construir_fila_fechas();
  void construir_fila_herramientas();
  void construir_lista();
  // The folder tree beside the slot's list.
  void construir_division();
  // The loading notice and the empty list's help, laid over the list.
  void construir_avisos_lista();
  void pintar_dias();
  void pintar_fechas();

  Status directorios_;
  EditorPautaje editor_;
  bool error_lista_ = false;
  Glib::RefPtr<Gtk::CssProvider> estilo_;
  // The display the style was added to: once the window is closed it no longer answers for one, and the style would
  // stay on the display, with every window opened after it.
  Glib::RefPtr<Gdk::Display> pantalla_;
  Glib::RefPtr<Gtk::ListStore> store_;
  // The rows as listed, with the file lines they show.
  std::vector<FilaEditor> filas_;
  Glib::RefPtr<Gtk::DropTarget> destino_;
  std::unique_ptr<DialogoUrl> dialogo_url_;
  std::unique_ptr<Gtk::MessageDialog> pregunta_limpieza_;
  std::unique_ptr<Gtk::MessageDialog> aviso_limpieza_;
  bool limpiando_ = false;
  // Results of the window's workers; ended when the window goes, so one finishing later reaches no one.
  Liveness vida_;
  // The read of the slot on show, renewed at each reload, so a slot the operator has left is never listed.
  Liveness carga_;
  // The two time labels' read, renewed with each reload.
  Liveness carga_tiempos_;
  bool cargando_ = false;
  bool editando_ = false;
  // The list is being emptied; the slot read meanwhile is listed once it is empty.
  bool vaciando_ = false;
  bool llenar_al_vaciar_ = false;
  // The slot the list shows (kind, hour, minute), and the row to select once it is read again.
  std::optional<std::array<unsigned, 3>> franja_listada_;
  std::optional<std::size_t> seleccion_tras_carga_;

  Gtk::Box caja_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box fila_fechas_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label etiqueta_inicio_;
  Gtk::Entry entrada_inicio_;
  Gtk::Label etiqueta_fin_;
  Gtk::Entry entrada_fin_;
  Gtk::Grid fechas_;
  Gtk::FlowBox dias_;
  std::array<Gtk::Button, 7> botones_dia_;
  Gtk::Button boton_todos_;
  Gtk::Box fila_herramientas_{Gtk::Orientation::HORIZONTAL, 4};
  Gtk::Button boton_limpiar_;
  Gtk::Label tiempo_acumulado_;
  Gtk::Label tiempo_corte_;
  Gtk::ComboBoxText combo_tipo_;
  Gtk::ComboBoxText combo_hora_;
  Gtk::ComboBoxText combo_minuto_;
  Gtk::Button boton_subir_;
  Gtk::Button boton_bajar_;
  Gtk::Button boton_eliminar_;
  Gtk::Button boton_cue_;
  Gtk::Button boton_url_;
  Gtk::Button boton_hora_;
  Gtk::Button boton_linea_;
  Gtk::Paned division_{Gtk::Orientation::HORIZONTAL};
  PanelArbol* panel_ = nullptr;
  Gtk::Box columna_lista_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box aviso_carga_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Spinner rueda_carga_;
  Gtk::Label texto_carga_;
  Gtk::Label ayuda_vacia_;
  Gtk::Overlay superpuesta_lista_;
  Gtk::ScrolledWindow desplazable_lista_;
  Gtk::TreeView lista_;
  LineaEstado linea_estado_{"ov-anuncios"};
};

// Builds the editor on `app` and presents it; the window deletes itself when hidden.
VentanaPrincipal* construir_ui(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
