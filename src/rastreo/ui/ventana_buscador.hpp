#pragma once
// The finder's window: a search toolbar, the column header, the found tracks in a recycling list, and a status
// bar. Searches and index rebuilds run on workers; each row's length is measured on a small pool and arrives
// after the row; hand-overs to the player run in click order on one serial worker.
// thread: GTK main thread.

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rastreo/indice.hpp"
#include "rastreo/ui/filas.hpp"
#include "rastreo/ui/trabajos.hpp"

namespace ov::ui {

class VentanaBuscador;

// The widgets of one list row, rebound to another found file as the list scrolls.
class FilaWidget : public Gtk::Box {
 public:
  explicit FilaWidget(VentanaBuscador& ventana);
  ~FilaWidget() override;

  void enlazar(const Glib::RefPtr<FilaResultado>& fila, guint posicion);
  void desenlazar();

  const Glib::RefPtr<FilaResultado>& fila() const { return fila_; }
  Gtk::Button& boton_numero() { return numero_; }
  Gtk::Label& etiqueta_titulo() { return titulo_; }
  Gtk::Label& etiqueta_tiempo() { return tiempo_; }
  Gtk::Label& etiqueta_carpeta() { return carpeta_; }
  Gtk::Button& boton_primero() { return primero_; }
  Gtk::Button& boton_ultimo() { return ultimo_; }
  const Glib::RefPtr<Gtk::GestureClick>& clic_secundario() const { return clic_secundario_; }
  const Glib::RefPtr<Gtk::DragSource>& arrastre() const { return arrastre_; }
  // The row menu opened last, while it is open.
  Gtk::Popover* menu() const { return menu_; }

 private:
  void abrir_menu(double x, double y);
  void cerrar_menu();
  void mostrar_duracion();

  VentanaBuscador& ventana_;
  Glib::RefPtr<FilaResultado> fila_;
  sigc::connection duracion_;
  Gtk::Button numero_;
  Gtk::Label titulo_;
  Gtk::Label tiempo_;
  Gtk::Label carpeta_;
  Gtk::Button primero_;
  Gtk::Button ultimo_;
  Glib::RefPtr<Gtk::GestureClick> clic_secundario_;
  Glib::RefPtr<Gtk::DragSource> arrastre_;
  Gtk::Popover* menu_ = nullptr;
};

class VentanaBuscador : public Gtk::ApplicationWindow {
 public:
  VentanaBuscador();
  ~VentanaBuscador() override;

  // Search start: a blank text or a search already running starts nothing.
  void buscar();
  void limpiar();
  void reconstruir_indice();

  // Hand-overs of a row, run in click order off the main loop.
  void reproducir_ahora(const Glib::RefPtr<FilaResultado>& fila);
  void insertar_primero(const Glib::RefPtr<FilaResultado>& fila);
  void agregar_ultimo(const Glib::RefPtr<FilaResultado>& fila);
  void preescuchar(const Glib::RefPtr<FilaResultado>& fila);
  // A bound row that has no length yet is measured before the rows off screen.
  void medir_pronto(const Glib::RefPtr<FilaResultado>& fila);

  bool buscando() const { return buscando_; }
  Gtk::Entry& entrada() { return entrada_; }
  Gtk::Button& boton_buscar() { return boton_buscar_; }
  Gtk::Button& boton_limpiar() { return boton_limpiar_; }
  Gtk::Button& boton_indice() { return boton_indice_; }
  Gtk::Label& estado() { return estado_; }
  Gtk::ListView& lista() { return *lista_; }
  const Glib::RefPtr<Gio::ListStore<FilaResultado>>& filas() const { return filas_; }

 private:
  void recibir_tanda(std::uint64_t tanda, std::vector<std::string> rutas);
  void terminar_busqueda(std::uint64_t tanda, bool completa);
  void recibir_duracion(std::uint64_t tanda, std::size_t indice, std::string duracion);
  void ajustar_tamanio();

  std::shared_ptr<int> vivo_ = std::make_shared<int>(0);
  Gtk::Box contenido_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box barra_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Button boton_buscar_;
  Gtk::Label lupa_{"🔍"};
  Gtk::Button boton_limpiar_{"✕"};
  Gtk::Entry entrada_;
  Gtk::Button boton_indice_;
  Gtk::Box cabecera_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::ScrolledWindow desplazable_;
  Gtk::ListView* lista_ = nullptr;
  Gtk::Box barra_estado_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Label estado_;
  Glib::RefPtr<Gio::ListStore<FilaResultado>> filas_;

  bool buscando_ = false;
  bool limpiado_en_busqueda_ = false;
  std::uint64_t tanda_ = 0;
  std::string consulta_;
  std::vector<Glib::RefPtr<FilaResultado>> resultado_;  // every row of the current search
  MedidorDuraciones medidor_;
  ColaSerial entregas_;
  std::shared_ptr<IndexOutcomeCell> indice_;
  sigc::connection sondeo_indice_;
};

// Builds, wires and presents the finder window of `app`.
VentanaBuscador* build_ui(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
