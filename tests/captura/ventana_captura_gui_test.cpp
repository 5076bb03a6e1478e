// The recorder's window in-process on the rig's display and PulseAudio: takes from the cue sink's monitor,
// the button's states, and every refused start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "captura/medios.hpp"
#include "captura/ventana_captura.hpp"
#include "common/civil_clock.hpp"
#include "common/process.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/puntero_real.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::captura::VentanaCaptura;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string icon_of(Gtk::Button& b) {
  auto* image = dynamic_cast<Gtk::Image*>(b.get_child());
  return image != nullptr ? image->get_icon_name() : "";
}

class Recorder : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
  }
  void TearDown() override {
    if (ventana_) {
      ventana_->close();
      ovtest::run_until([&] { return !ventana_->grabando() && !ventana_->ocupada(); }, 60s);
      ventana_.reset();
    }
    TempHomeTest::TearDown();
  }
  VentanaCaptura& abrir() {
    ventana_ = std::make_unique<VentanaCaptura>(app_);
    ventana_->present();
    EXPECT_TRUE(ovtest::run_until([&] { return !ventana_->fuentes_cargando(); }));
    return *ventana_;
  }
  // Presses record and waits until the window settled in a state.
  void pulsar() {
    g_signal_emit_by_name(ventana_->boton_grabar().gobj(), "clicked");
    EXPECT_TRUE(ovtest::run_until([&] { return !ventana_->ocupada(); }, 60s));
  }
  fs::path carpeta() const { return home() / "OV-grabaciones"; }

  Glib::RefPtr<Gtk::Application> app_;
  std::unique_ptr<VentanaCaptura> ventana_;
};

TEST_F(Recorder, TakesFromTheCueMonitorAreCompleteAndNeverOverwritten) {
  ovtest::captura::Tono tono;
  ov::ScopedCivilClock reloj(ov::make_civil(2024, 3, 5, 9, 7, 12));
  auto& v = abrir();
  ASSERT_TRUE(v.selector().set_active_id("ov_cue.monitor"));
  EXPECT_EQ(icon_of(v.boton_grabar()), "media-record-symbolic");

  pulsar();
  const auto inicio = std::chrono::steady_clock::now();  // the take counts from when samples flow
  ASSERT_TRUE(v.grabando());
  EXPECT_TRUE(v.boton_grabar().has_css_class("recording"));
  EXPECT_EQ(icon_of(v.boton_grabar()), "media-record");
  EXPECT_EQ(v.entrada().get_text(), "Ondivo-rec-2024-03-05-09-07.mp3");
  EXPECT_EQ(v.reloj().get_text(), "00:00:00");
  double quieter = 1;
  ovtest::run_until(
      [&] {
        if (v.meters_on()) quieter = std::min(quieter, std::min(v.level_left(), v.level_right()));
        return false;
      },
      300ms);  // the first readings arrive within a few meter ticks
  quieter = 1;
  ovtest::run_until(
      [&] {
        quieter = std::min(quieter, std::min(v.level_left(), v.level_right()));
        return false;
      },
      1700ms);
  EXPECT_GT(quieter, 0.8);
  EXPECT_TRUE(v.meters_on());
  EXPECT_NE(v.reloj().get_text(), "00:00:00");

  g_signal_emit_by_name(v.boton_grabar().gobj(), "clicked");
  EXPECT_TRUE(v.ocupada());  // until the file is complete
  EXPECT_TRUE(v.boton_grabar().get_sensitive());
  ASSERT_TRUE(ovtest::run_until([&] { return !v.grabando() && !v.ocupada(); }, 60s));
  const double grabado = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  ovtest::run_for(200ms);
  EXPECT_FALSE(v.meters_on());
  EXPECT_FALSE(v.boton_grabar().has_css_class("recording"));
  EXPECT_EQ(icon_of(v.boton_grabar()), "media-record-symbolic");
  EXPECT_EQ(v.entrada().get_text(), "Ondivo-rec-2024-03-05-09-07.mp3");  // the last take stays shown

  const fs::path primera = carpeta() / "Ondivo-rec-2024-03-05-09-07.mp3";
  ASSERT_TRUE(fs::exists(primera));
  EXPECT_EQ(ovtest::captura::errores_de_decodificacion(primera), "");
  EXPECT_NEAR(ovtest::captura::sondear(primera).duration, grabado, 0.3);
  const std::string antes = bytes_of(primera);

  pulsar();
  ASSERT_TRUE(v.grabando());
  EXPECT_EQ(v.entrada().get_text(), "Ondivo-rec-2024-03-05-09-07-2.mp3");
  ovtest::run_for(700ms);
  pulsar();
  const fs::path segunda = carpeta() / "Ondivo-rec-2024-03-05-09-07-2.mp3";
  ASSERT_TRUE(fs::exists(segunda));
  EXPECT_EQ(ovtest::captura::errores_de_decodificacion(segunda), "");
  EXPECT_EQ(bytes_of(primera), antes);
}

