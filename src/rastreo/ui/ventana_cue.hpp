#pragma once
// The finder's pre-listen: a small window that plays one found track on the station's cue output (settings
// line 2) with a position slider, a time label, pause and stop. Only the newest pre-listen lives: opening
// another closes the older window and its pipeline.
// thread: GTK main thread.

#include <gtkmm.h>

#include <memory>
#include <string>

#include "common/gst_holders.hpp"

namespace ov::ui {

class VentanaCue {
 public:
  VentanaCue(SharedElement pipeline, const std::string& titulo);
  ~VentanaCue();
  VentanaCue(const VentanaCue&) = delete;
  VentanaCue& operator=(const VentanaCue&) = delete;

  Gtk::Window& ventana() { return ventana_; }
  Gtk::Label& tiempo() { return tiempo_; }
  Gtk::Scale& deslizador() { return deslizador_; }
  Gtk::Button& pausa() { return pausa_; }
  Gtk::Button& stop() { return stop_; }
  GstElement* pipeline() const { return pipeline_.get(); }
  bool cerrada() const { return cerrada_; }

  // Stops and releases this window's pipeline (once) and hides the window.
  void cerrar();

 private:
  static gboolean en_bus(GstBus* bus, GstMessage* mensaje, gpointer datos);
  void arrancar();
  bool actualizar();
  void alternar_pausa();
  bool buscar_posicion(double valor);

  SharedElement pipeline_;
  guint vigia_bus_ = 0;
  sigc::connection temporizador_;
  bool cerrada_ = false;
  Gtk::Window ventana_;
  Gtk::Box caja_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Box fila_posicion_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Scale deslizador_;
  Gtk::Label tiempo_{"00:00 / 00:00"};
  Gtk::Box fila_botones_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button pausa_;
  Gtk::Button stop_;
};

// Opens the pre-listen of `ruta` titled "🎧 CUE: " + `titulo` and starts it; the older pre-listen, if any, is
// closed. Before GStreamer's first start has ended the request waits and opens once it is ready (a newer request
// takes its place) and this returns null. Nothing opens when GStreamer cannot start or the decoder cannot be made
// (the reason goes to standard error). Returns the new window, owned by the module.
VentanaCue* abrir_ventana_cue_buscador(const std::string& ruta, const std::string& titulo);

// The open pre-listen; null when none is open.
VentanaCue* ventana_cue_actual();

// The pipeline of the newest pre-listen that still plays; null when none does.
SharedElement cue_pipeline();

}  // namespace ov::ui
