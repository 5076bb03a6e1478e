// The report window on the common 1366×768 laptop screen, in each language, with a month of reports whose days
// run past ten hours: it fits, the day-total column holds its text without running into the next, the title
// list shows a useful number of rows, and every button has a name a screen reader can say.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filas_mostradas.hpp"
#include "informes/ventana_informes.hpp"
#include "support/en_pantalla_por_idioma.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;

std::string dos(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The label inside `fila` whose CSS class is `clase`.
Gtk::Label* celda(Gtk::Widget& fila, const char* clase) {
  if (auto* l = dynamic_cast<Gtk::Label*>(&fila); l != nullptr && l->has_css_class(clase)) return l;
  for (auto* c = fila.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (auto* l = celda(*c, clase)) return l;
  }
  return nullptr;
}

class InformesEnPantalla : public ovtest::EnPantallaPorIdiomaTest {
 protected:
  void cerrar_ventanas() override {
    if (ventana_) ventana_->set_visible(false);
    ventana_.reset();
  }
  std::unique_ptr<ov::VentanaInformes> ventana_;
};

TEST_P(InformesEnPantalla, UnMesDeDiasLargosCabe) {
  write_file(data() / "tmp" / "ovtv.config", "\n\nRadio\n\n\n\n\n\n\n\"/m/Nac\"\n\"/m/Int\"\n\n\n\n\n\n\n");
  // Twelve hours of music a day, from forty titles.
  const auto hoy = Glib::DateTime::create_now_local();
  for (int d = 0; d < 28; ++d) {
    const std::string fecha = hoy.add_days(-d).format("%Y-%m-%d");
    std::string log;
    for (int h = 8; h < 20; ++h) {
      for (int k = 0; k < 15; ++k) {
        log += fecha + "," + dos(h) + ":" + dos(k * 4) + ":00,/m/" + (k % 2 ? "Nac" : "Int") +
               "/Artista con un nombre largo - Canción número " + std::to_string((h * 15 + k) % 40) +
               ".mp3,240,seg,parrilla\n";
      }
    }
    write_file(data() / "reporte" / ("OV6-parrilla-" + fecha + ".txt"), log);
  }
  ventana_ = std::make_unique<ov::VentanaInformes>();
  app_->add_window(*ventana_);
  ventana_->present();
  ASSERT_TRUE(ovtest::esperar_dibujada(*ventana_));
  const auto& c = ventana_->controles();
  c.categorias[1]->set_active(true);
  g_signal_emit_by_name(c.cargar->gobj(), "clicked");
  ASSERT_TRUE(ovtest::run_until([&] { return !ventana_->ocupada(); }));
  ASSERT_NE(ov::fila_dibujada(*c.resumen, 0), nullptr);
  ASSERT_TRUE(ovtest::esperar_dibujada(*ventana_));
  EXPECT_TRUE(ovtest::cabe_en_pantalla(*ventana_));
  EXPECT_TRUE(ovtest::botones_con_nombre(*ventana_));

  // "12h 00m 00s" ends before the national column begins.
  Gtk::Widget& fila = *ov::fila_dibujada(*c.resumen, 0);
  Gtk::Label* total = celda(fila, "dia-total");
  Gtk::Label* nacional = celda(fila, "dia-nac");
  ASSERT_NE(total, nullptr);
  ASSERT_NE(nacional, nullptr);
  EXPECT_EQ(total->get_text(), "12h 00m 00s");
  int minimo = 0;
  int natural = 0;
  int b = 0;
  total->measure(Gtk::Orientation::HORIZONTAL, -1, minimo, natural, b, b);
  graphene_rect_t caja_total;
  graphene_rect_t caja_nacional;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(total->gobj()), GTK_WIDGET(fila.gobj()), &caja_total));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(nacional->gobj()), GTK_WIDGET(fila.gobj()), &caja_nacional));
  EXPECT_LE(caja_total.origin.x + natural, caja_nacional.origin.x);
  // The title list shows at least ten titles at once.
  Gtk::Widget* primera = ov::fila_dibujada(*c.titulos, 1);
  ASSERT_NE(primera, nullptr);
  const int alto_fila = primera->get_parent()->get_height();
  ASSERT_GT(alto_fila, 0);
  EXPECT_GE(c.titulos->get_parent()->get_height() / alto_fila, 10);
}

INSTANTIATE_TEST_SUITE_P(Idiomas, InformesEnPantalla, ovtest::kIdiomas);

}  // namespace
