// Every program's windows as a screen-reader user meets them, one row per program: each control shown in the main
// window and its dialogs has a name the reader can say, in the language the program shows, and the window's main
// action is reached with Tab and run with Enter or Space.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/config_dialog.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/folder_list_dialog.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "informes/ventana_informes.hpp"
#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/models.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/dialogo_url.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"
#include "rastreo/ui/ventana_buscador.hpp"
#include "support/audio_fixtures.hpp"
#include "support/nombres_accesibles.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// What a row shows: the windows to walk, the main window, its main action and how to tell it ran.
struct Vista {
  // Borrowed pointers: a window stays alive through duenos or by its own means, as the dialogs of
  // the estudio row do. An entry can go stale once its dialog is hidden and the main loop has run.
  std::vector<Gtk::Window*> ventanas;
  Gtk::Window* principal = nullptr;
  Gtk::Widget* accion = nullptr;
  std::function<bool()> hecha;
  // Type-erased owners. A shared_ptr<void> still runs the deleter of the type it was made from, so
  // windows, counters and labels can share one vector. It is declared last: assigning a fresh
  // Vista clears the borrowed pointers and the check first, then releases what they point to.
  std::vector<std::shared_ptr<void>> duenos;
};

struct Programa {
  // Becomes the suffix of the test's name, so it has to be unique in the table and hold just
  // letters, digits and underscores, as GoogleTest requires.
  const char* nombre;
  const char* idioma;
  std::function<void(Vista&, const fs::path& home, const Glib::RefPtr<Gtk::Application>&)> mostrar;
};

// A counter of the button's clicks that the row's check reads.
std::function<bool()> contar_clics(Gtk::Button& b, Vista& v) {
  // The count lives on the heap because the click handler and the returned check both outlast this
  // call, and each holds its own reference.
  auto n = std::make_shared<int>(0);
  // The false connects ahead of handlers added with gtkmm's default, which run afterwards, so the
  // click is counted before theirs do their work.
  b.signal_clicked().connect([n] { ++*n; }, false);
  v.duenos.push_back(n);
  return [n] { return *n > 0; };
}

template <class V>
V* presentar(Vista& v, std::shared_ptr<V> w, const Glib::RefPtr<Gtk::Application>& app) {
  // Some windows here are constructed without the application, and this call is what joins them to
  // it.
  app->add_window(*w);
  w->present();
  // The result is dropped here because the test waits again on each listed window and reports a
  // failure with its title.
  ovtest::esperar_dibujada(*w);
  v.duenos.push_back(w);
  v.ventanas.push_back(w.get());
  // The raw pointer stays valid while the Vista keeps its owner, which is until TearDown replaces
  // it.
  return w.get();
}

void escribir(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

void estudio(Vista& v, const fs::path& home, const Glib::RefPtr<Gtk::Application>& app) {
  // Six rows with increasing lengths: i = 0 gives "Tema 0.mp3" with 00:03:20 and i = 5 gives "Tema
  // 5.mp3" with 00:03:25. The file is written before the window is built, so the queue is already
  // there when the window comes up.
  std::string cola;
  for (int i = 0; i < 6; ++i)
    cola += "/home/radio/Música/Tema " + std::to_string(i) + ".mp3\t00:03:2" + std::to_string(i) + "\n";
  escribir(home / ".ovtv" / "data" / "tmp" / "playlist4", cola);
  ov::BuildOptions o;
  o.home = home;
  o.program_dir = home / "opt";
  o.start_timers = false;
  auto w = std::shared_ptr<ov::MainWindow>(new ov::MainWindow(app, std::make_shared<ov::ClientOrigin>(), o));
  presentar(v, w, app);
  // With start_timers off nothing ticks by itself, so one tick is run by hand and the window is
  // drawn again before its controls are examined.
  ov::on_main_tick(w->tick_widgets());
  ovtest::esperar_dibujada(*w);
  v.principal = w.get();
  v.accion = w->tick_widgets().start;
  v.hecha = contar_clics(*w->tick_widgets().start, v);

  v.ventanas.push_back(ov::show_config_dialog(*w, {}));
  auto carpetas = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"/home/radio/Música/Viejo"});
  // The dialog receives this label by reference, so it has to outlive this function; duenos holds
  // it until TearDown.
  auto cuenta = std::make_shared<Gtk::Label>();
  v.duenos.push_back(carpetas);
  v.duenos.push_back(cuenta);
  v.ventanas.push_back(ov::show_excluded_dirs_dialog(*w, carpetas, *cuenta, "Carpetas excluidas"));
  v.ventanas.push_back(ov::abrir_ventana_procesador(*w, w->state()));
  v.ventanas.push_back(ov::show_info_dialog(*w, "Respaldo", i18n::tr("dlg.backup_body")));
  v.ventanas.push_back(ov::show_insert_stream_dialog(w.get(), home, w->state(), 1));
  const fs::path tono = home / "tono.wav";
  ovtest::make_tone(tono, 440, 30.0);
  v.ventanas.push_back(ov::on_queue_cue_clicked(tono.string(), "Tono de prueba", nullptr, nullptr, w->state()));
}