// Clicks through the X server: the pointer is moved onto the button once and never again, as on a touch screen.
// Some are released on the server while the window has read only the press, as a busy window answers a quick
// click, right when the window draws itself anew (the clock ticked, the button changed its picture).
TEST_F(Recorder, EveryClickOnTheRecordButtonActsWithoutMovingThePointer) {
  ovtest::captura::Tono tono;
  ov::ScopedCivilClock reloj(ov::make_civil(2024, 3, 5, 11, 0));
  auto& v = abrir();
  ASSERT_TRUE(v.selector().set_active_id("ov_cue.monitor"));
  ASSERT_TRUE(ovtest::run_until([&] { return v.boton_grabar().get_width() > 0; }));
  // When the window took each click. A take ends at its stop click, not at some later move of the pointer; on a
  // busy machine when its samples start to flow, seen from here, and how many of them arrive, wander by tenths.
  std::chrono::steady_clock::time_point clic;
  struct Desconectar {
    sigc::connection c;
    ~Desconectar() { c.disconnect(); }
  } al_clic{v.boton_grabar().signal_clicked().connect([&] { clic = std::chrono::steady_clock::now(); })};
  const auto termina_en_el_clic = [&](const fs::path& toma, std::chrono::steady_clock::time_point inicio) {
    EXPECT_EQ(ovtest::captura::errores_de_decodificacion(toma), "");
    const double duracion = ovtest::captura::sondear(toma).duration;
    const double hasta_el_clic = std::chrono::duration<double>(clic - inicio).count();
    EXPECT_LT(duracion, hasta_el_clic + 1.0) << "the take ran on after its stop click";
    EXPECT_GT(duracion, 0.5);
  };

  ASSERT_TRUE(ovtest::clic_en(v.boton_grabar()));
  ASSERT_TRUE(ovtest::run_until([&] { return v.grabando() && !v.ocupada(); }, 60s));
  auto inicio = std::chrono::steady_clock::now();
  ovtest::run_for(1000ms);
  ASSERT_TRUE(ovtest::clic_aqui());  // stop, at the same spot
  ASSERT_TRUE(ovtest::run_until([&] { return !v.grabando() && !v.ocupada(); }, 60s)) << "the stop click was lost";
  termina_en_el_clic(carpeta() / "Ondivo-rec-2024-03-05-11-00.mp3", inicio);

  // Start and stop again without a move, each click released behind the window's back.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    ovtest::run_for(1100ms);  // the last take's button and clock laid out anew
    ASSERT_TRUE(ovtest::clic_soltado_en_el_cuadro(v.boton_grabar()));
    ASSERT_TRUE(ovtest::run_until([&] { return v.grabando() && !v.ocupada(); }, 60s)) << "the start click was lost";
    inicio = std::chrono::steady_clock::now();
    ovtest::run_for(1100ms);  // the clock ticked
    ASSERT_TRUE(ovtest::clic_soltado_en_el_cuadro(v.boton_grabar()));
    ASSERT_TRUE(ovtest::run_until([&] { return !v.grabando() && !v.ocupada(); }, 60s))
        << "the stop click was lost (recording " << v.grabando() << ", busy " << v.ocupada() << ")";
    termina_en_el_clic(carpeta() / ("Ondivo-rec-2024-03-05-11-00-" + std::to_string(vez + 2) + ".mp3"), inicio);
  }

  // Two quick clicks, the second while the take still starts: it starts and stops.
  ASSERT_TRUE(ovtest::clic_aqui(2, 60));
  ASSERT_TRUE(ovtest::run_until(
      [&] { return !v.grabando() && !v.ocupada() && fs::exists(carpeta() / "Ondivo-rec-2024-03-05-11-00-4.mp3"); },
      60s));
  ovtest::run_for(300ms);
  EXPECT_FALSE(v.grabando());
  EXPECT_FALSE(v.boton_grabar().has_css_class("recording"));
}

