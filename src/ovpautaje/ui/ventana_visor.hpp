#pragma once
// The schedule viewer's window: today's active commercials, events and waiting events slot by slot (upper list)
// and the music grid of the current and the next hour (lower list), refilled every 60 s and on its button. The
// rows are built off the main loop (`visor::construir_filas`) and only copied into the lists here; the viewer
// reads files and writes none.
// thread: GTK main thread.

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/civil_clock.hpp"
#include "common/off_loop.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/visor_filas.hpp"

namespace ov::ui {

struct ColumnasVisor : Gtk::TreeModel::ColumnRecord {
  ColumnasVisor();
  Gtk::TreeModelColumn<Glib::ustring> nombre;
  Gtk::TreeModelColumn<Glib::ustring> tiempo;
  Gtk::TreeModelColumn<Glib::ustring> dias;
  Gtk::TreeModelColumn<Glib::ustring> inicio;
  Gtk::TreeModelColumn<Glib::ustring> fin;
  Gtk::TreeModelColumn<Glib::ustring> fondo;
  Gtk::TreeModelColumn<Glib::ustring> color;
  Gtk::TreeModelColumn<int> peso;
};

struct ColumnasParrilla : Gtk::TreeModel::ColumnRecord {
  ColumnasParrilla();
  Gtk::TreeModelColumn<Glib::ustring> texto;
  Gtk::TreeModelColumn<Glib::ustring> fondo;
  Gtk::TreeModelColumn<Glib::ustring> color;
  Gtk::TreeModelColumn<int> peso;
};

const ColumnasVisor& columnas_visor();
const ColumnasParrilla& columnas_parrilla();

struct OpcionesVisor {
  std::filesystem::path datos;  // the data folder; empty when there is none, and then `error_datos` is shown
  std::string error_datos;
  std::function<CivilTime()> reloj = civil_now;
  visor::LectorDuracion lector;  // `leer_duracion` when empty
  // Called on the main thread each time a refill has reached the lists (never after the window is gone).
  std::function<void(const visor::FilasVisor&)> al_recargar;
};

// The data folder of the process's home, the system clock and the header reader.
OpcionesVisor opciones_visor_por_defecto();

class VentanaVisor : public Gtk::ApplicationWindow {
 public:
  VentanaVisor(const Glib::RefPtr<Gtk::Application>& app, OpcionesVisor opciones);
  ~VentanaVisor() override;
  VentanaVisor(const VentanaVisor&) = delete;
  VentanaVisor& operator=(const VentanaVisor&) = delete;

  // Starts a refill on a worker; asked while one runs, it runs once more after that one.
  void cargar_todo();
  bool recargando() const { return en_curso_; }

  Glib::RefPtr<Gtk::ListStore> modelo_pautaje() const { return modelo_pautaje_; }
  Glib::RefPtr<Gtk::ListStore> modelo_parrilla() const { return modelo_parrilla_; }
  Gtk::TreeView& lista_pautaje() { return lista_pautaje_; }
  Gtk::TreeView& lista_parrilla() { return lista_parrilla_; }
  Gtk::Label& etiqueta_parrilla() { return etiqueta_parrilla_; }
  Gtk::Button& boton_actualizar() { return boton_actualizar_; }
  LineaEstado& linea_estado() { return linea_estado_; }

 private:
  void construir_cabecera();
  // The upper list: today's slots with their commercials and events.
  void construir_lista_pautaje();
  // The lower list: the music grid of this hour and the next.
  void construir_lista_parrilla();
  void aplicar(visor::FilasVisor filas);

  OpcionesVisor opciones_;
  Liveness vida_;
  bool en_curso_ = false;
  bool pendiente_ = false;

  Glib::RefPtr<Gtk::CssProvider> estilo_;
  // The display the style was added to: once the window is closed it no longer answers for one, and the style would
  // stay on the display, with every window opened after it.
  Glib::RefPtr<Gdk::Display> pantalla_;
  Glib::RefPtr<Gtk::ListStore> modelo_pautaje_;
  Glib::RefPtr<Gtk::ListStore> modelo_parrilla_;
  Gtk::Box caja_{Gtk::Orientation::VERTICAL};
  Gtk::Box cabecera_{Gtk::Orientation::HORIZONTAL};
  // The window's heading: read as a heading, drawn as a title, not as a bar that looks like a button.
  Gtk::Label* titulo_ = nullptr;
  Gtk::Button boton_actualizar_;
  Gtk::Paned panel_{Gtk::Orientation::VERTICAL};
  Gtk::Box caja_pautaje_{Gtk::Orientation::VERTICAL};
  Gtk::Label etiqueta_pautaje_;
  Gtk::ScrolledWindow desplazable_pautaje_;
  Gtk::TreeView lista_pautaje_;
  Gtk::Box caja_parrilla_{Gtk::Orientation::VERTICAL};
  Gtk::Label etiqueta_parrilla_;
  Gtk::ScrolledWindow desplazable_parrilla_;
  Gtk::TreeView lista_parrilla_;
  LineaEstado linea_estado_{"ov-mirador"};
  sigc::connection temporizador_;
};

// Builds the viewer on `app`, fills it, starts its timer and presents it; the window deletes itself when hidden.
VentanaVisor* construir_ventana_visor(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
