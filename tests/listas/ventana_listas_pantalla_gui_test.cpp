// The playlist editor on the common 1366×768 laptop screen, in each language, with a list of long titles: it
// fits, no column or button hides, and every button has a name a screen reader can say.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "listas/ui/ventana_listas.hpp"
#include "support/audio_fixtures.hpp"
#include "support/en_pantalla_por_idioma.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;

class ListasEnPantalla : public ovtest::EnPantallaPorIdiomaTest {
 protected:
  void cerrar_ventanas() override {
    if (ventana_) ventana_->set_visible(false);
    ventana_.reset();
  }
  std::unique_ptr<ov::listas::VentanaListas> ventana_;
};

TEST_P(ListasEnPantalla, ListaLargaCabe) {
  const fs::path musica = home() / "Música" / "Orquesta Sinfónica Nacional — Grabaciones históricas 1950-1990";
  fs::create_directories(musica);
  std::string lista;
  for (int i = 0; i < 20; ++i) {
    const fs::path tema = musica / ("Concierto para piano y orquesta nº " + std::to_string(i) +
                                    " en re menor — primer movimiento, allegro ma non troppo.wav");
    ASSERT_TRUE(ovtest::make_tone(tema, 440, 1.0));
    lista += tema.string() + "\t1\n";
  }
  const fs::path archivo = home() / "Tarde de domingo.ondivo";
  write_file(archivo, lista);
  ventana_ = std::make_unique<ov::listas::VentanaListas>(archivo);
  ventana_->present();
  ASSERT_TRUE(ovtest::run_until([&] { return !ventana_->ocupada() && ventana_->entries().size() == 20; }));
  ASSERT_TRUE(ovtest::esperar_dibujada(*ventana_));
  EXPECT_TRUE(ovtest::cabe_en_pantalla(*ventana_));
  EXPECT_TRUE(ovtest::botones_con_nombre(*ventana_));
}

INSTANTIATE_TEST_SUITE_P(Idiomas, ListasEnPantalla, ovtest::kIdiomas);

}  // namespace
