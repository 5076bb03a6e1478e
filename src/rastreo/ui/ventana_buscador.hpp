#pragma once
// The finder's window: a search toolbar, the column header, the found tracks in a recycling list, and a status
// bar. Searches and index rebuilds run on workers; each row's length is measured on a small pool and arrives
// after the row; hand-overs to the player run in click order on one serial worker.
// thread: GTK main thread.

#include <gtkmm.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "rastreo/indice.hpp"
#include "rastreo/ui/filas.hpp"
#include "rastreo/ui/trabajos.hpp"

namespace ov::ui {

class VentanaBuscador;

// What the workers hand to the window. Rows and lengths pile up here and one main-loop source at a time
// takes them in, a bounded slice per pass: thirty thousand results never queue thirty thousand sources,
// nor one pass that holds the window while every row goes in.
// thread: any.
class Bandeja {
 public:
  struct Duracion {
    std::uint64_t tanda = 0;
    std::size_t indice = 0;
    std::string texto;
  };
  struct Contenido {
    std::vector<std::string> rutas;  // of the search `tanda`, in their order
    std::vector<Duracion> duraciones;
    std::uint64_t tanda = 0;
    bool fin = false;  // the search `tanda` has ended
    bool completa = false;
    bool sin_indice = false;  // the station's search index did not exist when the search began
  };

  // Each returns whether the window has to be woken (nothing was waiting before).
  bool poner_rutas(std::uint64_t tanda, const std::vector<std::string>& rutas);
  bool poner_fin(std::uint64_t tanda, bool completa, bool sin_indice = false);
  bool poner_duracion(Duracion duracion);
  // Everything waiting, of the search `tanda` only; later calls of `poner_*` wake the window again.
  Contenido tomar(std::uint64_t tanda);

 private:
  bool despertar_sin_lock();
  std::mutex mutex_;
  Contenido contenido_;
  bool despierta_ = false;
};

// The sizes of a row's children, measured once for all the rows of a window. Every row holds the same widgets
// with the same style, and an inscription's size comes from its font, not its text; only the number button's
// width follows its text, and it is measured in each row. Measuring every new row's widgets cost the first
// screen of a search more than drawing it. An inscription's text changes redraw it without a new size.
// thread: GTK main thread.
class MedidasFila {
 public:
  struct Medida {
    int minimo = 0;
    int natural = 0;
  };
  // The size of `hijo`, the row's child number `indice`, along `orientacion`; measured the first time.
  Medida de(const Gtk::Widget& hijo, int indice, Gtk::Orientation orientacion);
  // After a change of font or theme.
  void olvidar() { medidas_.clear(); }

 private:
  std::map<std::pair<int, bool>, Medida> medidas_;
};

// Lays a row's children out side by side, as a horizontal box does, from the sizes in `MedidasFila`.
class DisposicionFila : public Gtk::LayoutManager {
 public:
  static Glib::RefPtr<DisposicionFila> create(std::shared_ptr<MedidasFila> medidas);

 protected:
  explicit DisposicionFila(std::shared_ptr<MedidasFila> medidas);
  Gtk::SizeRequestMode get_request_mode_vfunc(const Gtk::Widget& widget) const override;
  void measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                     int& minimum_baseline, int& natural_baseline) const override;
  void allocate_vfunc(const Gtk::Widget& widget, int width, int height, int baseline) override;

 private:
  std::shared_ptr<MedidasFila> medidas_;
};

// The widgets of one list row, rebound to another found file as the list scrolls. Its texts are inscriptions:
// their size comes from the font, not from the text, so binding a row to another file costs no new layout.
class FilaWidget : public Gtk::Box {
 public:
  explicit FilaWidget(VentanaBuscador& ventana);
  ~FilaWidget() override;

  void enlazar(const Glib::RefPtr<FilaResultado>& fila, guint posicion);
  void desenlazar();

  const Glib::RefPtr<FilaResultado>& fila() const { return fila_; }
  Gtk::Button& boton_numero() { return numero_; }
  Gtk::Inscription& etiqueta_titulo() { return titulo_; }
  Gtk::Inscription& etiqueta_tiempo() { return tiempo_; }
  Gtk::Inscription& etiqueta_carpeta() { return carpeta_; }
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
  Gtk::Inscription titulo_;
  Gtk::Inscription tiempo_;
  Gtk::Inscription carpeta_;
  Gtk::Button primero_;
  Gtk::Button ultimo_;
  Glib::RefPtr<Gtk::GestureClick> clic_secundario_;
  Glib::RefPtr<Gtk::DragSource> arrastre_;
  Gtk::Popover* menu_ = nullptr;
};

// Row widgets outlive the list items that show them: making one costs far more than binding it, so a later
// search, or rows scrolled back into view, reuse them. Shared by the window and its list's factory, whichever
// goes last.
// thread: GTK main thread.
class ReservaFilas {
 public:
  Gtk::Widget& tomar(VentanaBuscador& ventana);
  void devolver(FilaWidget& fila);
  // Every row measures itself again (after a change of font or theme).
  void volver_a_medir();
  // Makes rows until `cuantas` exist or the clock passes `limite`; whether they all exist.
  bool preparar(VentanaBuscador& ventana, std::size_t cuantas, std::chrono::steady_clock::time_point limite);

 private:
  std::vector<std::unique_ptr<FilaWidget>> todas_;
  std::vector<FilaWidget*> libres_;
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
  const std::shared_ptr<MedidasFila>& medidas_fila() const { return medidas_fila_; }

 private:
  // Runs on the main loop when the inbox has something: takes it in a slice at a time.
  void atender_bandeja();
  bool tomar_pendiente();
  // Whether rows the list binds may go in now: the list measures each new one in its next frame, so a frame
  // takes one slice of them. Otherwise the inbox is served again at the next frame.
  bool cuadro_libre();
  void esperar_cuadro();
  void terminar_busqueda(bool completa, bool sin_indice = false);
  void ajustar_tamanio();
  // A change of font or theme has the rows measured again.
  void vigilar_ajustes();
  void construir_barra();
  void construir_cabecera();
  void construir_lista();
  // Runs a hand-over in click order off the main loop; its failure is shown on the status line.
  void entregar(std::function<Status()> entrega);

  std::shared_ptr<int> vivo_ = std::make_shared<int>(0);
  std::shared_ptr<MedidasFila> medidas_fila_ = std::make_shared<MedidasFila>();
  std::shared_ptr<ReservaFilas> reserva_ = std::make_shared<ReservaFilas>();
  sigc::connection preparacion_;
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
  // Taken from the inbox, not yet in the window.
  Bandeja::Contenido pendiente_;
  std::size_t pendiente_ruta_ = 0;
  std::size_t pendiente_duracion_ = 0;
  bool atencion_programada_ = false;
  // The frame that took the last slice of bound rows, and when; whether the inbox waits for the next frame.
  gint64 cuadro_trozo_ = -1;
  std::chrono::steady_clock::time_point instante_trozo_;
  bool esperando_cuadro_ = false;
  sigc::connection espera_cuadro_;
  std::shared_ptr<Bandeja> bandeja_ = std::make_shared<Bandeja>();
  MedidorDuraciones medidor_;
  ColaSerial entregas_;
  std::shared_ptr<IndexOutcomeCell> indice_;
  sigc::connection sondeo_indice_;
  std::vector<sigc::connection> ajustes_;
};

// Builds, wires and presents the finder window of `app`.
VentanaBuscador* build_ui(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
