// The button panel really plays, on the rig's null sink: one sound at a time, a second click stops it, the end of
// a sound or a failing file returns the button to rest, and a stopped sound leaves no stream behind.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "ovpautaje/button_player.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/puntero_real.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "support/audio_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using ov::ButtonPlayer;
using ov::ui::PosicionBoton;
using ov::ui::VentanaBotonera;

constexpr double kUmbral = 0.01;

int flujos_de_sonido() { return ovtest::streams_playing(); }

// Windows of the recording from `desde` seconds on.
std::vector<ovtest::LevelWindow> desde(const std::vector<ovtest::LevelWindow>& v, double inicio, double fin = 1e9) {
  std::vector<ovtest::LevelWindow> out;
  for (const auto& w : v) {
    if (w.start_s >= inicio && w.start_s < fin) out.push_back(w);
  }
  return out;
}

bool se_oye(const std::vector<ovtest::LevelWindow>& v, double hz) {
  return std::any_of(v.begin(), v.end(),
                     [&](const auto& w) { return w.peak > kUmbral && std::abs(w.freq_hz - hz) < 30; });
}

// The restyling the panel's first tab goes through while it lives: loads of the colour sheet, and the properties
// that changed on the first button and on the others, by name.
class RestylesCount {
 public:
  explicit RestylesCount(VentanaBotonera& v) {
    GObject* hoja = G_OBJECT(v.proveedor_colores()->gobj());
    // A style provider says so whenever its rules change; GTK's own styling listens to nothing else.
    conexiones_.push_back(
        {hoja, g_signal_connect(hoja, "gtk-private-changed", G_CALLBACK(&RestylesCount::hoja), this)});
    for (std::size_t i = 0; i < VentanaBotonera::kBotones; ++i) {
      GObject* boton = G_OBJECT(v.boton(0, i).gobj());
      auto cb = i == 0 ? G_CALLBACK(&RestylesCount::en_el_pulsado) : G_CALLBACK(&RestylesCount::en_otro);
      conexiones_.push_back({boton, g_signal_connect(boton, "notify", cb, this)});
    }
  }
  ~RestylesCount() {
    for (const auto& [objeto, id] : conexiones_) g_signal_handler_disconnect(objeto, id);
  }
  RestylesCount(const RestylesCount&) = delete;
  RestylesCount& operator=(const RestylesCount&) = delete;

  int sheet_loads = 0;
  std::vector<std::string> clicked;
  std::vector<std::string> others;

 private:
  static void hoja(GObject*, gpointer self) { ++static_cast<RestylesCount*>(self)->sheet_loads; }
  static void en_el_pulsado(GObject*, GParamSpec* p, gpointer self) {
    static_cast<RestylesCount*>(self)->clicked.emplace_back(g_param_spec_get_name(p));
  }
  static void en_otro(GObject*, GParamSpec* p, gpointer self) {
    static_cast<RestylesCount*>(self)->others.emplace_back(g_param_spec_get_name(p));
  }

  std::vector<std::pair<GObject*, gulong>> conexiones_;
};

