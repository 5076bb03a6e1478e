// The finder window in-process on the rig's display: searching through the station's locate index, the rows and
// their hand-overs to the player, the row menu, the index button, the size rule and input it must refuse.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/idioma_herramientas.hpp"
#include "ovpautaje/puntero_real.hpp"
#include "ovpautaje/updatedb.hpp"
#include "rastreo/busqueda.hpp"
#include "rastreo/stand_in.hpp"
#include "rastreo/ui/ventana_buscador.hpp"
#include "rastreo/ui/ventana_cue.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

void clic(Gtk::Button& b) { g_signal_emit_by_name(b.gobj(), "clicked"); }
using namespace std::chrono_literals;
using ov::ui::FilaWidget;
using ov::ui::VentanaBuscador;
using ovtest::run_for;
using ovtest::run_until;

// What the process writes on standard error while it lives (the hand-overs report there).
class CapturaError {
 public:
  explicit CapturaError(fs::path archivo) : archivo_(std::move(archivo)) {
    std::fflush(stderr);
    viejo_ = ::dup(2);
    const int fd = ::open(archivo_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturaError() {
    std::fflush(stderr);
    ::dup2(viejo_, 2);
    ::close(viejo_);
  }
  std::string texto() const {
    std::ifstream in(archivo_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path archivo_;
  int viejo_ = -1;
};

void recoger(Gtk::Widget& w, std::vector<FilaWidget*>& out) {
  if (auto* f = dynamic_cast<FilaWidget*>(&w); f != nullptr && f->fila()) out.push_back(f);
  for (auto* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) recoger(*c, out);
}

class VentanaBuscadorTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
    std::string config(16, '\n');
    write_file(data() / "ondivo_config", config + "es\n");
    fs::create_directories(data() / "tmp");  // the player's folder for the files it polls
    ov::iniciar_idioma_herramientas();
  }
  void TearDown() override {
    if (auto* cue = ov::ui::ventana_cue_actual()) cue->cerrar();
    if (ventana_ != nullptr) {
      ventana_->set_visible(false);
      delete ventana_;
    }
    run_for(50ms);
    TempHomeTest::TearDown();
  }

  // Three tracks whose paths hold " rock " (and one that only holds "rock"), indexed as the index button does.
  void musica_indexada() {
    const fs::path musica = home() / "Musica";
    fs::create_directories(musica);
    for (const char* nombre : {"Hard rock uno.wav", "Soft rock dos.wav", "Punk rock tres.wav", "rockabilly.wav"}) {
      ASSERT_TRUE(ovtest::make_tone(musica / nombre, 440, 1.0));
    }
    ASSERT_TRUE(ov::actualizar_indice(data() / "locatedb", home()).ok());
  }

  VentanaBuscador& abrir() {
    ventana_ = new VentanaBuscador();
    app_->add_window(*ventana_);
    ventana_->present();
    EXPECT_TRUE(run_until([&] { return ventana_->get_mapped(); }, 60s));
    return *ventana_;
  }

  void buscar(const std::string& texto) {
    ventana_->entrada().set_text(texto);
    g_signal_emit_by_name(ventana_->entrada().gobj(), "activate");
  }

  std::string estado() const { return ventana_->estado().get_text(); }

  std::vector<FilaWidget*> filas() {
    std::vector<FilaWidget*> out;
    recoger(ventana_->lista(), out);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->fila()->numero() < b->fila()->numero(); });
    return out;
  }

  bool esperar_resultados() {
    return run_until([&] { return !ventana_->buscando() && estado().find("resultado(s)") != std::string::npos; });
  }

  // Every visible row has its length.
  bool esperar_duraciones() {
    return run_until([&] {
      auto f = filas();
      return !f.empty() &&
             std::all_of(f.begin(), f.end(), [](auto* w) { return !w->etiqueta_tiempo().get_text().empty(); });
    });
  }

  static void soltar(const Glib::RefPtr<Gtk::GestureClick>& gesto, int pulsaciones) {
    g_signal_emit_by_name(gesto->gobj(), "released", pulsaciones, 5.0, 5.0);
  }

  fs::path playlist() const { return data() / "tmp" / "playlist4"; }
  fs::path play_now() const { return data() / "tmp" / "play_now"; }

