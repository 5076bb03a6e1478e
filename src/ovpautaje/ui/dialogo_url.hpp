#pragma once
// The schedule editor's stream dialog: a URL typed or picked from the history of the last ones added, and the
// play time in seconds. Adding puts the stream into the slot on show and the URL first in the history.
// thread: GTK main thread.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/off_loop.hpp"
#include "common/result.hpp"
#include "ovpautaje/models.hpp"

namespace ov::ui {

struct OpcionesDialogoUrl {
  // The editor's settings: the slot and the days and dates the new entry takes.
  std::shared_ptr<Estado> estado;
  // After a stream was added (an editor that lists the new row through `agregar` leaves it empty).
  std::function<void()> recargar;
  // Shows a failure in the editor's status line; an empty text clears it.
  std::function<void(std::string_view)> informar;
  // The dialog was closed (it is hidden; its owner may now let it go, though not from inside this call).
  std::function<void()> cerrado;
  // Adds the stream's slot path to the slot on show off the main loop, then calls `hecho` on it with the outcome
  // (unless the editor is gone by then). Without it the dialog adds nothing.
  std::function<void(std::string ruta, std::function<void(Status)> hecho)> agregar = {};
};

class DialogoUrl : public Gtk::Window {
 public:
  DialogoUrl(Gtk::Window& padre, OpcionesDialogoUrl opciones);
  ~DialogoUrl() override;
  DialogoUrl(const DialogoUrl&) = delete;
  DialogoUrl& operator=(const DialogoUrl&) = delete;

  // Takes the URL and seconds: adds the stream and closes, closes on a blank URL, or stays open with the reason.
  // The slot and the history are written off the main loop; the dialog takes no second add meanwhile.
  void agregar();
  // An add is being written.
  bool agregando() const { return agregando_; }

  struct FilaHistorial {
    std::string url;
    Gtk::ListBoxRow* fila = nullptr;
    Gtk::Label* etiqueta = nullptr;
    Gtk::Button* usar = nullptr;
    Gtk::Button* borrar = nullptr;
  };

  Gtk::Entry& entrada_url() { return entrada_url_; }
  Gtk::SpinButton& segundos() { return segundos_; }
  Gtk::Label& aviso() { return aviso_; }
  Gtk::Button& boton_agregar() { return boton_agregar_; }
  Gtk::Button& boton_cancelar() { return boton_cancelar_; }
  // Empty when the history was empty (then the dialog shows no history at all).
  const std::vector<FilaHistorial>& filas_historial() const { return historial_; }
  bool muestra_historial() const { return etiqueta_historial_ != nullptr; }

 private:
  void construir_historial(const std::vector<std::string>& urls);
  void agregado(const std::string& url, const Status& hecho);
  void pintar_agregando(bool agregando);

  OpcionesDialogoUrl opciones_;
  // Results of the add's workers; ended when the dialog goes.
  Liveness vida_;
  bool agregando_ = false;
  Gtk::Box caja_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Label etiqueta_url_;
  Gtk::Entry entrada_url_;
  Gtk::Label aviso_;
  Gtk::Label* etiqueta_historial_ = nullptr;
  std::vector<FilaHistorial> historial_;
  Gtk::Box fila_segundos_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Label etiqueta_segundos_;
  Gtk::SpinButton segundos_;
  Gtk::Label pista_continuo_;
  Gtk::Box fila_botones_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Button boton_cancelar_;
  Gtk::Button boton_agregar_;
};

// Builds the dialog for `padre` and shows it; the caller owns it and lets it go once `cerrado` was called.
std::unique_ptr<DialogoUrl> mostrar_dialogo_url(Gtk::Window& padre, OpcionesDialogoUrl opciones);

}  // namespace ov::ui
