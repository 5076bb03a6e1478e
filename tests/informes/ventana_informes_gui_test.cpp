/*
 * Drives the report window through its real widgets and then runs the finished program as separate
 * processes. The window tests share a fixture that fills a temporary home with a configuration and
 * logs, fixes the date and puts a recording script in place of the desktop opener. A typical test
 * picks a category, presses load, lets the main loop run until the window is idle, and reads the
 * status text, the drawn rows and any exported file. The program test instead looks at the desktop
 * from outside, by window title and process exit.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/process.hpp"
#include "filas_mostradas.hpp"
#include "informes/ventana_informes.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

// The application is created and registered on the first call and then shared by every test in the
// process. NON_UNIQUE keeps it from handing its activation to another running instance.
Glib::RefPtr<Gtk::Application> aplicacion() {
  static Glib::RefPtr<Gtk::Application> app = [] {
    auto a = Gtk::Application::create("com.ovtv.reportes.pruebas", Gio::Application::Flags::NON_UNIQUE);
    a->register_application();
    return a;
  }();
  return app;
}

TEST(TamanoVentana, MonitorMinusMarginsWithinBounds) {
  struct Caso {
    int ancho, alto, esperado_ancho, esperado_alto;
  };
  // The expected sizes come from taking 20 off the width and 90 off the height, then holding the
  // result within 600 to 900 by 400 to 680. For example, 800×480 gives 780×390, and the height is
  // raised to 400.
  for (const Caso& c : std::vector<Caso>{{1280, 720, 900, 630},
                                         {800, 480, 780, 400},
                                         {1366, 768, 900, 678},
                                         {1920, 1080, 900, 680},
                                         {500, 300, 600, 400}}) {
    const TamanoVentana t = tamano_para_monitor(c.ancho, c.alto);
    EXPECT_EQ(t.ancho, c.esperado_ancho) << c.ancho;
    EXPECT_EQ(t.alto, c.esperado_alto) << c.alto;
  }
}

class VentanaInformesTest : public ovtest::TempHomeTest {
 protected:
  // The order matters: the home must exist before files are written into it, and the language,
  // PATH, configuration and logs must be in place before the window is built.
  void SetUp() override {
    TempHomeTest::SetUp();
    i18n::detail::reset_for_tests();
    i18n::init(idioma());
    aplicacion();
    // A stand-in for the desktop's opener that records each call's arguments, one per line.
    registro_ = home() / "xdg-open.log";
    // Each call ends its record with a line holding only "--". A test waits for that mark to know
    // the script has finished writing.
    write_file("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + registro_.string() +
                                   "'; done\nprintf -- '--\\n' >> '" + registro_.string() + "'\n");
    fs::permissions(home() / "bin" / "xdg-open", fs::perms::owner_all);
    if (const char* p = std::getenv("PATH")) path_ = p;
    ::setenv("PATH", ((home() / "bin").string() + ":" + path_).c_str(), 1);
    write_file(data() / "tmp" / "ovtv.config", "\n\nRadio\n\n\n\n\n\n\n\"/m/Nac\"\n\"/m/Int\"\n\n\n\n\n\n\n");
    // Two airings of one title (30 + 45 = 75 seconds) and one of a title that differs only in its
    // capital (20 seconds) give the 95-second day used below.
    write_file(data() / "reporte" / "OV6-comercial-2024-03-01.txt",
               "2024-03-01,10:00:00,/m/Nac/anuncio.mp3,30,seg,comercial\n"
               "2024-03-01,10:30:00,/m/Int/Anuncio.mp3,20,seg,comercial\n"
               "2024-03-01,11:00:00,/m/Nac/anuncio.mp3,45,seg,comercial\n");
    write_file(data() / "reporte" / "OV6-comercial-2024-02-29.txt",
               "2024-02-29,09:00:00,/m/Nac/fuera.mp3,30,seg,comercial\n");
    write_file(data() / "reporte" / "OV6-parrilla-2024-03-02.txt",
               "2024-03-02,12:00:00,/m/Nac/tema.mp3,200,seg,parrilla\n");
    ventana_ = std::make_unique<VentanaInformes>();
    aplicacion()->add_window(*ventana_);
    ventana_->present();
  }
  void TearDown() override {
    // The window goes first, and the loop is drained while the temporary home and the changed PATH
    // still exist, so pending callbacks do not run against a torn-down fixture.
    ventana_.reset();
    ovtest::run_until([] { return !g_main_context_pending(nullptr); }, 60);
    ::setenv("PATH", path_.c_str(), 1);
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }
  virtual const char* idioma() const { return "es"; }

  const VentanaInformes::Controles& c() const { return ventana_->controles(); }
  std::string estado() const { return c().estado->get_text(); }

  // Emits the click and runs the main loop until the window is no longer busy, so callers can
  // check results on the next line. A timeout is recorded as a failure but only leaves this
  // helper; the calling test goes on.
  void pulsar(Gtk::Button* boton) {
    g_signal_emit_by_name(boton->gobj(), "clicked");
    ASSERT_TRUE(ovtest::run_until([this] { return !ventana_->ocupada(); }, 60));
  }

  // Today is fixed at 31 March 2024, which makes the default range 1 to 31 March. Being declared
  // before the window, the clock also outlives it.
  ScopedCivilClock reloj_{make_civil(2024, 3, 31, 12, 0, 0)};
  std::unique_ptr<VentanaInformes> ventana_;
  fs::path registro_;
  std::string path_;
};

TEST_F(VentanaInformesTest, LoadsFillTheListsAndGateTheExports) {
  // After start.
  EXPECT_EQ(ventana_->get_title(), "Ondivo TV — Reportería de Audios Emitidos");
  EXPECT_EQ(estado(), "Selecciona categoría y rango de fechas, luego haz clic en 'Cargar datos'.");
  EXPECT_FALSE(c().pdf->get_sensitive());
  EXPECT_FALSE(c().csv->get_sensitive());
  EXPECT_EQ(filas(*c().titulos), 0);
  EXPECT_EQ(c().desde.entrada->get_text(), "2024-03-01");
  EXPECT_EQ(c().hasta.entrada->get_text(), "2024-03-31");
  EXPECT_EQ(c().desde.boton->get_label(), "01/03/2024");

  // A load with entries: the last 31 days, so the file of 29 February stays out.
  pulsar(c().cargar);
  EXPECT_EQ(estado(), "✓  2 títulos únicos · 3 emisiones totales · 2024-03-01 al 2024-03-31");
  EXPECT_TRUE(c().pdf->get_sensitive());
  EXPECT_TRUE(c().csv->get_sensitive());
  EXPECT_EQ(ventana_->entradas_cargadas().size(), 3u);
  // Row 0 is the header, so two titles make three rows. The load without entries further down
  // leaves 0 rows, which means the header goes too.
  ASSERT_EQ(filas(*c().titulos), 3);
  EXPECT_EQ(textos_fila(*c().titulos, 0), (std::vector<std::string>{"ARCHIVO", "EMISIONES", "DUR. TOTAL"}));
  // Titles differing only in case are two rows, the capital first; the total adds every airing.
  EXPECT_EQ(textos_fila(*c().titulos, 1), (std::vector<std::string>{"Anuncio.mp3", "1", "0m 20s"}));
  EXPECT_EQ(textos_fila(*c().titulos, 2), (std::vector<std::string>{"anuncio.mp3", "2", "1m 15s"}));
  EXPECT_TRUE(fila_dibujada(*c().titulos, 0)->has_css_class("list-hdr"));
  EXPECT_FALSE(fila_dibujada(*c().titulos, 1)->has_css_class("list-hdr"));
  EXPECT_FALSE(fila_dibujada(*c().titulos, 1)->get_parent()->has_css_class("activatable"));
  ASSERT_EQ(filas(*c().resumen), 1);
  // Both shares round down: 75 of 95 is 78.9 and 20 of 95 is 21.05, so they show 78 % and 21 % and
  // need not add up to 100.
  EXPECT_EQ(textos_fila(*c().resumen, 0),
            (std::vector<std::string>{"01/03/2024", "1m 35s", "1m 15s  (78 %)", "0m 20s  (21 %)"}));

  // A load without entries empties everything and disables the exports.
  c().categorias[2]->set_active(true);
  pulsar(c().cargar);
  EXPECT_EQ(estado(), "No se encontraron registros para el período seleccionado.");
  EXPECT_FALSE(c().pdf->get_sensitive());
  EXPECT_FALSE(c().csv->get_sensitive());
  EXPECT_EQ(filas(*c().titulos), 0);
  EXPECT_EQ(filas(*c().resumen), 0);
  EXPECT_TRUE(ventana_->entradas_cargadas().empty());

  // A later load with entries enables them again; the search narrows it, ignoring case.
  c().categorias[0]->set_active(true);
  c().busqueda->set_text("ANUNCIO.MP3");
  pulsar(c().cargar);
  EXPECT_TRUE(c().pdf->get_sensitive());
  EXPECT_EQ(ventana_->entradas_cargadas().size(), 3u);
  c().busqueda->set_text("Anuncio");
  EXPECT_EQ(ventana_->entradas_cargadas().size(), 3u);  // takes effect at the next load only
  c().busqueda->set_text("nada así");
  pulsar(c().cargar);
  EXPECT_EQ(estado(), "No se encontraron registros para el período seleccionado.");
}

// The rest of a load waits for its first screen to be painted; a window taken off screen before that paints no
// more, and the load must still end (exports ready, every row in).
TEST_F(VentanaInformesTest, AWindowHiddenBeforeItsFirstScreenStillEndsTheLoad) {
  ASSERT_TRUE(ovtest::run_until([this] { return ventana_->get_mapped(); }, 60));
  const std::string antes = estado();
  g_signal_emit_by_name(c().cargar->gobj(), "clicked");
  // The status text changes before the load has ended, which gives the test a moment to hide the
  // window while the rest is still waiting.
  ASSERT_TRUE(ovtest::run_until([&] { return estado() != antes; }, 60));
  ventana_->set_visible(false);
  ASSERT_TRUE(ovtest::run_until([this] { return !ventana_->ocupada(); }, 60));
  EXPECT_EQ(ventana_->entradas_cargadas().size(), 3u);
  EXPECT_EQ(filas(*c().titulos), 3);
  EXPECT_TRUE(c().pdf->get_sensitive());
}

// A year's worth of titles: the list builds rows for the screen only, and a row widget scrolled onto another
// row takes that row's look (the header's widget reused for a title must not stay a header).
TEST_F(VentanaInformesTest, ThousandsOfTitlesBuildOnlyTheRowsOnScreen) {
  std::string log;
  for (int t = 0; t < 2500; ++t) {
    char linea[128];
    // The four-digit padding makes text order equal to number order, so "Tema 2499" is surely the
    // last row. Title 0 lasts 60 + 0 seconds, shown as "1m 00s".
    std::snprintf(linea, sizeof linea, "2024-03-10,10:00:00,/m/Nac/Tema %04d.mp3,%d,seg,evento\n", t, 60 + t % 7);
    log += linea;
  }
  write_file(data() / "reporte" / "OV6-evento-2024-03-10.txt", log);
  c().categorias[2]->set_active(true);
  pulsar(c().cargar);
  EXPECT_EQ(estado(), "✓  2500 títulos únicos · 2500 emisiones totales · 2024-03-01 al 2024-03-31");
  ASSERT_EQ(filas(*c().titulos), 2501);
  EXPECT_EQ(textos_fila(*c().titulos, 1), (std::vector<std::string>{"Tema 0000.mp3", "1", "1m 00s"}));
  EXPECT_LT(filas_dibujadas(*c().titulos).size(), 200u);

  // Gives an empty string when no row is drawn yet or the last one does not start with a label, so
  // the waiting loop simply tries again.
  auto ultima_mostrada = [&] {
    const auto dibujadas = filas_dibujadas(*c().titulos);
    auto* l = dibujadas.empty() ? nullptr : dynamic_cast<Gtk::Label*>(dibujadas.back()->get_first_child());
    return l != nullptr ? std::string(l->get_text()) : std::string();
  };
  auto desplazar = [&](bool al_final) {
    auto ajuste = c().titulos->get_vadjustment();
    // The largest valid scroll position is the upper limit less one page, since the value marks
    // the top of the visible part.
    ajuste->set_value(al_final ? ajuste->get_upper() - ajuste->get_page_size() : 0);
  };
  // The scroll is repeated on each pass because the list only estimates the height of rows it has
  // not built, so the bottom can move as real rows appear.
  ASSERT_TRUE(ovtest::run_until([&] {
    desplazar(true);
    return ultima_mostrada() == "Tema 2499.mp3";
  }));
  for (Gtk::Widget* fila : filas_dibujadas(*c().titulos)) {
    EXPECT_FALSE(fila->has_css_class("list-hdr"));
    EXPECT_TRUE(fila->get_first_child()->has_css_class("res-name"));
    EXPECT_TRUE(fila->get_last_child()->has_css_class("res-dur"));
  }
  ASSERT_TRUE(ovtest::run_until([&] {
    desplazar(false);
    // The header may not be drawn again yet, in which case there are no texts to index. The empty
    // check has to come first.
    const auto textos = textos_fila(*c().titulos, 0);
    return !textos.empty() && textos[0] == "ARCHIVO";
  }));
  Gtk::Widget* cabecera = fila_dibujada(*c().titulos, 0);
  EXPECT_TRUE(cabecera->has_css_class("list-hdr"));
  EXPECT_TRUE(cabecera->get_first_child()->has_css_class("sec-lbl"));
  EXPECT_FALSE(cabecera->get_first_child()->has_css_class("res-name"));
}

TEST_F(VentanaInformesTest, ChoosingADayUpdatesTheButtonAndTheEntryAndClosesThePopover) {
  auto& desde = c().desde;
  desde.boton->popup();
  ASSERT_TRUE(ovtest::run_until([&] { return desde.popover->get_visible(); }, 60));
  desde.calendario->select_day(Glib::DateTime::create_local(2024, 2, 29, 0, 0, 0));
  // The signal is also emitted by hand, so the check does not depend on select_day raising it. The
  // handler must therefore cope with running twice for the same day.
  g_signal_emit_by_name(desde.calendario->gobj(), "day-selected");
  EXPECT_EQ(desde.entrada->get_text(), "2024-02-29");
  EXPECT_EQ(desde.boton->get_label(), "29/02/2024");
  EXPECT_TRUE(ovtest::run_until([&] { return !desde.popover->get_visible(); }, 60));
  pulsar(c().cargar);
  // The three March airings plus the single one of 29 February.
  EXPECT_EQ(ventana_->entradas_cargadas().size(), 4u);  // now the file of 29 February too
}

TEST_F(VentanaInformesTest, PdfButtonWritesTheReportAndOpensIt) {
  fs::create_directory(home() / "Downloads");
  pulsar(c().cargar);
  pulsar(c().pdf);
  const fs::path ruta = home() / "Downloads" / "OV6-reporte-comerciales-2024-03-01_2024-03-31.pdf";
  EXPECT_EQ(estado(), "✓ PDF generado: " + ruta.string());
  EXPECT_TRUE(fs::exists(ruta));
  // The opener is a separate process and may still be writing when the export reports success.
  // Reading before the closing mark could find an empty or partial record.
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(registro_).ends_with("--\n"); }, 60));
  EXPECT_EQ(read_file(registro_), ruta.string() + "\n--\n");

  // The name follows the selection at the moment of the export; the CSV goes the same way.
  c().categorias[1]->set_active(true);
  // No load happens after the category change, so the exported entries are still the commercial
  // ones; only the file name takes the new category.
  pulsar(c().csv);
  EXPECT_EQ(estado(),
            "✓ CSV exportado: " + (home() / "Downloads" / "OV6-reporte-parrilla-2024-03-01_2024-03-31.csv").string());
  EXPECT_TRUE(c().pdf->get_sensitive());
}

TEST_F(VentanaInformesTest, DownloadsThatIsAFileGivesAVisibleErrorAndOpensNothing) {
  // A plain file takes the place of the folder, so the export cannot create its output there.
  write_file("Downloads", "no soy carpeta");
  pulsar(c().cargar);
  pulsar(c().pdf);
  EXPECT_TRUE(estado().starts_with("✗ Error al generar PDF: ")) << estado();
  // A failed export leaves the loaded entries and the button usable, which the second attempt
  // below relies on.
  EXPECT_TRUE(c().pdf->get_sensitive());
  // What proves the failed export opened nothing: the next export's opener, started after any the failed one
  // could have started, finishes with a record of its own path alone.
  fs::remove(home() / "Downloads");
  fs::create_directory(home() / "Downloads");
  pulsar(c().pdf);
  const fs::path ruta = home() / "Downloads" / "OV6-reporte-comerciales-2024-03-01_2024-03-31.pdf";
  ASSERT_EQ(estado(), "✓ PDF generado: " + ruta.string());
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(registro_).ends_with("--\n"); }, 60));
  EXPECT_EQ(read_file(registro_), ruta.string() + "\n--\n");
}

class VentanaInformesInglesTest : public VentanaInformesTest {
 protected:
  const char* idioma() const override { return "en"; }
};

TEST_F(VentanaInformesInglesTest, CategoriesGoByPositionInAnyLanguage) {
  EXPECT_EQ(ventana_->get_title(), "Ondivo TV — Aired Audio Reports");
  EXPECT_EQ(c().categorias[1]->get_label(), "Schedule");
  c().categorias[1]->set_active(true);
  // The label is translated but the category value stays in Spanish, so logs are found the same
  // way in each language. Here the 200-second schedule entry shows as "3m 20s".
  EXPECT_EQ(ventana_->categoria(), "Parrilla");
  pulsar(c().cargar);
  EXPECT_EQ(estado(), "✓  1 unique titles · 1 total airings · 2024-03-01 to 2024-03-31");
  EXPECT_EQ(textos_fila(*c().titulos, 1), (std::vector<std::string>{"tema.mp3", "1", "3m 20s"}));
}

// The program itself, started twice on an empty HOME.
class ProgramaInformesTest : public ovtest::TempHomeTest {
 protected:
  // The children are spawned without automatic reaping, so each one is ended and waited for here.
  // This happens before the base class tears down the home they use.
  void TearDown() override {
    for (const GPid pid : procesos_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    TempHomeTest::TearDown();
  }

  void arrancar() {
    // The program is found relative to the running test binary, two levels up and then in "bin",
    // so the current directory does not matter.
    const fs::path programa = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ov-informes";
    // The environment is built from nothing, with only the variables below passed on when set.
    // Both starts need the same session bus to find each other, and LANG gives the English title
    // that the window search expects.
    std::vector<std::string> entorno = {"HOME=" + home().string(), "LANG=C.UTF-8", "GDK_BACKEND=x11",
                                        "GSK_RENDERER=cairo"};
    for (const char* nombre : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(nombre)) entorno.push_back(std::string(nombre) + "=" + v);
    }
    std::vector<char*> argv = {const_cast<char*>(programa.c_str()), nullptr};
    std::vector<char*> envp;
    // The array holds pointers into the strings of the environment list, so that list must not
    // change between here and the spawn call.
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(
        g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    procesos_.push_back(pid);
  }

  // The visible windows with the report window's English title.
  std::vector<std::string> ventanas() {
    // The name is a pattern, and its closing "$" accepts only titles that end with these words. A
    // failed run gives an empty list, which the polling callers treat as not there yet.
    auto salida = run_capture({"xdotool", "search", "--onlyvisible", "--name", "Aired Audio Reports$"});
    std::vector<std::string> ids;
    if (!salida) return ids;
    std::string id;
    for (const char ch : salida->out) {
      if (ch == '\n') {
        if (!id.empty()) ids.push_back(id);
        id.clear();
      } else {
        id += ch;
      }
    }
    return ids;
  }

  std::vector<GPid> procesos_;
};

TEST_F(ProgramaInformesTest, StartsOnAnEmptyHomeAndASecondStartOpensASecondWindow) {
  arrancar();
  ASSERT_TRUE(ovtest::poll_until([this] { return ventanas().size() == 1; }, 60, std::chrono::milliseconds(50)));
  const std::string id = ventanas().front();
  std::string geometria;
  ASSERT_TRUE(ovtest::poll_until(
      [&] {
        auto salida = run_capture({"xdotool", "getwindowgeometry", id});
        geometria = salida ? salida->out : "";
        // The height of 678 is a 768-pixel screen less the 90-pixel margin, so this check needs a
        // display of that height and at least 920 pixels wide.
        return geometria.find("Geometry: 900x678") != std::string::npos;
      },
      60, std::chrono::milliseconds(50)))
      << geometria;

  arrancar();
  EXPECT_TRUE(ovtest::poll_until([this] { return ventanas().size() == 2; }, 60, std::chrono::milliseconds(50)));
  // The second process handed its start to the first and ended.
  int fin = -1;
  // With WNOHANG the call returns 0 while the process still runs and its pid once it has ended,
  // which also reaps it and fills in the exit status.
  EXPECT_TRUE(ovtest::poll_until([&] { return ::waitpid(procesos_.back(), &fin, WNOHANG) == procesos_.back(); }, 60,
                                 std::chrono::milliseconds(50)));
  EXPECT_TRUE(WIFEXITED(fin) && WEXITSTATUS(fin) == 0);
  // The process is already reaped and its pid may be reused, so it must leave the list before
  // TearDown sends signals.
  procesos_.pop_back();
}

}  // namespace
}  // namespace ov
