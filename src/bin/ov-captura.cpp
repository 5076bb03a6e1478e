// ov-captura: records a PulseAudio source to MP3 takes in ~/OV-grabaciones.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "common/gst_start.hpp"
#include "common/log.hpp"
#include "common/window_renderer.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  ov::init_logging();
  // GStreamer reads its own options; the application gets the rest.
  ov::SplitArguments argumentos = ov::split_gst_arguments(argc, argv);
  std::vector<char*> argv_gtk;
  for (std::string& a : argumentos.rest) argv_gtk.push_back(a.data());
  argv_gtk.push_back(nullptr);

  std::unique_ptr<ov::captura::VentanaCaptura> ventana;
  auto app = Gtk::Application::create("com.ovtv.record");
  // A second start reaches the running instance, which raises its window.
  app->signal_activate().connect([&ventana, &argumentos, debil = std::weak_ptr<Gtk::Application>(app)] {
    auto aplicacion = debil.lock();
    if (!aplicacion) return;
    if (ventana) {
      ventana->present();
      return;
    }
    // On a fresh home GStreamer scans every plugin first: the window maps meanwhile, and a take waits for it.
    ov::start_gstreamer_for(G_APPLICATION(aplicacion->gobj()), argumentos.gst);
    ventana = std::make_unique<ov::captura::VentanaCaptura>(aplicacion);
    ventana->present();
  });
  const int estado = app->run(static_cast<int>(argumentos.rest.size()), argv_gtk.data());
  ventana.reset();
  return ov::gstreamer_failed() ? 1 : estado;
}
