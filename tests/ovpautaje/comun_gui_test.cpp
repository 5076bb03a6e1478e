/*
 * Exercises the shared GTK helpers against real widgets: loading a schedule file into a list
 * store, selecting rows, sizing windows, applying icons, showing errors and deleting hidden
 * windows. The fixture supplies a temporary home and keeps a test application referenced. Tests
 * that depend on realizing or hiding a window first show it through one helper, which runs the
 * main loop until it is mapped. Schedule tests write a file under the data folder, reload the
 * store and compare its rows as flat strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ov::ui::columnas_pautaje;

class Comun : public ovtest::TempHomeTest {
 protected:
  // The base set-up runs first, so the temporary home is in place before the application is
  // obtained.
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
  }
  Glib::RefPtr<Gtk::Application> app_;
};

// Windows are shown and mapped, never only realized: GTK 4.8 leaves a stale handler behind a toplevel that is
// destroyed realized but unmapped, which a later main-loop iteration trips over.
void mostrar(Gtk::Window& ventana) {
  ventana.present();
  // Mapping completes only while the main loop runs, hence the wait. ASSERT_TRUE needs a function
  // returning void, so this helper cannot hand back a result.
  ASSERT_TRUE(ovtest::run_until([&] { return ventana.get_mapped(); }));
}

// Flattens each row to name|days|start|end|path, so one vector comparison checks row count, order
// and every one of these columns.
std::vector<std::string> filas_de(const Glib::RefPtr<Gtk::ListStore>& store) {
  std::vector<std::string> out;
  const auto& c = columnas_pautaje();
  for (const auto& fila : store->children()) {
    out.push_back(Glib::ustring(fila[c.nombre]).raw() + "|" + Glib::ustring(fila[c.dias]).raw() + "|" +
                  Glib::ustring(fila[c.inicio]).raw() + "|" + Glib::ustring(fila[c.fin]).raw() + "|" +
                  Glib::ustring(fila[c.ruta]).raw());
  }
  return out;
}

TEST_F(Comun, ScheduleStoreHoldsOneRowPerEntryInFileOrder) {
  struct Caso {
    const char* nombre;
    const char* contenido;  // nullptr: no file
    bool ok;
    std::vector<std::string> filas;
  };
  // A missing file is an empty schedule, not an error. The entry whose dates are both 0 gives no
  // row, and neither do the note and the blank line. One invalid byte rejects the whole file, so
  // even its good first line is not shown.
  const Caso casos[] = {
      {"missing file", nullptr, true, {}},
      {"entries among other lines",
       "# note\n/m/spot.final.mp3|135|20250301|20250331\n\n/m/a.mp3|1|0|0\n/m/jingles/*||20250101|20251231\n",
       true,
       {"spot.final|135|20250301|20250331|/m/spot.final.mp3", "📁 jingles (aleatoria)||20250101|20251231|/m/jingles/*"}},
      {"not UTF-8", "/m/a.mp3|1|20250101|20251231\n\xff\n", false, {}},
  };
  auto store = ov::ui::crear_store_pautaje();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A stale row proves the reload starts from an empty list.
    (*store->append())[columnas_pautaje().nombre] = "stale";
    // Clears the previous case's file, so that a null content really means no file.
    fs::remove(data() / "comerciales" / "7" / "5.com");
    if (c.contenido) write_file(data() / "comerciales" / "7" / "5.com", c.contenido);
    const ov::Status r = ov::ui::recargar_store(store, 0, 7, 5);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_NE(r.error().find("5.com"), std::string::npos) << r.error();
    }
    EXPECT_EQ(filas_de(store), c.filas);
  }
  EXPECT_FALSE(ov::ui::recargar_store(store, 3, 7, 5).ok());
}

TEST_F(Comun, SelectionByRowNumber) {
  auto store = ov::ui::crear_store_pautaje();
  for (int i = 0; i < 4; ++i) (*store->append())[columnas_pautaje().nombre] = std::to_string(i);
  Gtk::TreeView vista(store);
  EXPECT_FALSE(ov::ui::seleccion_indice(vista));
  ov::ui::seleccionar_fila(vista, 2);
  EXPECT_EQ(ov::ui::seleccion_indice(vista), 2u);
  // Four rows have indices 0 to 3, so 4 is the first one out of range.
  ov::ui::seleccionar_fila(vista, 4);  // no such row: selection kept
  EXPECT_EQ(ov::ui::seleccion_indice(vista), 2u);
  ov::ui::seleccionar_fila(vista, 0);
  EXPECT_EQ(ov::ui::seleccion_indice(vista), 0u);
}

TEST_F(Comun, WindowSizedFromTheRigsMonitorWhenRealized) {
  struct Caso {
    ov::ParametrosTamanio parametros;
    int ancho;
    int alto;
  };
  // The rig's screen is 1366×768.
  const Caso casos[] = {{ov::kTamanioEditor, 799, 678}, {ov::kTamanioParrilla, 1100, 678}};
  for (const Caso& c : casos) {
    Gtk::Window ventana;
    // Differs from both expected sizes, so a size that was never applied cannot pass.
    ventana.set_default_size(321, 123);
    ov::ui::conectar_tamanio(ventana, c.parametros);
    int w = 0;
    int h = 0;
    ventana.get_default_size(w, h);
    EXPECT_EQ(w, 321);  // nothing happens before the window is realized
    mostrar(ventana);
    ventana.get_default_size(w, h);
    EXPECT_EQ(w, c.ancho);
    EXPECT_EQ(h, c.alto);
  }
  Gtk::Window ventana;
  // The width of 600 is kept, but the height of 680 is cut to 678 on the 768-pixel screen, the
  // same height both cases above end with.
  ov::ui::aplicar_tamanio_ventana(ventana, 600, 680);
  mostrar(ventana);
  int w = 0;
  int h = 0;
  ventana.get_default_size(w, h);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 678);
}

TEST_F(Comun, EmbeddedViewerIconIsA48PixelImageWithAlpha) {
  const auto png = ov::ui::icono_embebido("visor");
  ASSERT_TRUE(png);
  auto cargador = Gdk::PixbufLoader::create();
  gsize tam = 0;
  const auto* datos = static_cast<const guint8*>(png->get_data(tam));
  cargador->write(datos, tam);
  // Closing ends the decoding, so the finished image is asked for only afterwards. The bytes
  // written belong to png, which must stay alive until then.
  cargador->close();
  const auto imagen = cargador->get_pixbuf();
  ASSERT_TRUE(imagen);
  EXPECT_EQ(imagen->get_width(), 48);
  EXPECT_EQ(imagen->get_height(), 48);
  EXPECT_TRUE(imagen->get_has_alpha());
  EXPECT_FALSE(ov::ui::icono_embebido("no-such-tool"));

  // A broken image is refused quietly.
  Gtk::Window ventana;
  const auto roto = Glib::Bytes::create("not a png", 9);
  // Counted beforehand, so only warnings raised by the two icon calls and by showing the window
  // can fail the test.
  const int avisos = ovtest::avisos_glib();
  ov::ui::aplicar_icono_ventana(ventana, roto);
  ov::ui::aplicar_icono_ventana(ventana, png);
  mostrar(ventana);
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

TEST_F(Comun, StatusLineShowsOneFailureAsPlainTextAndLogsIt) {
  ovtest::LogCapture log;
  ov::ui::LineaEstado linea("ov-prueba");
  EXPECT_FALSE(linea.get_visible());
  EXPECT_TRUE(linea.has_css_class("error"));

  // Holds markup characters on purpose: the label must show them literally rather than parse them.
  const std::string texto = "/data/<b>x</b> & y.com: no se pudo leer";
  linea.mostrar_error(texto);
  EXPECT_TRUE(linea.get_visible());
  EXPECT_EQ(linea.get_text().raw(), texto);
  EXPECT_FALSE(linea.get_use_markup());
  linea.mostrar_error(texto);  // the same failure again (a timer's next refill) is logged once
  EXPECT_EQ(log.at(spdlog::level::err), std::vector<std::string>{"[ov-prueba] " + texto});

  // The invalid byte is replaced by U+FFFD, whose UTF-8 form is EF BF BD, since GTK labels need
  // valid UTF-8.
  linea.mostrar_error("bad \xff bytes");
  EXPECT_EQ(linea.get_text().raw(), "bad \xEF\xBF\xBD bytes");

  linea.limpiar();
  EXPECT_FALSE(linea.get_visible());
  EXPECT_EQ(linea.get_text().raw(), "");
  linea.mostrar_error(texto);
  // An empty message hides the line, so a real one is shown just before to give it something to
  // hide.
  linea.mostrar_error("");
  EXPECT_FALSE(linea.get_visible());
}

// The window goes after its hide signal has run, never inside it: a later handler of the same hide still finds
// the window whole.
TEST_F(Comun, AHiddenWindowIsDeletedOnceTheHideIsOver) {
  // Its destructor sets the caller's flag, which must therefore outlive the window.
  struct Ventana : Gtk::Window {
    explicit Ventana(bool& borrada) : borrada_(borrada) {}
    ~Ventana() override { borrada_ = true; }
    bool& borrada_;
  };
  bool borrada = false;
  int antes = 0;
  bool entera_despues = false;
  // The test never deletes this itself; the helper below takes over that job once the window is
  // hidden.
  auto* ventana = new Ventana(borrada);
  ov::ui::borrar_al_ocultar(ventana, [&] { ++antes; });
  // Connected after the helper's own handler, so it runs later in the same emission. Testing the
  // flag first keeps get_title from touching a deleted window.
  ventana->signal_hide().connect([&, ventana] { entera_despues = !borrada && ventana->get_title().empty(); });
  mostrar(*ventana);
  ventana->hide();
  EXPECT_EQ(antes, 1);
  EXPECT_TRUE(entera_despues);
  // Still alive when hide returns; the deletion happens only once the main loop runs again.
  EXPECT_FALSE(borrada);
  EXPECT_TRUE(ovtest::run_until([&] { return borrada; }));
}

}  // namespace