class Reproduccion : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
    carpeta_ = home() / "a #b%c?é";
    fs::create_directories(carpeta_);
    ASSERT_TRUE(ovtest::make_tone(carpeta_ / "la.wav", 440, 2));
    ASSERT_TRUE(ovtest::make_tone(carpeta_ / "la alto.wav", 880, 2));
    ventana_ = std::make_unique<VentanaBotonera>(app_);
    ventana_->present();
    ASSERT_TRUE(ovtest::run_until([&] { return ventana_->get_mapped(); }));
    ASSERT_TRUE(ventana_->asignar_audio({0, 0, 0}, (carpeta_ / "la.wav").string()));
    ASSERT_TRUE(ventana_->asignar_audio({0, 0, 1}, (carpeta_ / "la alto.wav").string()));
    ASSERT_EQ(flujos_de_sonido(), 0) << "another stream plays on the rig";
  }
  void TearDown() override {
    if (ventana_) ventana_->hide();
    ventana_.reset();
    EXPECT_TRUE(reposar());
    TempHomeTest::TearDown();
  }

  // Every start and release thread has finished.
  static bool reposar() {
    return ovtest::run_until([] { return ov::ButtonPlayer::threads_in_flight() == 0; }, 60s);
  }
  bool esperar_flujos(int n, std::chrono::milliseconds limite = 60s) {
    return ovtest::run_until([&] { return flujos_de_sonido() == n; }, limite);
  }
  // Seconds since `t0`.
  static double segundos(Reloj::time_point t0) { return std::chrono::duration<double>(Reloj::now() - t0).count(); }

  Glib::RefPtr<Gtk::Application> app_;
  fs::path carpeta_;
  std::unique_ptr<VentanaBotonera> ventana_;
};

TEST_F(Reproduccion, OneSoundAtATimeAndASecondClickStopsIt) {
  VentanaBotonera& v = *ventana_;
  ovtest::MonitorRecorder grabacion("ov_main");
  ASSERT_TRUE(grabacion.start());
  const auto t0 = Reloj::now();

  v.manejar_clic({0, 0, 0});
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-play"));
  // Every byte of the folder's name that a URI cannot hold is encoded, the question mark as %3F.
  // playbin moves the URI to "current-uri" once its start has taken it up.
  gchar* uri = nullptr;
  g_object_get(v.reproductor().pipeline(), "uri", &uri, nullptr);
  if (uri == nullptr) g_object_get(v.reproductor().pipeline(), "current-uri", &uri, nullptr);
  ASSERT_NE(uri, nullptr);
  EXPECT_NE(std::string(uri).find("/a%20%23b%25c%3F%C3%A9/la.wav"), std::string::npos) << uri;
  g_free(uri);
  ASSERT_TRUE(esperar_flujos(1));
  ASSERT_TRUE(ovtest::run_until_tone(grabacion, 440, 0.3)) << ovtest::describe(grabacion.heard());
  const double cambio = segundos(t0);

  v.manejar_clic({0, 0, 1});
  EXPECT_FALSE(v.boton(0, 0).has_css_class("fx-play"));
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-btn"));
  EXPECT_TRUE(v.boton(0, 1).has_css_class("fx-play"));
  int maximo = 0;
  const auto fin = Reloj::now() + 800ms;
  while (Reloj::now() < fin) {
    maximo = std::max(maximo, flujos_de_sonido());
    ovtest::run_for(5ms);
  }
  EXPECT_EQ(maximo, 1) << "never two streams at once";
  EXPECT_EQ(flujos_de_sonido(), 1);

  v.manejar_clic({0, 0, 1});
  const double parada = segundos(t0);
  EXPECT_FALSE(v.sonando().has_value());
  EXPECT_TRUE(v.boton(0, 1).has_css_class("fx-btn"));
  EXPECT_FALSE(v.boton(0, 1).has_css_class("fx-play"));
  ASSERT_TRUE(esperar_flujos(0));
  EXPECT_TRUE(ovtest::run_until_recorded(grabacion, parada + 0.8));

  const auto oido = grabacion.stop();
  EXPECT_TRUE(se_oye(desde(oido, 0, cambio), 440));
  EXPECT_FALSE(se_oye(desde(oido, 0, cambio), 880));
  const auto despues = desde(oido, cambio + 0.2, parada);
  EXPECT_TRUE(se_oye(despues, 880));
  EXPECT_FALSE(se_oye(despues, 440)) << "the first sound went on under the second";
  const auto silencio = desde(oido, parada + 0.3);
  ASSERT_FALSE(silencio.empty());
  for (const auto& w : silencio) EXPECT_LT(w.peak, kUmbral) << "at " << w.start_s << " s";
}

