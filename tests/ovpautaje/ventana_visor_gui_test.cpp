/*
 * Drives the viewer window in-process against slot and grid files written under a temporary home,
 * and checks what its two lists and status line show. Refills run off the main loop, so a test
 * writes files, opens the window or presses refresh, then turns the loop until the refill callback
 * has counted enough refills and the window reports itself idle. That counter is shared with the
 * callback and outlives the window, which lets tests prove that nothing arrives after closing. The
 * last test goes through the program's own window builder instead, where neither clock nor
 * callback is injected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/civil_clock.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::ui::VentanaVisor;

// The fixed day and hour select the grid file the tests write: Wednesday is folder 3 and 14:20
// falls in 14-15.mus. Slot lines dated 20250312 are for this same day.
const ov::CivilTime kAhora = ov::make_civil(2025, 3, 12, 14, 20);  // a Wednesday

// What the window's refills hand over, kept apart from the window so it can be read after the window is gone.
struct Recargas {
  // Counts refills delivered since the fixture was built; it is not reset between refreshes.
  std::atomic<int> vistas{0};
};

class Visor : public ovtest::TempHomeTest {
 protected:
  // The catalogue is reset before English is chosen, because the tests compare the title and
  // status texts literally.
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
    i18n::detail::reset_for_tests();
    i18n::init("en");
  }
  // The window goes first, then the loop turns briefly so that work it left queued is delivered
  // while the application and the temporary home still exist.
  void TearDown() override {
    ventana_.reset();
    ovtest::run_for(20ms);
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  // The callback captures the shared counter by value rather than the fixture, so a call arriving
  // after the window is destroyed would still be counted and not touch freed memory.
  ov::ui::OpcionesVisor opciones(ov::visor::LectorDuracion lector = {}) {
    ov::ui::OpcionesVisor o;
    o.datos = data();
    o.reloj = [] { return kAhora; };
    o.lector = std::move(lector);
    o.al_recargar = [r = recargas_](const ov::visor::FilasVisor&) { ++r->vistas; };
    return o;
  }
  void abrir(ov::ui::OpcionesVisor o) { ventana_ = std::make_unique<VentanaVisor>(app_, std::move(o)); }
  // Here n is a running total: after one refresh the caller passes 2, not 1. Waiting for the
  // window to be idle as well keeps a test from reading the lists while a further refill is under
  // way.
  bool esperar_recargas(int n) {
    return ovtest::run_until([&] { return recargas_->vistas >= n && !ventana_->recargando(); });
  }
  // Hour and minute are written without padding, so 14 and 5 give 14/5.com under the folder named
  // by tipo.
  void slot(const char* tipo, int h, int m, std::string_view texto) const {
    write_file(data() / tipo / std::to_string(h) / (std::to_string(m) + ".com"), texto);
  }

  Glib::RefPtr<Gtk::Application> app_;
  std::shared_ptr<Recargas> recargas_ = std::make_shared<Recargas>();
  std::unique_ptr<VentanaVisor> ventana_;
};

// Emitting the signal runs the handlers before returning but does not turn the loop, so the caller
// still has to wait for the refill.
void pulsar(Gtk::Button& boton) { g_signal_emit_by_name(boton.gobj(), "clicked"); }

// Copies the model's rows into the builder's own row type, so that one comparison covers texts,
// colours and weight. The values must follow the field order of FilaVisor.
std::vector<ov::visor::FilaVisor> filas_superiores(const Glib::RefPtr<Gtk::ListStore>& m) {
  const auto& c = ov::ui::columnas_visor();
  std::vector<ov::visor::FilaVisor> out;
  for (const auto& f : m->children()) {
    out.push_back({Glib::ustring(f[c.nombre]), Glib::ustring(f[c.tiempo]), Glib::ustring(f[c.dias]),
                   Glib::ustring(f[c.inicio]), Glib::ustring(f[c.fin]), Glib::ustring(f[c.fondo]),
                   Glib::ustring(f[c.color]), f[c.peso]});
  }
  return out;
}

std::vector<ov::visor::FilaParrilla> filas_inferiores(const Glib::RefPtr<Gtk::ListStore>& m) {
  const auto& c = ov::ui::columnas_parrilla();
  std::vector<ov::visor::FilaParrilla> out;
  for (const auto& f : m->children()) {
    out.push_back({Glib::ustring(f[c.texto]), Glib::ustring(f[c.fondo]), Glib::ustring(f[c.color]), f[c.peso]});
  }
  return out;
}

TEST_F(Visor, ListsShowTheBuildersRowsAndRefreshShowsANewSlotFile) {
  const fs::path media = home() / "media";
  fs::create_directories(media);
  ASSERT_TRUE(ovtest::make_tone(media / "a.wav", 440, 3.2));
  slot("comerciales", 9, 0, (media / "a.wav").string() + "|3|20250101|20251231\n");
  slot("eventos", 14, 5, "Hora|1234567|20250101|20251231\n");
  write_file(data() / "parrilla" / "3" / "14-15.mus", "Hora\n/m/a.mp3\n");

  abrir(opciones());
  EXPECT_EQ(ventana_->get_title().raw(), "OV Schedule Viewer");
  ASSERT_TRUE(esperar_recargas(1));
  // The expected rows come from the builder itself with the same clock and folder, so this checks
  // that the window passes them on unaltered, not that the builder is right.
  const auto esperadas =
      ov::visor::construir_filas(kAhora, data(), [](std::string_view t) { return ov::leer_duracion(t); });
  ASSERT_FALSE(esperadas.superiores.empty());
  EXPECT_EQ(filas_superiores(ventana_->modelo_pautaje()), esperadas.superiores);
  EXPECT_EQ(filas_inferiores(ventana_->modelo_parrilla()), esperadas.inferiores);
  EXPECT_EQ(ventana_->etiqueta_parrilla().get_text().raw(), esperadas.etiqueta_parrilla);
  EXPECT_FALSE(ventana_->linea_estado().get_visible());

  slot("eventos-espera", 20, 15, (media / "a.wav").string() + "|3|20250312|20250312\n");
  pulsar(ventana_->boton_actualizar());
  ASSERT_TRUE(esperar_recargas(2));
  const auto filas = filas_superiores(ventana_->modelo_pautaje());
  // One new slot file adds two rows, its heading and its single item; the 3.2 second tone is shown
  // as 0:03.
  ASSERT_EQ(filas.size(), esperadas.superiores.size() + 2);
  EXPECT_EQ(filas[filas.size() - 2].nombre, "==EVENTOS EN ESPERA");
  EXPECT_EQ(filas[filas.size() - 2].tiempo, "20:15");
  EXPECT_EQ(filas.back().nombre, "a");
  EXPECT_EQ(filas.back().tiempo, "0:03");
}

TEST_F(Visor, UnreadableSlotFileShowsInTheStatusLineBesideTheOtherRows) {
  slot("eventos", 9, 0, "\xff\xfe\n");
  slot("comerciales", 9, 0, "Hora|3|20250101|20251231\n");
  abrir(opciones());
  ASSERT_TRUE(esperar_recargas(1));
  // Both rows, heading and item, belong to the readable file; the unreadable one adds none.
  EXPECT_EQ(filas_superiores(ventana_->modelo_pautaje()).size(), 2u);
  const std::string estado = ventana_->linea_estado().get_text();
  EXPECT_TRUE(ventana_->linea_estado().get_visible());
  EXPECT_NE(estado.find("1 file(s) could not be read"), std::string::npos) << estado;
  EXPECT_NE(estado.find((data() / "eventos" / "9" / "0.com").string()), std::string::npos) << estado;

  fs::remove(data() / "eventos" / "9" / "0.com");
  pulsar(ventana_->boton_actualizar());
  ASSERT_TRUE(esperar_recargas(2));
  EXPECT_FALSE(ventana_->linea_estado().get_visible());
}

// A reader that takes `pausa` per file and counts the calls it finished; it owns all it touches, so it may
// outlive the window and the test.
struct LectorLento {
  std::chrono::milliseconds pausa;
  // Held by pointer so that copies of the reader share one count: the test reads it through its
  // own copy while the window uses another.
  std::shared_ptr<std::atomic<int>> terminadas = std::make_shared<std::atomic<int>>(0);
  std::uint64_t operator()(std::string_view) const {
    std::this_thread::sleep_for(pausa);
    ++*terminadas;
    return 65;
  }
};

TEST_F(Visor, SlowRefillNeverBlocksTheMainLoopAndRequestsDuringOneRunOnceAfter) {
  for (int m = 0; m < 3; ++m) slot("comerciales", 10, m * 5, "/m/x.wav|1234567|20250101|20251231\n");
  const LectorLento lector{60ms};
  abrir(opciones(lector));
  // The constructor already starts a refill, so the presses below fall inside it; the loop does
  // not turn between them.
  EXPECT_TRUE(ventana_->recargando());

  int ticks = 0;
  const guint reloj = g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        ++*static_cast<int*>(p);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  // Three more requests while the first refill runs make exactly one more refill.
  for (int i = 0; i < 3; ++i) pulsar(ventana_->boton_actualizar());
  ASSERT_TRUE(esperar_recargas(1));
  const int ticks_primera = ticks;
  ASSERT_TRUE(ovtest::run_until([&] { return recargas_->vistas >= 2 && !ventana_->recargando(); }));
  // Longer than the 180 ms a refill spends reading, so an unwanted third one would show up in the
  // counts below.
  ovtest::run_for(250ms);
  g_source_remove(reloj);

  EXPECT_EQ(recargas_->vistas, 2);
  // Three slot files read once in each of two refills.
  EXPECT_EQ(*lector.terminadas, 6);
  // 180 ms of reading per refill: a 20 ms timer on a free loop fires several times meanwhile.
  EXPECT_GE(ticks_primera, 4);
  const auto filas = filas_superiores(ventana_->modelo_pautaje());
  ASSERT_EQ(filas.size(), 6u);
  // Row 0 is the first heading and row 1 its item, whose 65 seconds read as 1:05.
  EXPECT_EQ(filas[1].tiempo, "1:05");
}

TEST_F(Visor, ClosingTheWindowMidRefillGivesNoLateUpdateAndNoWarning) {
  slot("comerciales", 10, 0, "/m/x.wav|1234567|20250101|20251231\n/m/y.wav|1234567|20250101|20251231\n");
  const LectorLento lector{100ms};
  const int avisos = ovtest::avisos_glib();
  abrir(opciones(lector));
  ASSERT_TRUE(ventana_->recargando());
  ovtest::run_for(30ms);
  ventana_.reset();  // mid-refill: the worker is still reading

  // The worker finishes both reads although the window is gone; waiting for them ensures its
  // hand-over has had its chance before the checks.
  ASSERT_TRUE(ovtest::run_until([&] { return *lector.terminadas == 2; }));
  ovtest::run_for(100ms);  // the worker's hand-over reaches the loop and must find the window gone
  EXPECT_EQ(recargas_->vistas, 0);
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

TEST_F(Visor, ClosedThenDeletedLeavesNoWarning) {
  abrir(opciones());
  ventana_->present();
  ASSERT_TRUE(esperar_recargas(1));
  const int avisos = ovtest::avisos_glib();
  // Closing destroys the window's widget at once; the object the program holds goes after it, and must still
  // take its style off the display it put it on.
  ventana_->close();
  ovtest::run_for(20ms);
  ventana_.reset();
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

TEST_F(Visor, RefillKeepsBothListsScrollPositions) {
  std::string lineas;
  for (int i = 0; i < 120; ++i) lineas += "Hora|1234567|20250101|20251231\n";
  slot("comerciales", 12, 0, lineas);
  std::string items;
  for (int i = 0; i < 80; ++i) items += "/m/item-" + std::to_string(i) + ".mp3\n";
  write_file(data() / "parrilla" / "3" / "14-15.mus", items);

  abrir(opciones());
  ventana_->present();
  ASSERT_TRUE(esperar_recargas(1));
  auto arriba = ventana_->lista_pautaje().get_vadjustment();
  auto abajo = ventana_->lista_parrilla().get_vadjustment();
  // The adjustments get their range only once the lists are laid out. Without 400 pixels to spare,
  // the values set below could be clamped and the comparison would prove nothing.
  ASSERT_TRUE(ovtest::run_until([&] {
    return arriba->get_upper() > arriba->get_page_size() + 400 && abajo->get_upper() > abajo->get_page_size() + 400;
  }));
  arriba->set_value(300);
  abajo->set_value(250);
  ovtest::run_for(50ms);

  slot("eventos", 12, 0, "Hora|1234567|20250101|20251231\n");  // rows change above the visible ones
  pulsar(ventana_->boton_actualizar());
  ASSERT_TRUE(esperar_recargas(2));
  ovtest::run_for(100ms);
  EXPECT_EQ(arriba->get_value(), 300);
  EXPECT_EQ(abajo->get_value(), 250);
  // 120 items and their heading, plus the new file's heading and item.
  EXPECT_EQ(filas_superiores(ventana_->modelo_pautaje()).size(), 123u);
}

TEST_F(Visor, WithoutADataFolderTheStatusLineSaysWhy) {
  auto o = opciones();
  o.datos.clear();
  o.error_datos = "no home folder";
  abrir(std::move(o));
  pulsar(ventana_->boton_actualizar());
  // No refill is expected, so there is nothing to wait for; the loop is given a fixed time in
  // which a wrongly started one could appear.
  ovtest::run_for(50ms);
  EXPECT_FALSE(ventana_->recargando());
  EXPECT_EQ(recargas_->vistas, 0);
  EXPECT_TRUE(ventana_->linea_estado().get_visible());
  EXPECT_EQ(ventana_->linea_estado().get_text().raw(), "no home folder");
}

}  // namespace

namespace {

TEST_F(Visor, ProgramWindowClosesAndLeavesTheApplicationWithoutWindows) {
  slot("comerciales", 9, 0, "Hora||0|0\n");
  VentanaVisor* ventana = ov::ui::construir_ventana_visor(app_);
  EXPECT_TRUE(ventana->get_visible());
  // The refill counter is not connected to this window, so the model is polled until the heading
  // and its one item are there.
  ASSERT_TRUE(ovtest::run_until([&] { return ventana->modelo_pautaje()->children().size() == 2; }));
  const int avisos = ovtest::avisos_glib();
  ventana->close();  // the window deletes itself
  // The pointer must not be used after the close, so the application's window list tells when the
  // window has gone.
  ASSERT_TRUE(ovtest::run_until([&] { return app_->get_windows().empty(); }));
  ovtest::run_for(50ms);
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

}  // namespace