TEST_F(Recorder, ASourceThatVanishesMidTakeEndsItWithAnErrorAndACompleteFile) {
  ovtest::captura::Tono tono;
  ov::ScopedCivilClock reloj(ov::make_civil(2024, 3, 5, 12, 0));
  // A device of its own on the rig, unplugged mid-take: PulseAudio would move the stream to another source.
  auto carga = ov::run_capture(
      {"pactl", "load-module", "module-null-sink", "sink_name=ov_fugaz", "sink_properties=device.description=Fugaz"});
  ASSERT_TRUE(carga.ok() && carga->exit_code == 0);
  std::string modulo = carga->out;
  while (!modulo.empty() && (modulo.back() == '\n' || modulo.back() == ' ')) modulo.pop_back();
  struct Descargar {
    std::string id;
    bool hecho = false;
    bool ahora() {
      if (hecho) return true;
      hecho = true;
      auto r = ov::run_capture({"pactl", "unload-module", id});
      return r.ok() && r->exit_code == 0;
    }
    ~Descargar() { ahora(); }
  } descargar{modulo};

  auto& v = abrir();
  ASSERT_TRUE(v.selector().set_active_id("ov_fugaz.monitor"));
  const auto inicio = std::chrono::steady_clock::now();
  pulsar();
  ASSERT_TRUE(v.grabando());
  ovtest::run_for(1000ms);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(descargar.ahora());
  const double hasta_la_perdida = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  const bool terminada = ovtest::run_until([&] { return !v.grabando() && !v.ocupada(); }, 60s);
  ASSERT_TRUE(ovtest::run_until([&] { return !v.fuentes_cargando(); }));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(terminada) << "the take went on on another source";
  EXPECT_NE(err.find("[ov-captura] Error durante la grabación: "), std::string::npos) << err;
  EXPECT_NE(err.find("ov_fugaz.monitor"), std::string::npos) << err;

  const fs::path toma = carpeta() / "Ondivo-rec-2024-03-05-12-00.mp3";
  EXPECT_EQ(ovtest::captura::errores_de_decodificacion(toma), "");
  // The take ends where its source went: nothing of the source it was moved to is in it.
  const double duracion = ovtest::captura::sondear(toma).duration;
  EXPECT_GT(duracion, 0.7);
  EXPECT_LT(duracion, hasta_la_perdida + 0.3);
  EXPECT_FALSE(v.boton_grabar().has_css_class("recording"));
  // What the operator sees: the error on the window's status line, and the chooser still on the lost source,
  // marked, so the next click records nothing else.
  EXPECT_TRUE(v.estado().get_visible());
  EXPECT_NE(v.estado().get_text().find("ov_fugaz.monitor"), std::string::npos) << v.estado().get_text().raw();
  EXPECT_EQ(v.selector().get_active_id(), "ov_fugaz.monitor");
  EXPECT_NE(v.selector().get_active_text().find("no disponible"), std::string::npos)
      << v.selector().get_active_text().raw();
  pulsar();
  EXPECT_FALSE(v.grabando());
  EXPECT_NE(v.estado().get_text().find("no está disponible"), std::string::npos) << v.estado().get_text().raw();
  EXPECT_EQ(ovtest::captura::sondear(toma).duration, duracion);  // no second take was made
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta()), fs::directory_iterator()), 1);

  // The operator picks another source: the lost one is no longer held, and a refresh keeps the choice.
  ASSERT_TRUE(v.selector().set_active_id("ov_cue.monitor"));
  g_signal_emit_by_name(v.boton_actualizar().gobj(), "clicked");
  ASSERT_TRUE(ovtest::run_until([&] { return !v.fuentes_cargando(); }));
  EXPECT_EQ(v.selector().get_active_id(), "ov_cue.monitor");
  EXPECT_FALSE(v.selector().set_active_id("ov_fugaz.monitor"));
}

