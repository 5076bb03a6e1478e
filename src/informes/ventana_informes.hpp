#pragma once
// The report window: pick a category, a date range and an optional title search, load the player's
// report logs, read the per-title list and the day summary, and export them as CSV or PDF.
// thread: main loop. Loads and exports run on a worker thread and hand their result back, so the window
// never freezes on a year of logs.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/off_loop.hpp"
#include "informes/datos.hpp"
#include "informes/filas_lista.hpp"

namespace ov {

struct TamanoVentana {
  int ancho;
  int alto;
};

// The window's size on a monitor of the given size: 20 narrower and 90 lower than the monitor, held
// between 600 × 400 and 900 × 680.
TamanoVentana tamano_para_monitor(int ancho_monitor, int alto_monitor);

// The style sheet of the report program, for the whole display, with the dark theme preferred.
void aplicar_estilo_informes();

// The GTK application "com.ovtv.reportes": every activation opens a new report window.
Glib::RefPtr<Gtk::Application> crear_aplicacion_informes();

class VentanaInformes : public Gtk::ApplicationWindow {
 public:
  // Add the window to its application before loading or exporting: the application is held while they run.
  VentanaInformes();
  ~VentanaInformes() override;
  VentanaInformes(const VentanaInformes&) = delete;
  VentanaInformes& operator=(const VentanaInformes&) = delete;

  struct SelectorFecha {
    Gtk::MenuButton* boton = nullptr;
    Gtk::Entry* entrada = nullptr;  // year-month-day; not placed in the window
    Gtk::Popover* popover = nullptr;
    Gtk::Calendar* calendario = nullptr;
  };

  // The widgets the handlers work on (and the tests drive).
  struct Controles {
    std::array<Gtk::CheckButton*, 3> categorias{};  // Comerciales, Parrilla, Eventos by position
    SelectorFecha desde;
    SelectorFecha hasta;
    Gtk::Entry* busqueda = nullptr;
    Gtk::Button* cargar = nullptr;
    Gtk::Button* pdf = nullptr;
    Gtk::Button* csv = nullptr;
    Gtk::Button* cerrar = nullptr;
    Gtk::ListView* titulos = nullptr;  // the header row, then a row per title
    Gtk::ListView* resumen = nullptr;  // a row per day
    Gtk::Label* estado = nullptr;
  };
  const Controles& controles() const { return c_; }

  // A copy of the entries of the last load.
  std::vector<Entrada> entradas_cargadas() const;

  // True while a load or an export is running.
  bool ocupada() const { return ocupada_; }

  // The category of the active radio button: "Comerciales", "Parrilla" or "Eventos".
  std::string categoria() const;

 private:
  Gtk::Box* construir_cabecera();
  Gtk::Box* construir_controles();
  Gtk::ScrolledWindow* construir_lista_titulos();
  // The day list's header, its columns as wide as their widest cell.
  Gtk::Box* construir_cabecera_resumen();
  Gtk::ScrolledWindow* construir_lista_resumen();
  Gtk::Box* construir_botones();
  Gtk::Box* selector_fecha(const std::string& etiqueta, int ano, int mes, int dia, SelectorFecha& selector);
  struct Carga;
  void cargar_datos();
  void mostrar(Carga carga);
  void hacer_entradas(std::shared_ptr<const LogsElegidos> logs, const std::string& busqueda);
  // One slice of filling the lists with the last load; true once they are full.
  bool llenar();
  // Rows of the list in `desplazable` that its height shows; `sin_medida` before the window has a size.
  std::size_t filas_en_pantalla(const Gtk::ScrolledWindow* desplazable, std::size_t sin_medida) const;
  // Runs `accion` once the window has painted its next frame (at once when it is not on screen).
  void tras_pintar(std::function<void()> accion);
  void quitar_espera_pintura();
  void exportar(bool pdf);
  void ocupar(bool ocupada);
  void al_realizar();

  Controles c_;
  // Day, total, national and intercultural columns of the summary: header and rows share each width.
  std::array<int, 4> anchos_resumen_{};
  // The two ends of the range as year-month-day; not placed in the window.
  Gtk::Entry entrada_desde_;
  Gtk::Entry entrada_hasta_;
  Gtk::ScrolledWindow* desplazable_titulos_ = nullptr;
  Gtk::ScrolledWindow* desplazable_resumen_ = nullptr;
  int alto_fila_ = 0;  // pixels a row of either list takes at the least
  Glib::RefPtr<AlmacenFilas> filas_titulos_;
  Glib::RefPtr<AlmacenFilas> filas_dias_;
  mutable std::mutex mutex_entradas_;
  // Shared with the exports, which read it on a worker: a year of entries is never copied on the main loop.
  std::shared_ptr<const std::vector<Entrada>> entradas_cargadas_;
  bool ocupada_ = false;
  bool entradas_listas_ = true;  // false while the entries of a load are being made
  Glib::RefPtr<Gdk::Texture> icono_;
  // Results of worker threads reach the window only while this lives.
  ov::Liveness vivo_;
  struct Llenado;
  std::unique_ptr<Llenado> llenado_;  // rows of the last load not in the lists yet
  sigc::connection paso_llenado_;
  std::function<void()> tras_pintar_;
  GdkFrameClock* reloj_pintura_ = nullptr;  // a reference while `tras_pintar_` waits on it
  gulong id_pintura_ = 0;
  sigc::connection desmapeo_;
};

}  // namespace ov
