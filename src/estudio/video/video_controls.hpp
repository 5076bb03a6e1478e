#pragma once
// The handlers of the camera-assignment popover ("⚙"), the logo popover ("🖼️") and the clapperboard
// popover ("📝"). The window builds the widgets; each `conectar_*` sets every control from the
// in-memory record first and only then connects its handlers, so building the window writes nothing.
// Every handler saves the record before it applies the change.
// thread: GTK main thread.

#include <gtkmm.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

struct LogoControles {
  SharedVideoState video;         // where the logo is shown
  std::filesystem::path archivo;  // logo.json
  LogoConfig cfg;
  Gtk::Window* ventana = nullptr;  // the chooser's parent
  Gtk::MenuButton* boton = nullptr;
  Gtk::Switch* interruptor = nullptr;
  Gtk::Label* ruta = nullptr;
  Gtk::Button* elegir = nullptr;
  std::vector<std::pair<std::string, Gtk::ToggleButton*>> posiciones;  // code, toggle
  Gtk::Box* fila_xy = nullptr;
  Gtk::SpinButton* x = nullptr;
  Gtk::SpinButton* y = nullptr;
  Gtk::Scale* tamano = nullptr;
  Glib::RefPtr<Gtk::FileChooserNative> chooser;  // the open chooser, if any
};

void conectar_controles_logo(const std::shared_ptr<LogoControles>& c);
// Opens the native chooser for one image; its accept answer goes to `on_logo_file_chosen`.
void on_logo_choose_clicked(const std::shared_ptr<LogoControles>& c);
// The chooser's accepted file: stored (invalid UTF-8 replaced), shown, saved and applied. The logo is
// not switched on by it.
void on_logo_file_chosen(LogoControles& c, const std::string& path);

struct ClaquetaControles {
  SharedVideoState video;         // where the card is drawn
  std::filesystem::path archivo;  // claqueta.json
  ClaquetaConfig cfg;
  Gtk::MenuButton* boton = nullptr;
  Gtk::Switch* interruptor = nullptr;
  Gtk::Entry* texto = nullptr;
  Gtk::ComboBoxText* posicion = nullptr;
  Gtk::Box* fila_xy = nullptr;
  Gtk::SpinButton* x = nullptr;
  Gtk::SpinButton* y = nullptr;
  Gtk::SpinButton* ancho = nullptr;
  Gtk::SpinButton* alto = nullptr;
  Gtk::SpinButton* radio = nullptr;
  Gtk::ColorButton* fondo = nullptr;
  Gtk::Scale* opacidad = nullptr;
  Gtk::ColorButton* color_texto = nullptr;
  Gtk::SpinButton* font_size = nullptr;
};

void conectar_controles_claqueta(const std::shared_ptr<ClaquetaControles>& c);

struct CamaraControles {
  SharedVideoState video;                       // its `camera_row` holds the assignment
  std::array<Gtk::ToggleButton*, 4> botones{};  // CAM1 to CAM4
  std::array<Gtk::ComboBoxText*, 4> combos{};   // the settings popover's rows
};

// Sets the buttons' look and the combos from the record's camera row, then connects the combos.
void conectar_controles_camara(const std::shared_ptr<CamaraControles>& c);
// The combo of CAM n changed: the assignment is stored, saved and shown on CAM n's button.
void on_camera_device_changed(CamaraControles& c, int n);

// A spin or scale value as a signed 32-bit field (limited, truncated; NaN gives 0) and as an unsigned one.
std::int32_t valor_entero(double v);
std::uint32_t valor_natural(double v);

}  // namespace ov