  Glib::RefPtr<Gtk::Application> app_;
  VentanaBuscador* ventana_ = nullptr;
};

TEST_F(VentanaBuscadorTest, SearchShowsTheQueryAsTypedAndNumberedRows) {
  musica_indexada();
  // A slow locate, so the window can be seen searching; it records every call.
  const fs::path llamadas = home() / "llamadas";
  ovtest::write_stand_in(home() / "bin", "locate", llamadas, "sleep 0.3\nexec /usr/bin/locate \"$@\"\n");
  ovtest::PathGuard path(home() / "bin", false);
  auto& v = abrir();
  EXPECT_EQ(estado(), "Listo. Ingresa un término y presiona Enter o 🔍");

  buscar(" rock ");
  EXPECT_EQ(estado(), "Buscando \" rock \"…");
  g_signal_emit_by_name(v.entrada().gobj(), "activate");  // a second Enter while it runs
  clic(v.boton_buscar());
  ASSERT_TRUE(esperar_resultados()) << estado();
  EXPECT_EQ(estado(),
            "3 resultado(s) para \" rock \"  —  doble clic para agregar a la lista, arrastra para posicionar");
  ASSERT_TRUE(run_until([&] { return filas().size() == 3; }));
  const auto f = filas();
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i]->boton_numero().get_label().raw(), std::to_string(i + 1));
    EXPECT_NE(f[i]->fila()->ruta().find(" rock "), std::string::npos);
    EXPECT_EQ(f[i]->etiqueta_carpeta().get_text().raw(), (home() / "Musica").string());
  }
  EXPECT_TRUE(f[1]->has_css_class("even"));
  EXPECT_FALSE(f[0]->has_css_class("even"));
  // One worker: one probe and one query reached locate.
  const auto lineas = ovtest::read_lines(llamadas);
  EXPECT_EQ(std::count_if(lineas.begin(), lineas.end(), [](const std::string& l) { return l.ends_with("--| rock "); }),
            1)
      << lineas.size();
  EXPECT_EQ(v.filas()->get_n_items(), 3u);

  // Lengths come after the rows.
  ASSERT_TRUE(esperar_duraciones());
  EXPECT_EQ(f[0]->etiqueta_tiempo().get_text(), "00:00:01");
}

TEST_F(VentanaBuscadorTest, ClearDuringASearchShowsReadyAndTheRowsStillArrive) {
  musica_indexada();
  ovtest::write_stand_in(home() / "bin", "locate", home() / "llamadas", "sleep 0.3\nexec /usr/bin/locate \"$@\"\n");
  ovtest::PathGuard path(home() / "bin", false);
  auto& v = abrir();
  buscar("rock");
  clic(v.boton_limpiar());
  EXPECT_EQ(estado(), "Listo.");
  EXPECT_EQ(v.entrada().get_text(), "");
  EXPECT_TRUE(v.buscando());
  ASSERT_TRUE(esperar_resultados()) << estado();
  EXPECT_EQ(estado().rfind("4 resultado(s) para \"rock\"", 0), 0u) << estado();
  ASSERT_TRUE(run_until([&] { return filas().size() == 4; }));
  EXPECT_EQ(filas().front()->boton_numero().get_label(), "1");
}

// Thousands of hits go in over many passes of the main loop: the search ends only once every row is in, in
// locate's order, and a second search in the same window shows its own rows alone, drawn by reused row widgets.
// 2 500 tracks in ~/Musica and a `locate` stand-in on PATH that prints the file named by the query: "muchas"
// lists them all, "pocas" five of them (tracks 7, 507, …).
class MuchasCoincidenciasTest : public VentanaBuscadorTest {
 protected:
  void SetUp() override {
    VentanaBuscadorTest::SetUp();
    fs::create_directories(musica());
    std::string muchas, pocas;
    for (int i = 0; i < 2500; ++i) {
      const fs::path ruta = musica() / ("tema " + std::to_string(i) + ".mp3");
      std::ofstream(ruta).put('\0');
      muchas += ruta.string() + "\n";
      if (i % 500 == 7) pocas += ruta.string() + "\n";
    }
    write_file("muchas", muchas);
    write_file("pocas", pocas);
    // The query is locate's last argument; it names the file of paths to print.
    ovtest::write_stand_in(home() / "bin", "locate", home() / "llamadas",
                           "for q; do :; done\ncat \"" + home().string() + "/$q\"\n");
    path_.emplace(home() / "bin", false);
  }
  void TearDown() override {
    path_.reset();
    VentanaBuscadorTest::TearDown();
  }
  fs::path musica() const { return home() / "Musica"; }

