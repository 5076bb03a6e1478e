// The finder's pre-listen on the rig: it plays on the cue sink named by settings line 2 and not on the main
// one, shows and moves the position, pauses, closes itself at the end, opens names that are not plain URIs,
// and only the newest pre-listen is heard.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/pipeline_release.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "rastreo/ui/ventana_cue.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

void clic(Gtk::Button& b) { g_signal_emit_by_name(b.gobj(), "clicked"); }
using namespace std::chrono_literals;
using ov::ui::abrir_ventana_cue_buscador;
using ov::ui::VentanaCue;
using ovtest::run_until;

class VentanaCueTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ovtest::aplicacion_de_prueba();
    i18n::init("es");
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\n");
  }
  void TearDown() override {
    if (auto* v = ov::ui::ventana_cue_actual()) v->cerrar();
    run_until([] { return ov::shutdowns_in_flight() == 0; }, 60s);
    TempHomeTest::TearDown();
  }

  static double posicion_s(VentanaCue& v) {
    gint64 pos = 0;
    if (!gst_element_query_position(v.pipeline(), GST_FORMAT_TIME, &pos)) return -1;
    return static_cast<double>(pos) / GST_SECOND;
  }

  static GstState estado(VentanaCue& v) {
    GstState s = GST_STATE_VOID_PENDING;
    gst_element_get_state(v.pipeline(), &s, nullptr, 0);
    return s;
  }

  // Windows with sound, and whether all of them are near `hz`. The window where the sound begins is
  // counted but its pitch is not judged: half silence and a step spread its spectrum wide of the tone.
  static int sonando(const std::vector<ovtest::LevelWindow>& ventanas, double hz, bool* solo_esa = nullptr) {
    int n = 0;
    bool todas = true;
    bool antes_sonaba = false;
    for (const auto& w : ventanas) {
      const bool suena = w.peak >= 0.05;
      if (suena) {
        ++n;
        if (antes_sonaba && std::abs(w.freq_hz - hz) > 40) todas = false;
      }
      antes_sonaba = suena;
    }
    if (solo_esa != nullptr) *solo_esa = todas;
    return n;
  }
};

TEST_F(VentanaCueTest, PlaysOnTheCueSinkWithItsPositionSeekAndPause) {
  const fs::path pista = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(pista, 440, 205));
  ovtest::MonitorRecorder cue("ov_cue");
  ovtest::MonitorRecorder principal("ov_main");
  ASSERT_TRUE(cue.start());
  ASSERT_TRUE(principal.start());

  VentanaCue* v = abrir_ventana_cue_buscador(pista.string(), "tono");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ventana().get_title(), "🎧 CUE: tono");
  EXPECT_EQ(v->tiempo().get_text(), "00:00 / 00:00");
  EXPECT_EQ(ov::ui::cue_pipeline().get(), v->pipeline());
  ASSERT_TRUE(run_until([&] { return v->tiempo().get_text() == "00:00 / 03:25"; }, 60s)) << v->tiempo().get_text();
  // The label follows what plays: once two seconds have played, it says so.
  ASSERT_TRUE(run_until([&] { return posicion_s(*v) >= 2.0; }, 60s)) << posicion_s(*v);
  EXPECT_TRUE(run_until([&] { return v->tiempo().get_text().rfind("00:00 ", 0) != 0; }, 60s)) << v->tiempo().get_text();
  EXPECT_NE(v->tiempo().get_text().raw().find(" / 03:25"), std::string::npos) << v->tiempo().get_text();
  EXPECT_TRUE(ovtest::run_until_tone(cue, 440, 0.5)) << ovtest::describe(cue.heard());
  const auto en_cue = cue.stop();
  const auto en_principal = principal.stop();
  bool solo_440 = false;
  EXPECT_GT(sonando(en_cue, 440, &solo_440), 5);
  EXPECT_TRUE(solo_440) << ovtest::describe(en_cue);
  EXPECT_EQ(sonando(en_principal, 440), 0);

  gboolean manejado = FALSE;
  g_signal_emit_by_name(v->deslizador().gobj(), "change-value", GTK_SCROLL_JUMP, 50.0, &manejado);
  ASSERT_TRUE(run_until([&] { return std::abs(posicion_s(*v) - 102.5) <= 1.5; }, 60s)) << posicion_s(*v);
  ASSERT_TRUE(run_until([&] { return v->tiempo().get_text().rfind("01:4", 0) == 0; }, 60s)) << v->tiempo().get_text();
  EXPECT_NEAR(v->deslizador().get_value(), 49.76, 1.0);

  clic(v->pausa());
  EXPECT_EQ(v->pausa().get_label(), "▶ Reanudar");
  ASSERT_TRUE(run_until([&] { return estado(*v) == GST_STATE_PAUSED; }, 60s));
  clic(v->pausa());
  EXPECT_EQ(v->pausa().get_label(), "⏸ Pausa");
  ASSERT_TRUE(run_until([&] { return estado(*v) == GST_STATE_PLAYING; }, 60s));

  clic(v->stop());
  EXPECT_TRUE(v->cerrada());
  EXPECT_EQ(ov::ui::cue_pipeline(), nullptr);
  EXPECT_TRUE(run_until([] { return ov::ui::ventana_cue_actual() == nullptr; }, 60s));
}

