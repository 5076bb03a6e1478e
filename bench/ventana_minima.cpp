// The yardstick of the start-up comparison (bench/compare-startup): the least a gtkmm program does to map a
// window. It chooses its renderer as the suite's programs do, so the comparison measures their own work.

#include <gtkmm.h>

#include "common/window_renderer.hpp"

int main(int argc, char* argv[]) {
  ov::draw_windows_with_cairo_without_gpu();
  auto app = Gtk::Application::create("com.ovtv.bench.ventana");
  app->signal_activate().connect([&app] {
    auto* ventana = new Gtk::Window;
    ventana->set_title("Ventana mínima");
    ventana->set_default_size(400, 200);
    ventana->set_child(*Gtk::make_managed<Gtk::Label>("Ondivo"));
    app->add_window(*ventana);
    ventana->signal_hide().connect([ventana] { delete ventana; });
    ventana->present();
  });
  return app->run(argc, argv);
}