  std::optional<ovtest::PathGuard> path_;
};

TEST_F(MuchasCoincidenciasTest, ManyHitsArriveWholeAndInOrderAndASecondSearchReplacesThem) {
  const fs::path musica = this->musica();
  auto& v = abrir();

  buscar("muchas");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_EQ(v.filas()->get_n_items(), 2500u);
  for (guint i = 0; i < 2500; i += 499) {
    EXPECT_EQ(v.filas()->get_item(i)->numero(), i + 1);
    EXPECT_EQ(v.filas()->get_item(i)->ruta(), (musica / ("tema " + std::to_string(i) + ".mp3")).string());
  }
  ASSERT_TRUE(ovtest::run_until([&] { return !filas().empty(); }));

  buscar("pocas");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_EQ(v.filas()->get_n_items(), 5u);
  ASSERT_TRUE(ovtest::run_until([&] { return filas().size() == 5; }));
  const auto f = filas();
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i]->boton_numero().get_label().raw(), std::to_string(i + 1));
    EXPECT_EQ(f[i]->etiqueta_titulo().get_text().raw(), "tema " + std::to_string(i * 500 + 7));
  }
}

// The search's first batch reaches the list in one go, so the frame that shows the first rows shows all of it,
// while `locate` is still running.
TEST_F(MuchasCoincidenciasTest, TheFirstBatchGoesInWhole) {
  ovtest::write_stand_in(home() / "bin", "locate", home() / "llamadas",
                         "head -n 60 '" + (home() / "muchas").string() + "'\nsleep 2\n");
  auto& v = abrir();
  buscar("muchas");
  ASSERT_TRUE(run_until([&] { return v.filas()->get_n_items() > 0; }));
  EXPECT_EQ(v.filas()->get_n_items(), ov::kFirstBatch);
  EXPECT_TRUE(v.buscando());
  ASSERT_TRUE(esperar_resultados()) << estado();
  EXPECT_EQ(v.filas()->get_n_items(), 60u);
}

// Where each child of a row lies in it, and the row's own least and natural width.
std::vector<std::array<float, 4>> sitios(FilaWidget& fila) {
  std::vector<std::array<float, 4>> out;
  for (auto* c = fila.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    graphene_rect_t r;
    if (gtk_widget_compute_bounds(c->gobj(), GTK_WIDGET(fila.gobj()), &r)) {
      out.push_back({r.origin.x, r.origin.y, r.size.width, r.size.height});
    }
  }
  int minimo = 0, natural = 0, base_minima = 0, base_natural = 0;
  fila.measure(Gtk::Orientation::HORIZONTAL, -1, minimo, natural, base_minima, base_natural);
  out.push_back({static_cast<float>(minimo), static_cast<float>(natural), 0, 0});
  return out;
}

// The same, laid out by a horizontal box.
std::vector<std::array<float, 4>> sitios_en_caja(VentanaBuscador& v, FilaWidget& fila) {
  fila.set_layout_manager(Gtk::BoxLayout::create(Gtk::Orientation::HORIZONTAL));
  run_for(100ms);
  auto out = sitios(fila);
  fila.set_layout_manager(ov::ui::DisposicionFila::create(v.medidas_fila()));
  run_for(100ms);
  return out;
}