void anuncios(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::ui::VentanaPrincipal>(app), app);
  v.principal = w;
  v.accion = &w->boton_todos();
  v.hecha = contar_clics(w->boton_todos(), v);
  auto url = ov::ui::mostrar_dialogo_url(
      *w, ov::ui::OpcionesDialogoUrl{std::make_shared<ov::Estado>(), [] {}, [](std::string_view) {}, [] {}});
  // The raw pointer is taken before the move on the next line, which leaves url empty.
  v.ventanas.push_back(url.get());
  v.duenos.push_back(std::shared_ptr<ov::ui::DialogoUrl>(std::move(url)));
}

void mirador(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::ui::VentanaVisor>(app, ov::ui::opciones_visor_por_defecto()), app);
  v.principal = w;
  v.accion = &w->boton_actualizar();
  // Counting the click is enough: the row proves that the keyboard reaches the button, not that
  // the work behind it succeeds.
  v.hecha = contar_clics(w->boton_actualizar(), v);
}

void rejilla(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::ui::VentanaRejilla>(app), app);
  v.principal = w;
  v.accion = &w->boton_leer();
  v.hecha = contar_clics(w->boton_leer(), v);
}

void teclado(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  namespace sb = ov::storage_botonera;
  // The panel is saved before the window is constructed, so its first button is loaded from
  // storage with a name, while the second gets its sound later through asignar_audio. That covers
  // both ways a button can be named.
  std::vector<sb::TabBotonera> tabs;
  sb::TabBotonera tab = sb::tab_por_defecto(0);
  tab.botones.at(0) = sb::Boton{"/home/radio/Jingles/Cortina.mp3", "Cortina de la mañana"};
  tabs.push_back(tab);
  (void)sb::guardar(tabs);
  auto* w = presentar(v, std::make_shared<ov::ui::VentanaBotonera>(app), app);
  v.principal = w;
  // A button given its sound during the session is named after it, as the buttons loaded with the panel are.
  ASSERT_TRUE(w->asignar_audio({0, 0, 1}, "/home/radio/Jingles/Saludo de la tarde.mp3"));
  // The visible name is the file name without folder or extension: "/home/radio/Jingles/Saludo de
  // la tarde.mp3" reads "Saludo de la tarde".
  ASSERT_EQ(ov::ui::texto_visible(w->boton(0, 1)), "Saludo de la tarde");
  // The first jingle button: the one a person plays.
  Gtk::Button* primero = nullptr;
  // Depth-first walk over the widget tree; it is a std::function so that the lambda can call
  // itself. The null check on primero keeps the first match although the walk goes on, and
  // get_mapped skips buttons that are not on show, which Tab could not reach.
  std::function<void(Gtk::Widget*)> buscar = [&](Gtk::Widget* x) {
    if (auto* b = dynamic_cast<Gtk::Button*>(x); b != nullptr && primero == nullptr && x->get_mapped() &&
                                                 ov::ui::texto_visible(*b).find("Cortina") != Glib::ustring::npos) {
      primero = b;
    }
    for (auto* h = x->get_first_child(); h != nullptr; h = h->get_next_sibling()) buscar(h);
  };
  buscar(w);
  ASSERT_NE(primero, nullptr);
  v.accion = primero;
  v.hecha = contar_clics(*primero, v);
}

void rastreo(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::ui::VentanaBuscador>(), app);
  v.principal = w;
  v.accion = &w->entrada();
  auto n = std::make_shared<int>(0);
  // The main action here is a text entry, which has no click to count. GTK emits activate when
  // Enter is pressed in it, so that is counted instead.
  w->entrada().signal_activate().connect([n] { ++*n; }, false);
  v.duenos.push_back(n);
  v.hecha = [n] { return *n > 0; };
}

