// The four schedule tools and the stream-URL dialog on the common 1366×768 laptop screen, in each language and
// with a station's data: each window fits, no day button, control or column is cut off or hidden to the side,
// and every button has a name a screen reader can say.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ovpautaje/models.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/dialogo_url.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"
#include "support/en_pantalla_por_idioma.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace {

namespace fs = std::filesystem;
namespace sb = ov::storage_botonera;
using ovtest::botones_con_nombre;
using ovtest::cabe_en_pantalla;
using ovtest::esperar_dibujada;

const std::string kLargo = "Supermercados La Económica — Ofertas de fin de semana en todas las sucursales";

class VentanasEnPantalla : public ovtest::EnPantallaPorIdiomaTest {
 protected:
  void SetUp() override {
    EnPantallaPorIdiomaTest::SetUp();
    datos_de_emisora();
  }
  void cerrar_ventanas() override {
    for (auto* w : Gtk::Window::list_toplevels()) w->set_visible(false);
    ventanas_.clear();
  }

  // Commercials at midnight with long names and paths, a grid hour, and 20 jingles over three tabs.
  void datos_de_emisora() {
    std::string franja;
    for (int i = 0; i < 12; ++i) {
      franja += "/home/radio/Comerciales/2026/Diciembre/" + kLargo + " " + std::to_string(i) +
                ".mp3|1234567|20261201|20261231\n";
    }
    write_file(data() / "comerciales" / "0" / "0.com", franja);
    std::vector<sb::TabBotonera> tabs;
    for (int t = 0; t < 3; ++t) {
      sb::TabBotonera tab = sb::tab_por_defecto(static_cast<std::size_t>(t));
      for (int b = 0; b < 7; ++b) {
        tab.botones.at(static_cast<std::size_t>(b)) =
            sb::Boton{"/home/radio/Jingles/Cortina " + std::to_string(t * 7 + b) + ".mp3",
                      "Cortina de la mañana " + std::to_string(t * 7 + b)};
      }
      tabs.push_back(tab);
    }
    ASSERT_TRUE(sb::guardar(tabs));
  }

  template <class V>
  V& mostrar(std::unique_ptr<V> v) {
    V& ref = *v;
    ref.present();
    EXPECT_TRUE(esperar_dibujada(ref));
    ventanas_.push_back(std::shared_ptr<Gtk::Window>(std::move(v)));
    return ref;
  }

  std::vector<std::shared_ptr<Gtk::Window>> ventanas_;
};

TEST_P(VentanasEnPantalla, EditorDePautaConSusDiasColumnasYDialogoDeUrl) {
  auto& v = mostrar(std::make_unique<ov::ui::VentanaPrincipal>(app_));
  // The list is filled by the first reload: another minute and back.
  v.combo_minuto().set_active(1);
  v.combo_minuto().set_active(0);
  EXPECT_TRUE(ovtest::run_until([&] { return !v.cargando(); }));
  EXPECT_TRUE(esperar_dibujada(v));
  EXPECT_GT(v.lista().get_model()->children().size(), 0u);
  EXPECT_TRUE(cabe_en_pantalla(v));
  EXPECT_TRUE(botones_con_nombre(v));

  auto dialogo = ov::ui::mostrar_dialogo_url(
      v, ov::ui::OpcionesDialogoUrl{std::make_shared<ov::Estado>(), [] {}, [](std::string_view) {}, [] {}});
  ASSERT_NE(dialogo, nullptr);
  EXPECT_TRUE(esperar_dibujada(*dialogo));
  EXPECT_TRUE(cabe_en_pantalla(*dialogo));
  EXPECT_TRUE(botones_con_nombre(*dialogo));
  dialogo->set_visible(false);
}

TEST_P(VentanasEnPantalla, RejillaConTodosSusDiasYHoras) {
  auto& v = mostrar(std::make_unique<ov::ui::VentanaRejilla>(app_));
  EXPECT_TRUE(cabe_en_pantalla(v));
  EXPECT_TRUE(botones_con_nombre(v));
}

TEST_P(VentanasEnPantalla, BotoneraYVisor) {
  auto& b = mostrar(std::make_unique<ov::ui::VentanaBotonera>(app_));
  EXPECT_TRUE(cabe_en_pantalla(b));
  EXPECT_TRUE(botones_con_nombre(b));
  auto& visor = mostrar(std::make_unique<ov::ui::VentanaVisor>(app_, ov::ui::opciones_visor_por_defecto()));
  EXPECT_TRUE(cabe_en_pantalla(visor));
}

INSTANTIATE_TEST_SUITE_P(Idiomas, VentanasEnPantalla, ovtest::kIdiomas);

}  // namespace