// Forty clicks through the X server on one button, as fast as a hand drums: the panel keeps up with them, and
// once the burst is over the last click (the fortieth, a stop) has won: nothing plays and nothing is left to
// start or stop.
TEST_F(Reproduccion, ABurstOfFortyClicksEndsOnTheLastClickAtOnce) {
  VentanaBotonera& v = *ventana_;
  // A panel in use: twenty buttons over three tabs.
  for (std::size_t i = 2; i < 20; ++i) {
    ASSERT_TRUE(
        v.asignar_audio({i % 3, (i / 3) / 5, (i / 3) % 5}, (carpeta_ / (i % 2 ? "la.wav" : "la alto.wav")).string()));
  }
  int clics = 0;
  sigc::connection contar = v.boton(0, 0).signal_clicked().connect([&] { ++clics; });
  // What a click restyles: the colour sheet loaded again restyles every widget of the display, a class, name or
  // label set anew restyles its button. The clicked button alone changes, and only in its class.
  RestylesCount restyles(v);
  ASSERT_TRUE(ovtest::mover_puntero(v.boton(0, 0)));
  ASSERT_TRUE(ovtest::clic_aqui(40, 20));
  // Every click taken, nothing playing and no sound left starting or stopping.
  const bool asentado =
      ovtest::run_until([&] { return clics == 40 && !v.sonando() && ButtonPlayer::threads_in_flight() == 0; }, 60s);
  contar.disconnect();
  ASSERT_TRUE(asentado) << clics << " clicks taken";
  EXPECT_EQ(restyles.sheet_loads, 0) << "the colour sheet was loaded again";
  EXPECT_EQ(restyles.others, std::vector<std::string>{}) << "buttons that were not clicked were restyled";
  // The clicked one takes the focus once and otherwise changes its class alone: one off and one on a click.
  std::erase(restyles.clicked, "has-focus");
  EXPECT_LE(restyles.clicked.size(), 2u * 40);
  EXPECT_EQ(std::count(restyles.clicked.begin(), restyles.clicked.end(), "css-classes"),
            static_cast<std::ptrdiff_t>(restyles.clicked.size()))
      << "the clicked button changed more than its class";
  EXPECT_TRUE(esperar_flujos(0));
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-btn"));
  // Nothing starts afterwards.
  const auto fin = Reloj::now() + 1s;
  while (Reloj::now() < fin) {
    EXPECT_EQ(flujos_de_sonido(), 0);
    ovtest::run_for(50ms);
  }
  EXPECT_FALSE(v.sonando().has_value());

  // One more click plays and one more stops: the panel is not left stuck. They are released on the server while
  // the window has read only the press, as a busy window answers a quick click, when it draws itself anew.
  ASSERT_TRUE(ovtest::clic_soltado_en_el_cuadro(v.boton(0, 0)));
  EXPECT_TRUE(esperar_flujos(1));
  EXPECT_EQ(v.sonando(), (PosicionBoton{0, 0, 0}));
  ASSERT_TRUE(ovtest::clic_soltado_en_el_cuadro(v.boton(0, 0)));
  EXPECT_TRUE(esperar_flujos(0));
  EXPECT_FALSE(v.sonando().has_value());
}