void listas(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::listas::VentanaListas>(), app);
  v.principal = w;
  v.accion = w->controles().cargar;
  v.hecha = contar_clics(*w->controles().cargar, v);
}

void captura(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::captura::VentanaCaptura>(app), app);
  v.principal = w;
  v.accion = &w->boton_actualizar();
  v.hecha = contar_clics(w->boton_actualizar(), v);
}

void informes(Vista& v, const fs::path&, const Glib::RefPtr<Gtk::Application>& app) {
  auto* w = presentar(v, std::make_shared<ov::VentanaInformes>(), app);
  v.principal = w;
  v.accion = w->controles().cargar;
  v.hecha = contar_clics(*w->controles().cargar, v);
}

// The player and the three media tools follow the station's language; the schedule tools and the recorder
// speak the languages their texts were written in, whatever the station chose.
const Programa kProgramas[] = {
    {"ov_estudio_es", "es", estudio},   {"ov_estudio_en", "en", estudio},   {"ov_estudio_pt", "pt", estudio},
    {"ov_anuncios", "en", anuncios},    {"ov_mirador_es", "es", mirador},   {"ov_rejilla", "en", rejilla},
    {"ov_teclado", "en", teclado},      {"ov_rastreo_es", "es", rastreo},   {"ov_rastreo_pt", "pt", rastreo},
    {"ov_listas_es", "es", listas},     {"ov_listas_en", "en", listas},     {"ov_captura", "en", captura},
    {"ov_informes_pt", "pt", informes}, {"ov_informes_es", "es", informes},
};

class Accesibilidad : public ovtest::TempHomeTest, public ::testing::WithParamInterface<Programa> {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = ovtest::aplicacion_de_prueba();
    // Rows can share one process, so the language left by an earlier row is cleared before this
    // row's is set. Both steps come before mostrar builds a window, since texts are looked up
    // while building.
    i18n::detail::reset_for_tests();
    i18n::init(std::string_view(GetParam().idioma));
  }
  void TearDown() override {
    // Asks GTK for the live windows instead of reading vista_.ventanas, whose dialogs may already
    // be gone after the test hid them. Hiding and then running the loop lets dialogs that delete
    // themselves go before their parent window is released.
    for (auto* w : Gtk::Window::list_toplevels()) w->set_visible(false);
    ovtest::run_for(0.2);
    // Releases the windows while the application, the language and the temporary home still exist;
    // the short run after it handles what their destruction left queued.
    vista_ = Vista{};
    ovtest::run_for(0.05);
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }
  Glib::RefPtr<Gtk::Application> app_;
  // A member and not a local of the test, so the windows survive an assertion that leaves the body
  // early and are still taken down in TearDown's order.
  Vista vista_;
};

TEST_P(Accesibilidad, CadaControlTieneNombreYLaAccionPrincipalSeAlcanzaConTab) {
  GetParam().mostrar(vista_, home(), app_);
  ASSERT_NE(vista_.principal, nullptr);
  for (Gtk::Window* w : vista_.ventanas) {
    ASSERT_NE(w, nullptr);
    // The dialogs were opened without waiting, so they are drawn here before their controls are
    // checked for names.
    EXPECT_TRUE(ovtest::esperar_dibujada(*w)) << w->get_title();
    EXPECT_TRUE(ovtest::controles_con_nombre(*w)) << w->get_title();
  }
  // Dialogs hide the main window's focus: only the main window is left for the keyboard.
  for (Gtk::Window* w : vista_.ventanas) {
    // After this and the run below, the dialog pointers must not be used again; the keyboard check
    // needs just the main window.
    if (w != vista_.principal) w->set_visible(false);
  }
  ovtest::run_for(0.1);
  EXPECT_TRUE(ovtest::alcanzable_con_tab(*vista_.principal, *vista_.accion, vista_.hecha));
}

// Names each case after its row instead of its index, so a failure reads for example
// ".../ov_teclado".
INSTANTIATE_TEST_SUITE_P(Programas, Accesibilidad, ::testing::ValuesIn(kProgramas),
                         [](const ::testing::TestParamInfo<Programa>& i) { return std::string(i.param.nombre); });

}  // namespace
