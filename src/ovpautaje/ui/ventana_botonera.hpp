#pragma once
// The jingle button panel's window: five tabs of 8 × 5 coloured buttons. A click plays the button's file (one
// sound at a time; a second click stops it), a right click assigns or removes a file, a dropped file or file URI
// assigns it, a double click on a tab's title renames it. Every change is saved at once in the button file that
// the player's server also reads; a change that cannot be saved is undone and shown in the status line.
// thread: GTK main thread.

#include <gtkmm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/off_loop.hpp"
#include "ovpautaje/botonera_logica.hpp"
#include "ovpautaje/button_player.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/comun.hpp"

namespace ov::ui {

struct PosicionBoton {
  std::size_t tab = 0;
  std::size_t fila = 0;
  std::size_t columna = 0;
  std::size_t ranura() const { return fila * botonera::kColumnas + columna; }
  bool operator==(const PosicionBoton&) const = default;
};

class VentanaBotonera : public Gtk::ApplicationWindow {
 public:
  static constexpr std::size_t kBotones = botonera::kFilas * botonera::kColumnas;

  // Loads the button file (creating its folder) and builds the window; nothing plays.
  explicit VentanaBotonera(const Glib::RefPtr<Gtk::Application>& app);
  ~VentanaBotonera() override;  // stops the sound
  VentanaBotonera(const VentanaBotonera&) = delete;
  VentanaBotonera& operator=(const VentanaBotonera&) = delete;

  // Brings tab `t`'s buttons up to date with the tabs and what plays, then the colour sheet.
  void poblar_botones(std::size_t t);
  // Reloads the colour sheet, which holds the rules of every tab.
  void actualizar_css_colores(std::size_t t);

  // Plays the button's sound, or stops it when it is the one that plays. An empty button does nothing.
  void manejar_clic(PosicionBoton p);
  // Assigns `ruta`, named by its stem, and saves. False, with the reason in the status line, when the path
  // cannot be stored or the file cannot be saved (then nothing changed).
  bool asignar_audio(PosicionBoton p, const std::string& ruta);
  // Empties the slot and saves; stops the sound when it was this button's.
  void quitar_audio(PosicionBoton p);
  void mostrar_menu_contextual(Gtk::Button& boton, PosicionBoton p, bool asignado, double x, double y);
  Glib::RefPtr<Gtk::FileChooserNative> abrir_selector_audio(Gtk::Window* padre, PosicionBoton p);

  // Drop handlers: whether the drop was accepted (something was assigned).
  bool soltar_archivo(PosicionBoton p, GFile* archivo);
  bool soltar_texto(PosicionBoton p, const std::string& texto);

  // For tests and the program.
  const std::vector<storage_botonera::TabBotonera>& tabs() const { return tabs_; }
  std::optional<PosicionBoton> sonando() const { return sonando_; }
  const ButtonPlayer& reproductor() const { return reproductor_; }
  Gtk::Notebook& cuaderno() { return cuaderno_; }
  Gtk::Button& boton(std::size_t t, std::size_t ranura) { return *paginas_.at(t).botones.at(ranura); }
  Gtk::Stack& titulo(std::size_t t) { return *paginas_.at(t).titulo; }
  Gtk::Label& etiqueta(std::size_t t) { return *paginas_.at(t).etiqueta; }
  Gtk::Entry& entrada(std::size_t t) { return *paginas_.at(t).entrada; }
  Glib::RefPtr<Gtk::GestureClick> gesto_titulo(std::size_t t) { return paginas_.at(t).gesto_titulo; }
  Glib::RefPtr<Gtk::EventControllerFocus> foco_entrada(std::size_t t) { return paginas_.at(t).foco_entrada; }
  Glib::RefPtr<Gtk::GestureClick> gesto_menu(std::size_t t, std::size_t ranura) {
    return paginas_.at(t).menus.at(ranura);
  }
  Glib::RefPtr<Gtk::DropTarget> destino_texto(std::size_t t, std::size_t ranura) {
    return paginas_.at(t).textos.at(ranura);
  }
  Glib::RefPtr<Gtk::DropTarget> destino_archivo(std::size_t t, std::size_t ranura) {
    return paginas_.at(t).archivos.at(ranura);
  }
  Gtk::PopoverMenu* menu_abierto() { return menu_; }
  Glib::RefPtr<Gtk::CssProvider> proveedor_colores() const { return proveedor_colores_; }
  LineaEstado& linea_estado() { return linea_estado_; }
  // Shown while a pressed button waits for the sound system's first start.
  Gtk::Label& aviso_audio() { return aviso_audio_; }
  // How to fill a button, shown while the page on show has none filled.
  Gtk::Label& ayuda_vacia() { return ayuda_vacia_; }
  Glib::RefPtr<Gtk::FileChooserNative> selector() const { return selector_; }

