// ov-captura: records a PulseAudio source to MP3 takes in ~/OV-grabaciones.

#include <gst/gst.h>
#include <gtkmm.h>

#include <memory>

#include "captura/ventana_captura.hpp"
#include "common/log.hpp"
#include "common/window_renderer.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  GError* error = nullptr;
  if (!gst_init_check(&argc, &argv, &error)) {
    ov::output().error("GStreamer init falló: {}", error != nullptr ? error->message : "error desconocido");
    g_clear_error(&error);
    return 1;
  }
  std::unique_ptr<ov::captura::VentanaCaptura> ventana;
  auto app = Gtk::Application::create("com.ovtv.record");
  // A second start reaches the running instance, which raises its window.
  app->signal_activate().connect([&ventana, debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (ventana) {
      ventana->present();
      return;
    }
    ventana = std::make_unique<ov::captura::VentanaCaptura>(aplicacion);
    ventana->present();
  });
  const int estado = app->run(argc, argv);
  ventana.reset();
  return estado;
}