TEST_F(VentanaCueTest, AShortTrackClosesItsWindowAtItsEnd) {
  const fs::path pista = home() / "corto.wav";
  ASSERT_TRUE(ovtest::make_tone(pista, 440, 2.0));
  VentanaCue* v = abrir_ventana_cue_buscador(pista.string(), "corto");
  ASSERT_NE(v, nullptr);
  // The last tenth of a second is playing.
  ASSERT_TRUE(run_until([&] { return posicion_s(*v) >= 1.9; }, 60s)) << posicion_s(*v);
  // Only the end of the stream closes it: nothing else would, however long it stayed open.
  ASSERT_TRUE(run_until([] { return ov::ui::ventana_cue_actual() == nullptr; }, 60s));
  EXPECT_EQ(ov::ui::cue_pipeline(), nullptr);
}

TEST_F(VentanaCueTest, OddNamesPlayAndOnlyTheNewestPreListenIsHeard) {
  const fs::path raro = home() / "a#b?c%20d.mp3";
  const fs::path otro = home() / "otro.wav";
  ASSERT_TRUE(ovtest::make_tone(raro, 660, 20, ovtest::AudioFormat::Mp3));
  ASSERT_TRUE(ovtest::make_tone(otro, 1000, 20));

  VentanaCue* primera = abrir_ventana_cue_buscador(raro.string(), "a#b?c%20d");
  ASSERT_NE(primera, nullptr);
  ASSERT_TRUE(run_until([&] { return posicion_s(*primera) > 0.2; }, 60s)) << "the odd name does not play";
  ovtest::MonitorRecorder cue("ov_cue");
  ASSERT_TRUE(cue.start());
  EXPECT_TRUE(ovtest::run_until_tone(cue, 660, 0.3)) << ovtest::describe(cue.heard());
  bool solo_660 = false;
  EXPECT_GT(sonando(cue.stop(), 660, &solo_660), 3);
  EXPECT_TRUE(solo_660);

  VentanaCue* segunda = abrir_ventana_cue_buscador(otro.string(), "otro");
  ASSERT_NE(segunda, nullptr);
  EXPECT_TRUE(primera->cerrada() || ov::ui::ventana_cue_actual() == segunda);
  EXPECT_EQ(ov::ui::cue_pipeline().get(), segunda->pipeline());
  ASSERT_TRUE(run_until([&] { return posicion_s(*segunda) > 0.3; }, 60s));
  ovtest::MonitorRecorder despues("ov_cue");
  ASSERT_TRUE(despues.start());
  EXPECT_TRUE(ovtest::run_until_tone(despues, 1000, 0.3)) << ovtest::describe(despues.heard());
  bool solo_1000 = false;
  EXPECT_GT(sonando(despues.stop(), 1000, &solo_1000), 3);
  EXPECT_TRUE(solo_1000) << "the older pre-listen is still heard";
}

}  // namespace