TEST_F(Reproduccion, TheEndOfASoundOrAFailingFileReturnsTheButtonToRest) {
  VentanaBotonera& v = *ventana_;
  const fs::path corto = carpeta_ / "corto.wav";
  ASSERT_TRUE(ovtest::make_tone(corto, 660, 0.4));
  const fs::path lista = carpeta_ / "lista.ondivo";
  write_file(lista, (carpeta_ / "la.wav").string() + "\t00:02\n");
  ASSERT_TRUE(v.asignar_audio({0, 1, 0}, corto.string()));
  ASSERT_TRUE(v.asignar_audio({0, 1, 1}, lista.string()));
  ASSERT_TRUE(v.asignar_audio({0, 1, 2}, (carpeta_ / "falta.wav").string()));

  // Back to rest at the end of its sound, heard whole: the end of the stream and no failure.
  const ovtest::LogCapture registro(spdlog::level::warn);
  ovtest::MonitorRecorder grabacion("ov_main");
  ASSERT_TRUE(grabacion.start());
  v.manejar_clic({0, 1, 0});
  ASSERT_TRUE(ovtest::run_until([&] { return !v.sonando().has_value(); }, 60s));
  EXPECT_TRUE(ovtest::run_until_tone_ended(grabacion, 660, 0.2)) << ovtest::describe(grabacion.heard());
  grabacion.stop();
  EXPECT_GT(ovtest::heard_secs(grabacion.samples(), 660), 0.3) << "the short tone was heard to its end";
  EXPECT_TRUE(registro.at(spdlog::level::warn).empty()) << registro.at(spdlog::level::warn).front();
  EXPECT_TRUE(v.boton(0, 5).has_css_class("fx-btn"));
  ASSERT_TRUE(reposar());
  EXPECT_EQ(flujos_de_sonido(), 0);

  // A list or a missing file rests because it failed, as its warning says: neither after playing what the list
  // names nor at a limit that gave it up.
  for (const fs::path& archivo : {lista, carpeta_ / "falta.wav"}) {
    SCOPED_TRACE(archivo);
    const std::size_t columna = archivo == lista ? 1 : 2;
    const ovtest::LogCapture fallo(spdlog::level::warn);
    v.manejar_clic({0, 1, columna});
    EXPECT_TRUE(v.boton(0, 5 + columna).has_css_class("fx-play"));
    EXPECT_TRUE(ovtest::run_until([&] { return !v.sonando().has_value(); }, 60s));
    EXPECT_EQ(fallo.at(spdlog::level::warn, "[ov-teclado] " + archivo.string() + ": ").size(), 1u)
        << ::testing::PrintToString(fallo.lines().size()) << " lines logged";
    EXPECT_TRUE(fallo.at(spdlog::level::err).empty());
    EXPECT_TRUE(v.boton(0, 5 + columna).has_css_class("fx-btn"));
    ASSERT_TRUE(reposar());
    EXPECT_EQ(flujos_de_sonido(), 0);
  }
}

TEST_F(Reproduccion, AClickOnAnotherTabOrARemovalOrClosingStopsTheSound) {
  VentanaBotonera& v = *ventana_;
  ASSERT_TRUE(v.asignar_audio({3, 2, 2}, (carpeta_ / "la alto.wav").string()));

  v.manejar_clic({0, 0, 0});
  ASSERT_TRUE(esperar_flujos(1));
  v.manejar_clic({3, 2, 2});
  // At once, without waiting for any main-loop turn.
  EXPECT_FALSE(v.boton(0, 0).has_css_class("fx-play"));
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-btn"));
  EXPECT_TRUE(v.boton(3, 12).has_css_class("fx-play"));
  ASSERT_TRUE(reposar());
  ASSERT_TRUE(esperar_flujos(1));

  // Removing the playing button's assignment stops it.
  v.quitar_audio({3, 2, 2});
  EXPECT_FALSE(v.sonando().has_value());
  EXPECT_FALSE(v.reproductor().playing());
  EXPECT_TRUE(v.boton(3, 12).has_css_class("fx-vacio"));
  ASSERT_TRUE(esperar_flujos(0));

  // Clicking an empty button starts nothing.
  v.manejar_clic({3, 2, 2});
  EXPECT_FALSE(v.reproductor().playing());

  // Closing the window stops the sound.
  v.manejar_clic({0, 0, 1});
  ASSERT_TRUE(esperar_flujos(1));
  ventana_->hide();
  ventana_.reset();
  ASSERT_TRUE(reposar());
  EXPECT_TRUE(esperar_flujos(0));
}

}  // namespace