 private:
  // Shows `ayuda_vacia_` exactly while the page on show has no sound.
  void mostrar_ayuda_vacia();
  struct Pagina {
    Gtk::ScrolledWindow* desplazable = nullptr;
    Gtk::Grid* rejilla = nullptr;
    std::array<Gtk::Button*, kBotones> botones{};
    std::array<Glib::RefPtr<Gtk::GestureClick>, kBotones> menus;
    std::array<Glib::RefPtr<Gtk::DropTarget>, kBotones> textos;
    std::array<Glib::RefPtr<Gtk::DropTarget>, kBotones> archivos;
    Gtk::Stack* titulo = nullptr;
    Gtk::Label* etiqueta = nullptr;
    Gtk::Entry* entrada = nullptr;
    Glib::RefPtr<Gtk::GestureClick> gesto_titulo;
    Glib::RefPtr<Gtk::EventControllerFocus> foco_entrada;
    bool editando = false;  // the entry is shown and its text not yet taken
  };

  void construir_pagina(std::size_t t);
  // Button `i` of tab `t`: its click, its context menu by mouse and keyboard, and the texts and files dropped on it.
  void conectar_boton(std::size_t t, std::size_t i);
  // The tab's title: its name, and an entry that renames it on a double click.
  void construir_titulo_pagina(std::size_t t);
  void empezar_renombrar(std::size_t t);
  void confirmar_nombre(std::size_t t);
  void detener_sonido();
  void seguir_espera_audio();
  // Saves every tab; on failure shows why and returns false (the caller undoes its change).
  bool guardar_tabs();
  // Pops the context menu down and takes it off its button.
  void quitar_menu();

  std::vector<storage_botonera::TabBotonera> tabs_;
  std::optional<PosicionBoton> sonando_;
  ButtonPlayer reproductor_;
  Glib::RefPtr<Gtk::CssProvider> proveedor_base_;
  Glib::RefPtr<Gtk::CssProvider> proveedor_colores_;
  // The display the styles were added to: once the window is closed it no longer answers for one, and the styles
  // would stay on the display, with every window opened after it.
  Glib::RefPtr<Gdk::Display> pantalla_;
  std::string css_colores_cargado_;  // the text the colour sheet holds

  Gtk::Box caja_{Gtk::Orientation::VERTICAL};
  Gtk::Notebook cuaderno_;
  Gtk::Label aviso_audio_;
  Gtk::Label ayuda_vacia_;
  LineaEstado linea_estado_{"ov-teclado"};
  std::array<Pagina, storage_botonera::kNumTabs> paginas_;
  Gtk::PopoverMenu* menu_ = nullptr;  // the context menu parented to a button, open or closing
  std::uint64_t menu_id_ = 0;         // counts the menus made, so a late idle cannot take a newer one
  Glib::RefPtr<Gtk::FileChooserNative> selector_;
  // Every handler we connect, cut first when the window goes, so none runs on a half-destroyed window.
  std::vector<sigc::connection> conexiones_;
  Liveness vida_;
};

// Builds the panel on `app` and presents it; the window deletes itself when hidden.
VentanaBotonera* construir_ventana_botonera(const Glib::RefPtr<Gtk::Application>& app);

}  // namespace ov::ui