// The rows lay their children out from sizes measured once for the window: that must come to what a box makes
// of the same children, with numbers of one and of two digits, and again after the font changes.
TEST_F(MuchasCoincidenciasTest, RowsPlaceTheirChildrenAsABoxWouldInAnyFont) {
  auto& v = abrir();
  buscar("muchas");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_TRUE(run_until([&] { return filas().size() >= 12; }));
  auto comparar = [&] {
    const auto f = filas();
    for (auto* fila : {f[0], f[9], f[11]}) {
      SCOPED_TRACE(fila->boton_numero().get_label().raw());
      const auto nuestros = sitios(*fila);
      ASSERT_EQ(nuestros.size(), 7u);
      EXPECT_EQ(nuestros, sitios_en_caja(v, *fila));
      EXPECT_EQ(nuestros[1][2], 280.0F);  // the title column, under its header
    }
  };
  comparar();
  const float minimo = sitios(*filas()[0]).back()[0];

  auto ajustes = Gtk::Settings::get_default();
  const Glib::ustring fuente = ajustes->property_gtk_font_name().get_value();
  ajustes->property_gtk_font_name() = "Liberation Serif 11";
  // The folder column's least width follows the font.
  EXPECT_TRUE(run_until([&] { return sitios(*filas()[0]).back()[0] != minimo; }, 60s));
  comparar();
  ajustes->property_gtk_font_name() = fuente;
  run_for(100ms);
}

// The first rows go in a slice per frame; a window that draws no frames (hidden) still takes every row.
TEST_F(MuchasCoincidenciasTest, AHiddenWindowStillTakesEveryRow) {
  auto& v = abrir();
  v.set_visible(false);
  buscar("muchas");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_EQ(v.filas()->get_n_items(), 2500u);
  EXPECT_EQ(v.filas()->get_item(2499)->ruta(), (musica() / "tema 2499.mp3").string());
}

TEST_F(VentanaBuscadorTest, RowsHandTracksOverInClickOrder) {
  musica_indexada();
  abrir();
  buscar(" rock ");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_TRUE(esperar_duraciones());
  auto f = filas();
  ASSERT_EQ(f.size(), 3u);

  clic(f[1]->boton_numero());
  ASSERT_TRUE(run_until([&] { return fs::exists(play_now()); }));
  EXPECT_EQ(read_file(play_now()), f[1]->fila()->ruta() + "\t00:00:01");

  // ⤒, then a real triple click (the list activates the row once), then ⤓: three lines in order.
  std::vector<std::string> rutas;
  for (auto* w : f) rutas.push_back(w->fila()->ruta());
  clic(f[0]->boton_primero());
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 1; }));
  ASSERT_TRUE(ovtest::clic_en(f[2]->etiqueta_titulo(), 3));
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 2; }));
  // The selection made by the clicks may have moved the row widgets to other rows.
  f = filas();
  ASSERT_EQ(f[1]->fila()->ruta(), rutas[1]);
  clic(f[1]->boton_ultimo());
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 3; }));
  run_for(200ms);
  EXPECT_EQ(ovtest::read_lines(playlist()),
            (std::vector<std::string>{rutas[0] + "\t00:01.000", rutas[2] + "\t00:01.000", rutas[1] + "\t00:01.000"}));

  // The row menu: its add item appends; its first item opens the pre-listen titled with the row's title.
  soltar(f[0]->clic_secundario(), 1);
  ASSERT_NE(f[0]->menu(), nullptr);
  auto* caja = f[0]->menu()->get_child();
  ASSERT_NE(caja, nullptr);
  auto* cue = dynamic_cast<Gtk::Button*>(caja->get_first_child());
  auto* agregar = dynamic_cast<Gtk::Button*>(cue->get_next_sibling());
  EXPECT_EQ(cue->get_label(), "🎧  Preescuchar (CUE)");
  EXPECT_EQ(agregar->get_label(), "➕  Agregar a la lista");
  clic(*agregar);
  EXPECT_EQ(f[0]->menu(), nullptr);
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 4; }));

  soltar(f[0]->clic_secundario(), 1);
  ASSERT_NE(f[0]->menu(), nullptr);
  clic(*dynamic_cast<Gtk::Button*>(f[0]->menu()->get_child()->get_first_child()));
  auto* ventana_cue = ov::ui::ventana_cue_actual();
  ASSERT_NE(ventana_cue, nullptr);
  EXPECT_EQ(ventana_cue->ventana().get_title().raw(), "🎧 CUE: " + f[0]->fila()->titulo());
}