TEST_F(Recorder, ClosingDuringATakeFinishesTheFileFirst) {
  ovtest::captura::Tono tono;
  ov::ScopedCivilClock reloj(ov::make_civil(2024, 3, 5, 10, 0));
  auto& v = abrir();
  ASSERT_TRUE(v.selector().set_active_id("ov_cue.monitor"));
  pulsar();
  ASSERT_TRUE(v.grabando());
  ovtest::run_for(1000ms);
  bool cerrada = false;
  v.signal_destroy().connect([&] { cerrada = true; });
  v.close();
  EXPECT_FALSE(cerrada);  // not before the take is complete
  EXPECT_TRUE(v.ocupada());
  ASSERT_TRUE(ovtest::run_until([&] { return cerrada; }, 60s));
  EXPECT_FALSE(v.grabando());
  ventana_.reset();  // closing destroyed the window
  const fs::path toma = carpeta() / "Ondivo-rec-2024-03-05-10-00.mp3";
  EXPECT_EQ(ovtest::captura::errores_de_decodificacion(toma), "");
  EXPECT_NEAR(ovtest::captura::sondear(toma).duration, 1.0, 0.4);
}

TEST_F(Recorder, RefusedStartsLeaveTheWindowIdleAndNoFile) {
  auto& v = abrir();
  ASSERT_TRUE(v.selector().set_active_id("ov_cue.monitor"));

  // The recordings folder is a file.
  write_file(carpeta(), "not a folder");
  testing::internal::CaptureStderr();
  pulsar();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ov-captura] No se pudo crear " + carpeta().string() + ": "), std::string::npos) << err;
  EXPECT_NE(v.estado().get_text().find("No se pudo crear " + carpeta().string() + ": "), std::string::npos)
      << v.estado().get_text().raw();
  EXPECT_FALSE(v.grabando());
  EXPECT_EQ(bytes_of(carpeta()), "not a folder");
  fs::remove(carpeta());

  // A source that does not exist: an error line, no file left behind.
  v.selector().append("ov_no_such_source", "Nada");
  ASSERT_TRUE(v.selector().set_active_id("ov_no_such_source"));
  testing::internal::CaptureStderr();
  pulsar();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ov-captura] Error"), std::string::npos) << err;
  EXPECT_EQ(v.estado().get_text().rfind("Error", 0), 0u) << v.estado().get_text().raw();
  EXPECT_FALSE(v.grabando());
  EXPECT_TRUE(v.boton_grabar().get_sensitive());
  EXPECT_FALSE(v.boton_grabar().has_css_class("recording"));
  EXPECT_TRUE(fs::is_empty(carpeta()));
  EXPECT_EQ(v.entrada().get_text(), "");
}

TEST_F(Recorder, WithoutPulseAudioTheChooserIsEmptyAndNothingIsMade) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string guardado = old != nullptr ? old : "";
  ::setenv("PULSE_SERVER", ("unix:" + (home() / "no-such-socket").string()).c_str(), 1);
  auto& v = abrir();
  if (old != nullptr) {
    ::setenv("PULSE_SERVER", guardado.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  EXPECT_EQ(v.selector().get_active_id(), "");
  testing::internal::CaptureStderr();
  pulsar();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ov-captura] Sin fuente seleccionada"), std::string::npos) << err;
  EXPECT_EQ(v.estado().get_text(), "Sin fuente seleccionada");
  EXPECT_FALSE(v.grabando());
  EXPECT_FALSE(fs::exists(carpeta()));

  // Refresh finds the rig's sources again.
  g_signal_emit_by_name(v.boton_actualizar().gobj(), "clicked");
  ASSERT_TRUE(ovtest::run_until([&] { return !v.fuentes_cargando(); }));
  EXPECT_NE(v.selector().get_active_id(), "");
}

TEST_F(Recorder, ButtonPicturesAreTakenFromTheWorkingFolderFirst) {
  const fs::path antes = fs::current_path();
  fs::create_directories(home() / "assets");
  fs::copy_file(fs::path(OV_BIN_DIR) / "assets" / "rec-on.png", home() / "assets" / "rec-on.png");
  fs::current_path(home());
  auto* on = ov::captura::load_rec_icon(true);
  auto* off = ov::captura::load_rec_icon(false);
  fs::current_path(antes);
  EXPECT_EQ(on->get_storage_type(), Gtk::Image::Type::PAINTABLE);
  EXPECT_EQ(on->get_pixel_size(), 36);
  // Not in the working folder, nor beside the test program: the theme's icon.
  EXPECT_EQ(off->get_icon_name(), "media-record-symbolic");
  g_object_ref_sink(on->gobj());
  g_object_unref(on->gobj());
  g_object_ref_sink(off->gobj());
  g_object_unref(off->gobj());
}

}  // namespace
