// The finder and its pre-listen window on the common 1366×768 laptop screen, in each language, with results
// of long names: both fit, no column or button hides, and every button has a name a screen reader can say.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ovpautaje/updatedb.hpp"
#include "rastreo/ui/ventana_buscador.hpp"
#include "rastreo/ui/ventana_cue.hpp"
#include "support/audio_fixtures.hpp"
#include "support/en_pantalla_por_idioma.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns the finder window through a raw pointer, so it lives until `cerrar_ventanas` hides and
// deletes it.
class BuscadorEnPantalla : public ovtest::EnPantallaPorIdiomaTest {
 protected:
  void SetUp() override {
    EnPantallaPorIdiomaTest::SetUp();
    fs::create_directories(data() / "tmp");
  }
  void cerrar_ventanas() override {
    // The pre-listen closes itself when its track ends, and these tracks last one second, so the
    // current window is asked for afresh and may be null.
    if (auto* cue = ov::ui::ventana_cue_actual()) cue->cerrar();
    if (ventana_ != nullptr) {
      ventana_->set_visible(false);
      delete ventana_;
      // Cleared so that a second call finds nothing to delete.
      ventana_ = nullptr;
    }
  }
  ov::ui::VentanaBuscador* ventana_ = nullptr;
};

TEST_P(BuscadorEnPantalla, ResultadosYPreescuchaCaben) {
  const fs::path musica = home() / "Música" / "Orquesta Sinfónica Nacional — Grabaciones históricas 1950-1990";
  fs::create_directories(musica);
  // The number keeps the twelve names distinct, and each contains the searched word, so the search
  // below must give twelve rows.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(ovtest::make_tone(musica / ("Concierto para piano y orquesta nº " + std::to_string(i) +
                                            " en re menor — primer movimiento, allegro ma non troppo.wav"),
                                  440, 1.0));
  }
  // Built after the tones are written, since an index made earlier could not list them.
  ASSERT_TRUE(ov::actualizar_indice(data() / "locatedb", home()).ok());
  ventana_ = new ov::ui::VentanaBuscador();
  app_->add_window(*ventana_);
  ventana_->present();
  ASSERT_TRUE(ovtest::esperar_dibujada(*ventana_));
  ventana_->entrada().set_text("concierto");
  ventana_->buscar();
  // Rows could reach twelve while the search is still running, so its end is awaited too.
  ASSERT_TRUE(ovtest::run_until([&] { return !ventana_->buscando() && ventana_->filas()->get_n_items() == 12; }));
  ovtest::run_for(300ms);
  EXPECT_TRUE(ovtest::cabe_en_pantalla(*ventana_));
  EXPECT_TRUE(ovtest::botones_con_nombre(*ventana_));

  // Any row would do: the names differ only in their number, so all are about equally long.
  ventana_->preescuchar(ventana_->filas()->get_item(0));
  ASSERT_TRUE(ovtest::run_until([] { return ov::ui::ventana_cue_actual() != nullptr; }));
  Gtk::Window& cue = ov::ui::ventana_cue_actual()->ventana();
  ASSERT_TRUE(ovtest::esperar_dibujada(cue));
  EXPECT_TRUE(ovtest::cabe_en_pantalla(cue));
  EXPECT_TRUE(ovtest::botones_con_nombre(cue));
}

INSTANTIATE_TEST_SUITE_P(Idiomas, BuscadorEnPantalla, ovtest::kIdiomas);

}  // namespace