// The mouse's own double click, through the X server, on the title of a row (and then of another): each
// appends its track once, as the status line says.
TEST_F(VentanaBuscadorTest, ARealDoubleClickOnARowAppendsItsTrack) {
  musica_indexada();
  abrir();
  buscar(" rock ");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_TRUE(esperar_duraciones());
  ASSERT_EQ(filas().size(), 3u);
  std::vector<std::string> rutas;
  for (auto* w : filas()) rutas.push_back(w->fila()->ruta());
  // The list reuses its row widgets as the selection changes: the row of a number is looked up afresh.
  const auto fila_numero = [&](std::size_t numero) { return filas().at(numero - 1); };

  ASSERT_TRUE(ovtest::clic_en(fila_numero(2)->etiqueta_titulo(), 2));
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 1; }, 60s))
      << "the double click appended nothing";
  ASSERT_TRUE(ovtest::clic_en(fila_numero(3)->etiqueta_carpeta(), 2));
  ASSERT_TRUE(run_until([&] { return ovtest::read_lines(playlist()).size() == 2; }, 60s));
  // A single click only selects.
  ASSERT_TRUE(ovtest::clic_en(fila_numero(1)->etiqueta_titulo(), 1));
  run_for(600ms);
  EXPECT_EQ(ovtest::read_lines(playlist()),
            (std::vector<std::string>{rutas[1] + "\t00:01.000", rutas[2] + "\t00:01.000"}));
}

TEST_F(VentanaBuscadorTest, RowsCarryTheirFileForDragging) {
  musica_indexada();
  abrir();
  buscar(" rock ");
  ASSERT_TRUE(esperar_resultados());
  const auto f = filas();
  ASSERT_FALSE(f.empty());
  GdkContentProvider* contenido = gtk_drag_source_get_content(f[0]->arrastre()->gobj());
  ASSERT_NE(contenido, nullptr);
  GValue valor = G_VALUE_INIT;
  g_value_init(&valor, GDK_TYPE_FILE_LIST);
  ASSERT_TRUE(gdk_content_provider_get_value(contenido, &valor, nullptr));
  auto* lista = static_cast<GdkFileList*>(g_value_get_boxed(&valor));
  GSList* archivos = gdk_file_list_get_files(lista);
  ASSERT_EQ(g_slist_length(archivos), 1u);
  gchar* ruta = g_file_get_path(G_FILE(archivos->data));
  EXPECT_EQ(std::string(ruta), f[0]->fila()->ruta());
  g_free(ruta);
  g_slist_free(archivos);
  g_value_unset(&valor);
}

TEST_F(VentanaBuscadorTest, IndexButtonIsGreyedWhileTheRebuildRuns) {
  struct Caso {
    const char* salida;
    const char* texto;
  };
  const Caso casos[] = {
      {"exit 0\n", "Índice actualizado correctamente."},
      {"exit 1\n", "Error al actualizar índice."},
  };
  auto& v = abrir();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const fs::path llamadas = home() / "llamadas";
    const fs::path suelta = home() / "suelta";
    fs::remove(llamadas);
    fs::remove(suelta);
    // The rebuild runs until the test lets it go (and goes, whatever becomes of the test).
    struct Soltar {
      fs::path archivo;
      ~Soltar() { std::ofstream{archivo}; }
    } soltar{suelta};
    ovtest::write_stand_in(home() / "bin", "updatedb", llamadas,
                           std::string("[ \"$1\" = --version ] && { echo 'updatedb (plocate) 1.1.18'; exit 0; }\n") +
                               "while [ ! -e '" + suelta.string() + "' ]; do sleep 0.05; done\n" + c.salida);
    ovtest::PathGuard path(home() / "bin", false);
    clic(v.boton_indice());
    EXPECT_EQ(estado(), "Actualizando índice locate…");
    EXPECT_FALSE(v.boton_indice().get_sensitive());
    // Running and held there: the window keeps waiting for its end, not for a time of its own.
    ASSERT_TRUE(run_until([&] { return ovtest::read_lines(llamadas).size() == 2; }, 60s))
        << "the rebuild never started";
    run_for(1500ms);
    EXPECT_EQ(estado(), "Actualizando índice locate…");
    EXPECT_FALSE(v.boton_indice().get_sensitive());
    write_file(suelta, "");
    ASSERT_TRUE(run_until([&] { return estado() == c.texto; }, 60s)) << estado();
    EXPECT_TRUE(v.boton_indice().get_sensitive());
  }
}

