#pragma once
// The recorder's one window: a source chooser, two level meters, the take's name and clock, and the
// record button. Everything here runs on the GTK main loop; pactl and the pipeline's state changes
// run on short-lived threads and come back through idle callbacks.

#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captura/grabacion.hpp"
#include "common/gst_holders.hpp"
#include "common/off_loop.hpp"
#include "common/task.hpp"

namespace ov::captura {

// The window's default size on a monitor of `width` × `height`.
struct TamanioCaptura {
  int ancho;
  int alto;
};
TamanioCaptura tamanio_captura(int width, int height);

// "00:00:00"; hours are not limited to two digits.
std::string formato_reloj(unsigned long long seconds);

// The 36 px record image: "assets/rec-on.png" / "assets/rec-off.png" under the working folder, the
// folder above the program's, or the program's own; else the theme's record icon.
Gtk::Image* load_rec_icon(bool recording);

// The embedded 97 × 97 window icon (PNG).
Glib::RefPtr<const Glib::Bytes> icono_ventana();

class VentanaCaptura : public Gtk::ApplicationWindow {
 public:
  explicit VentanaCaptura(const Glib::RefPtr<Gtk::Application>& app);
  ~VentanaCaptura() override;
  VentanaCaptura(const VentanaCaptura&) = delete;
  VentanaCaptura& operator=(const VentanaCaptura&) = delete;

  // For the window's tests.
  Gtk::ComboBoxText& selector() { return *selector_; }
  Gtk::Button& boton_actualizar() { return *actualizar_; }
  Gtk::Button& boton_grabar() { return *grabar_; }
  Gtk::Entry& entrada() { return *entrada_; }
  Gtk::Label& reloj() { return *reloj_; }
  // Why the last start or take failed; hidden while there is nothing to say.
  Gtk::Label& estado() { return *estado_; }
  Gtk::DrawingArea& medidor_izquierdo() { return *medidor_l_; }
  Gtk::DrawingArea& medidor_derecho() { return *medidor_r_; }
  bool grabando() const { return fase_ == Fase::Grabando; }
  bool ocupada() const { return fase_ == Fase::Iniciando || fase_ == Fase::Parando; }
  // A click came before GStreamer was ready: the take starts once it is.
  bool esperando_audio() const { return esperando_gst_; }
  bool meters_on() const { return meters_on_; }
  double level_left() const { return level_left_; }
  double level_right() const { return level_right_; }
  bool fuentes_cargando() const { return fuentes_pendientes_ > 0; }

 private:
  enum class Fase { Parada, Iniciando, Grabando, Parando };

  void construir();
  Gtk::Box* construir_barra_fuentes();
  Gtk::Box* construir_medidores();
  Gtk::Box* construir_fila_toma();
  Gtk::Box* construir_barra_grabar();
  // The window's icon, and its size on the monitor it opens on.
  void poner_icono();
  void cargar_fuentes();
  void poner_fuentes(const std::vector<PulseSource>& fuentes);
  void al_pulsar_grabar();
  void iniciar();
  void al_iniciar(unsigned toma, bool arrancada);
  void parar();
  void al_error(const std::string& texto);
  void al_perder_fuente(const std::string& actual);
  // An error line on standard error and on the window's status line.
  void avisar(const std::string& texto);
  void terminar_parada();
  void soltar_toma();
  void poner_estado_boton(bool grabando);
  bool al_cerrar();
  bool tick_medidores();
  bool tick_reloj();

  friend Task esperar_fin_de_toma(std::weak_ptr<void> vida, VentanaCaptura* ventana, unsigned toma);

  Gtk::ComboBoxText* selector_ = nullptr;
  Gtk::Button* actualizar_ = nullptr;
  Gtk::Button* grabar_ = nullptr;
  Gtk::Entry* entrada_ = nullptr;
  Gtk::Label* reloj_ = nullptr;
  Gtk::Label* estado_ = nullptr;
  Gtk::DrawingArea* medidor_l_ = nullptr;
  Gtk::DrawingArea* medidor_r_ = nullptr;

  Fase fase_ = Fase::Parada;
  GstElementPtr rec_pipeline_;
  std::filesystem::path ruta_;
  std::string fuente_;  // the source of the current or last take
  std::string descripcion_fuente_;
  // The source a take lost, until it is back or the operator picks another.
  std::optional<PulseSource> fuente_perdida_;
  // A click came while a take was starting or ending: once that is done, the button acts on it.
  bool otra_pulsacion_ = false;
  bool esperando_gst_ = false;
  bool eos_visto_ = false;
  std::optional<std::string> error_inicio_;
  unsigned toma_ = 0;
  bool cerrar_pendiente_ = false;
  std::shared_ptr<RecState> rec_state_ = std::make_shared<RecState>();
  double level_left_ = 0;
  double level_right_ = 0;
  bool meters_on_ = false;
  unsigned long long elapsed_secs_ = 0;
  int fuentes_pendientes_ = 0;
  sigc::connection tick_medidores_;
  sigc::connection tick_reloj_;
  sigc::connection al_destruir_;
  Liveness vida_;
};

}  // namespace ov::captura