TEST_F(VentanaBuscadorTest, OpensAtTheSizeOfTheMonitorRule) {
  // The rig's display is 1366 × 768.
  // The window deletes itself once hidden.
  auto* v = ov::ui::build_ui(app_);
  ASSERT_TRUE(run_until([&] { return v->get_realized(); }));
  int w = 0;
  int h = 0;
  v->get_default_size(w, h);
  EXPECT_EQ(w, 950);
  EXPECT_EQ(h, 678);
  EXPECT_EQ(v->get_title(), "Ondivo TV — Buscador");
  ASSERT_NE(v->get_focus(), nullptr);
  EXPECT_TRUE(v->get_focus() == &v->entrada() || v->get_focus()->is_ancestor(v->entrada()));
  v->set_visible(false);
}

TEST_F(VentanaBuscadorTest, BadInputIsRefusedOrShownSafely) {
  const fs::path musica = home() / "Musica";
  fs::create_directories(musica);
  ASSERT_TRUE(ovtest::make_tone(musica / "linea\nzeta.wav", 440, 1.0));
  ASSERT_TRUE(ovtest::make_tone(musica / "borrada zeta.wav", 440, 1.0));
  // No locate: the walk of the music folders finds them.
  ovtest::PathGuard path(home() / "sin-programas", true);
  auto& v = abrir();

  buscar("   ");
  EXPECT_FALSE(v.buscando());
  EXPECT_EQ(estado(), "Listo. Ingresa un término y presiona Enter o 🔍");

  buscar(std::string(10000, 'q'));
  ASSERT_TRUE(esperar_resultados());
  EXPECT_EQ(estado().rfind("0 resultado(s)", 0), 0u);

  buscar("zeta");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_TRUE(run_until([&] { return filas().size() == 2; }));
  FilaWidget* linea = nullptr;
  FilaWidget* borrada = nullptr;
  for (auto* f : filas()) {
    if (f->fila()->ruta().find('\n') != std::string::npos) linea = f;
    if (f->fila()->ruta().find("borrada") != std::string::npos) borrada = f;
  }
  ASSERT_NE(linea, nullptr);
  ASSERT_NE(borrada, nullptr);

  CapturaError error(home() / "stderr");
  clic(linea->boton_numero());
  clic(linea->boton_primero());
  clic(linea->boton_ultimo());
  fs::remove(borrada->fila()->ruta());
  clic(borrada->boton_ultimo());
  const auto texto = [&] { return error.texto(); };
  ASSERT_TRUE(run_until([&] { return texto().find("borrada") != std::string::npos; })) << texto();
  EXPECT_NE(texto().find("[buscador] ruta inválida, no enviada: "), std::string::npos) << texto();
  EXPECT_NE(texto().find("[buscador] audio inválido, no insertado: "), std::string::npos) << texto();
  EXPECT_NE(texto().find("[buscador] audio inválido, no agregado: "), std::string::npos) << texto();
  // The operator sees the refusal of the last hand-over on the status line, with the file it names.
  ASSERT_TRUE(run_until([&] { return estado().find("borrada zeta.wav") != std::string::npos; })) << estado();
  EXPECT_NE(estado().find("No es un audio que el reproductor pueda emitir"), std::string::npos) << estado();
  EXPECT_FALSE(fs::exists(play_now()));
  EXPECT_FALSE(fs::exists(playlist()));

  // A queue that cannot be written (its folder is gone): the status line says which file and why.
  ASSERT_TRUE(ovtest::make_tone(musica / "otra zeta.wav", 440, 1.0));
  buscar("otra");
  ASSERT_TRUE(esperar_resultados()) << estado();
  ASSERT_TRUE(run_until([&] { return filas().size() == 1; }));
  fs::remove_all(data() / "tmp");
  clic(filas()[0]->boton_ultimo());
  ASSERT_TRUE(run_until([&] { return estado().find("playlist4") != std::string::npos; })) << estado();
  EXPECT_NE(estado().find("No se pudo escribir"), std::string::npos) << estado();
}

}  // namespace
