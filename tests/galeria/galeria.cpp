// ov_galeria: a station's data in the files' real formats (a week of schedule, a grid, 20 buttons over three tabs, a
// music folder, a queue with its lengths, a month of reports), in one language, and pictures of the dialogs of one
// program as they show on a 1366×768 screen over it. `scripts/gallery` takes each program's main window from the
// program itself, run on the station's files; the dialogs, which only a person's clicks open, come from here, once
// per program and language, each in a process of its own, so a picture carries only the styles that program loads.
//   ov_galeria --emisora es /tmp/casa        (writes the station's files under /tmp/casa and ends)
//   ov_galeria es /tmp/galeria/es ov-anuncios
//   ov_galeria --regiones es /tmp/casa /tmp/regiones.txt  (where the player's window shows its files' content)
// The schedule tools (ov-anuncios, ov-rejilla, ov-teclado) and the recorder show their own texts whatever the
// station's language, as the programs do. Each window is shown, left until it says it is ready, and drawn into a
// PNG named after the window. A window that cannot be shown is reported and the others still come out.

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captura/ventana_captura.hpp"
#include "common/player_files.hpp"
#include "estudio/automation/slot_files.hpp"
#include "estudio/core/queue_lines.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/config_dialog.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/folder_list_dialog.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "estudio/video/projection.hpp"
#include "estudio/video/video_hooks.hpp"
#include "informes/ventana_informes.hpp"
#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/models.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/dialogo_url.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"
#include "ovpautaje/ui/ventana_visor.hpp"
#include "ovpautaje/updatedb.hpp"
#include "rastreo/ui/ventana_buscador.hpp"
#include "rastreo/ui/ventana_cue.hpp"
#include "support/audio_fixtures.hpp"
#include "support/ventana_en_pantalla.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_home;
std::string g_programa;  // empty: every program

bool quiere(const char* programa) { return g_programa.empty() || g_programa == programa; }
fs::path g_salida;
int g_fallos = 0;

fs::path datos() { return g_home / ".ovtv" / "data"; }

void escribir(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

std::string dos(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

const char* kClientes[] = {"Supermercados La Económica",  "Farmacia San Roque",       "Ferretería El Tornillo",
                           "Banco Cooperativo del Valle", "Óptica Visión Clara",      "Panadería Doña Rosa",
                           "Concesionaria Autos del Sur", "Academia de Idiomas Babel"};
const char* kTemas[] = {"Mercedes Sosa - Gracias a la vida",
                        "Soda Stereo - De música ligera",
                        "Caetano Veloso - Sozinho",
                        "Los Fabulosos Cadillacs - Matador",
                        "Gilberto Gil - Aquele abraço",
                        "Natalia Lafourcade - Hasta la raíz",
                        "Café Tacvba - Eres",
                        "Jorge Drexler - Todo se transforma",
                        "Marisa Monte - Ainda bem",
                        "Julieta Venegas - Limón y sal",
                        "Vicentico - Los caminos de la vida",
                        "Rubén Blades - Pedro Navaja",
                        "Chico Buarque - Construção",
                        "Aterciopelados - Bolero falaz",
                        "Juanes - A Dios le pido",
                        "Carlos Vives - La gota fría"};

constexpr const char* kExt = ".ogg";
// The first, on the air when the player's picture is taken, plays on however slowly a busy machine gets there.
int duracion_tema(int i) { return i == 0 ? 150 : 30 + i; }

// What a station has after a working week.
void datos_de_emisora(const std::string& idioma) {
  const fs::path musica = g_home / "Música" / "Catálogo";
  const fs::path anuncios = g_home / "Ondivo" / "Comerciales";
  fs::create_directories(musica);
  fs::create_directories(anuncios);
  fs::create_directories(g_home / "Música" / "Intercultural");
  for (std::size_t i = 0; i < std::size(kTemas); ++i) {
    ovtest::make_tone(musica / (std::string(kTemas[i]) + kExt), 220 + 40 * static_cast<double>(i), duracion_tema(i),
                      ovtest::AudioFormat::OggVorbis);
  }
  for (const char* c : kClientes) {
    ovtest::make_tone(anuncios / (std::string(c) + " - 30s" + kExt), 880, 30.0, ovtest::AudioFormat::OggVorbis);
  }

  // The player's settings (station name on line 3, music folders on lines 10 and 11, language on line 17)
  // and the tools' language.
  std::string config = "\n\nRadio Comunitaria La Voz del Valle 98.5 FM\n3\n\n\n\n\n5\n\"" + musica.string() + "\"\n\"" +
                       (g_home / "Música" / "Intercultural").string() + "\"\n7777\n\n\n\n3\n" + idioma + "\n";
  escribir(datos() / "tmp" / "ovtv.config", config);
  escribir(datos() / "ondivo_config", std::string(16, '\n') + idioma + "\n");

  std::string cola;
  for (int i = 0; i < 36; ++i) {
    const std::string tema = kTemas[i % std::size(kTemas)];
    // The length as the player writes it ("00:31"): bare seconds read as no length.
    cola += (musica / (tema + kExt)).string() + "\t" +
            ov::player_files::format_queue_duration(duracion_tema(i % static_cast<int>(std::size(kTemas)))) + "\n";
  }
  escribir(datos() / "tmp" / "playlist4", cola);
  // No event waits: one would air before the queue's first track, and the player's picture is taken on that track.

  // The sweepers the grid names.
  fs::create_directories(g_home / "Ondivo" / "pisadores");
  for (const char* s : {"Pisador - La Voz del Valle", "Pisador - Tu radio"}) {
    ovtest::make_tone(g_home / "Ondivo" / "pisadores" / (std::string(s) + kExt), 660, 3.0,
                      ovtest::AudioFormat::OggVorbis);
  }

  // A week of commercials: every hour from 6 to 23 at :00, :15, :30 and :45, three or four spots each.
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; m += 15) {
      std::string franja;
      for (int k = 0; k < 3 + (h + m) % 2; ++k) {
        const char* c = kClientes[(h * 7 + m + k * 3) % std::size(kClientes)];
        franja += (anuncios / (std::string(c) + " - 30s" + kExt)).string() + "|1234567|20261201|20261231\n";
      }
      escribir(ov::slot_file_path(g_home, ov::SlotKind::Comerciales, static_cast<std::uint32_t>(h),
                                  static_cast<std::uint32_t>(m)),
               franja);
    }
  }
  // The grid: a music list and a sweeper folder for every day and hour.
  for (int d = 1; d <= 7; ++d) {
    for (int h = 0; h < 24; ++h) {
      const fs::path carpeta = datos() / "parrilla" / std::to_string(d);
      escribir(carpeta / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus"),
               musica.string() + "/*\n" + (musica / (std::string(kTemas[h % 16]) + kExt)).string() + "\nHora\n");
      escribir(carpeta / (std::to_string(h) + "-" + std::to_string(h + 1) + ".pisador"),
               (g_home / "Ondivo" / "pisadores").string() + "\n");
    }
  }
  // Twenty jingles over three tabs.
  namespace sb = ov::storage_botonera;
  std::vector<sb::TabBotonera> tabs;
  const char* nombres[] = {"Cortinas", "Efectos", "Identificaciones"};
  int n = 0;
  for (std::size_t t = 0; t < 3; ++t) {
    sb::TabBotonera tab = sb::tab_por_defecto(t);
    tab.nombre = nombres[t];
    for (std::size_t b = 0; b < (t == 2 ? 6u : 7u); ++b, ++n) {
      const std::string tema = kTemas[n % 16];
      tab.botones.at(b * 3) = sb::Boton{(musica / (tema + kExt)).string(), tema.substr(0, tema.find(" - "))};
    }
    tabs.push_back(tab);
  }
  (void)sb::guardar(tabs);
  // A month of report logs.
  const auto hoy = Glib::DateTime::create_now_local();
  for (int d = 0; d < 31; ++d) {
    const auto dia = hoy.add_days(-d);
    const std::string fecha = dia.format("%Y-%m-%d");
    std::string com;
    std::string par;
    for (int h = 6; h < 24; ++h) {
      for (int k = 0; k < 4; ++k) {
        const std::string hora = dos(h) + ":" + dos(k * 15) + ":00";
        com += fecha + "," + hora + "," +
               (anuncios / (std::string(kClientes[(h + k + d) % 8]) + " - 30s" + kExt)).string() +
               ",30,seg,comercial\n";
        par += fecha + "," + hora + "," + (musica / (std::string(kTemas[(h * 3 + k + d) % 16]) + kExt)).string() +
               ",2" + std::to_string(10 + k) + ",seg,parrilla\n";
      }
    }
    escribir(datos() / "reporte" / ("OV6-comercial-" + fecha + ".txt"), com);
    escribir(datos() / "reporte" / ("OV6-parrilla-" + fecha + ".txt"), par);
  }
  (void)ov::actualizar_indice(datos() / "locatedb", g_home);
  // A playlist for the playlist editor, which `scripts/gallery` opens with it.
  std::string lista;
  for (int i = 0; i < 14; ++i) {
    lista += (musica / (std::string(kTemas[i]) + kExt)).string() + "\t" + std::to_string(duracion_tema(i)) + "\n";
  }
  escribir(g_home / "Listas" / "Tarde de domingo.ondivo", lista);
}

void guardar(Gtk::Window& v, const std::string& nombre) {
  if (!ovtest::esperar_dibujada(v)) {
    std::fprintf(stderr, "galeria: %s did not show\n", nombre.c_str());
    ++g_fallos;
    return;
  }
  ovtest::run_for(0.4);
  auto t = ovtest::pintar(v);
  const fs::path p = g_salida / (nombre + ".png");
  if (!t || !t->save_to_png(p.string())) {
    std::fprintf(stderr, "galeria: %s could not be drawn\n", nombre.c_str());
    ++g_fallos;
    return;
  }
  const auto fit = ovtest::cabe_en_pantalla(v);
  std::printf("galeria: %s %dx%d%s%s\n", p.c_str(), v.get_width(), v.get_height(), fit ? "" : " — ",
              fit ? "" : fit.message());
}

void cerrar(Gtk::Window* v) {
  if (v != nullptr) v->set_visible(false);
  ovtest::run_for(0.05);
}

void fotos_del_reproductor(const Glib::RefPtr<Gtk::Application>& app) {
  ov::BuildOptions o;
  o.home = g_home;
  o.program_dir = g_home / "opt";
  o.start_timers = false;
  auto* w = new ov::MainWindow(app, std::make_shared<ov::ClientOrigin>(), o);
  w->present();
  ovtest::esperar_dibujada(*w);
  ov::MainTickWidgets& t = w->tick_widgets();
  ov::on_main_tick(t);
  ov::rebuild_tandas_box(*t.breaks_box, g_home, w->state());

  // Long enough that the pre-listen window is still open when its picture is taken.
  const fs::path tono = g_home / "Música" / "Preescucha" / (std::string(kTemas[0]) + ".wav");
  fs::create_directories(tono.parent_path());
  ovtest::make_tone(tono, 440, 60.0);
  std::vector<std::pair<Gtk::Window*, std::string>> dialogos;
  dialogos.emplace_back(ov::show_config_dialog(*w, {}), "ov-estudio-configuracion");
  auto carpetas = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 12; ++i)
    carpetas->push_back((g_home / "Música" / "Archivo" /
                         ("Década " + std::to_string(1950 + 10 * (i % 8)) + " - caja " + std::to_string(i)))
                            .string());
  Gtk::Label cuenta;
  dialogos.emplace_back(ov::show_excluded_dirs_dialog(*w, carpetas, cuenta, "Carpetas excluidas"),
                        "ov-estudio-carpetas");
  dialogos.emplace_back(ov::abrir_ventana_procesador(*w, w->state()), "ov-estudio-procesador");
  dialogos.emplace_back(ov::on_queue_cue_clicked(tono.string(), kTemas[0], nullptr, nullptr, w->state()),
                        "ov-estudio-cue");
  dialogos.emplace_back(ov::show_insert_stream_dialog(w, g_home, w->state(), 2), "ov-estudio-stream");
  std::string cuerpo =
      i18n::fill(i18n::tr("dlg.backup_body"),
                 {{"{n}", "214"}, {"{path}", (g_home / "Respaldos" / "ondivo-2026-12-15.zip").string()}});
  dialogos.emplace_back(ov::show_info_dialog(*w, i18n::tr("dlg.backup_title"), cuerpo), "ov-estudio-informacion");
  for (auto& [d, nombre] : dialogos) {
    if (d == nullptr) continue;
    guardar(*d, nombre);
    cerrar(d);
  }

  // The projection window goes full screen on a second output; the rig's display has one.
  GListModel* monitores = gdk_display_get_monitors(gdk_display_get_default());
  if (g_list_model_get_n_items(monitores) < 2) {
    std::printf("galeria: ov-estudio-proyeccion skipped: the display has one output\n");
  }
  cerrar(w);
  delete w;
}

// Where the player's window shows what its files hold, in the window's pixels, one line each: "NAME X Y W H". The
// decks' title rows, the queue and the break panel (their frames, and the lists inside them). `scripts/gallery`
// compares these regions of two pictures on their own, and takes a picture only once they are filled and still.
bool regiones_del_reproductor(const Glib::RefPtr<Gtk::Application>& app, const fs::path& archivo) {
  ov::BuildOptions o;
  o.home = g_home;
  o.program_dir = g_home / "opt";
  o.start_timers = false;
  auto w = std::make_unique<ov::MainWindow>(app, std::make_shared<ov::ClientOrigin>(), o);
  w->present();
  if (!ovtest::esperar_dibujada(*w)) {
    std::fprintf(stderr, "galeria: the player's window did not show\n");
    return false;
  }
  ov::MainTickWidgets& t = w->tick_widgets();
  ov::on_main_tick(t);
  ov::rebuild_tandas_box(*t.breaks_box, g_home, w->state());
  ovtest::run_for(0.4);
  // Widget bounds are in the window's own coordinates; the picture is of its surface.
  double dx = 0;
  double dy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(w->gobj()), &dx, &dy);
  std::string texto = "window 0 0 " + std::to_string(w->get_width()) + " " + std::to_string(w->get_height()) + "\n";
  bool todas = true;
  // A region spans `ancho`'s width (a label's row, not its text) at `alto`'s height.
  auto region = [&](const char* nombre, GtkWidget* alto, GtkWidget* ancho) {
    graphene_rect_t a;
    graphene_rect_t b;
    if (alto == nullptr || ancho == nullptr || !gtk_widget_compute_bounds(alto, GTK_WIDGET(w->gobj()), &a) ||
        !gtk_widget_compute_bounds(ancho, GTK_WIDGET(w->gobj()), &b)) {
      std::fprintf(stderr, "galeria: the player's window has no %s\n", nombre);
      todas = false;
      return;
    }
    const auto px = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
    texto += std::string(nombre) + " " + px(b.origin.x + dx) + " " + px(a.origin.y + dy) + " " + px(b.size.width) +
             " " + px(a.size.height) + "\n";
  };
  for (int d = 0; d < 2; ++d) {
    GtkWidget* titulo = t.deck_title[d] != nullptr ? GTK_WIDGET(t.deck_title[d]->gobj()) : nullptr;
    region(d == 0 ? "deck-a-title" : "deck-b-title", titulo,
           titulo != nullptr ? gtk_widget_get_parent(titulo) : nullptr);
  }
  auto ancestro = [](Gtk::Widget* hijo, GType tipo) -> GtkWidget* {
    return hijo != nullptr ? gtk_widget_get_ancestor(hijo->gobj(), tipo) : nullptr;
  };
  GtkWidget* cola = ancestro(t.queue_list, GTK_TYPE_FRAME);
  GtkWidget* tandas = ancestro(t.breaks_box, GTK_TYPE_FRAME);
  GtkWidget* filas = t.queue_list != nullptr ? GTK_WIDGET(t.queue_list->scroll().gobj()) : nullptr;
  GtkWidget* tarjetas = ancestro(t.breaks_box, GTK_TYPE_SCROLLED_WINDOW);
  region("queue", cola, cola);
  region("breaks", tandas, tandas);
  region("queue-rows", filas, filas);
  region("break-cards", tarjetas, tarjetas);
  cerrar(w.get());
  if (!todas) return false;
  escribir(archivo, texto);
  return true;
}

template <class V>
V* mostrar(const Glib::RefPtr<Gtk::Application>& app, V* v) {
  app->add_window(*v);
  v->present();
  ovtest::esperar_dibujada(*v);
  return v;
}

void fotos_de_las_herramientas(const Glib::RefPtr<Gtk::Application>& app) {
  if (quiere("ov-anuncios")) {
    auto v = std::make_unique<ov::ui::VentanaPrincipal>(app);
    mostrar(app, v.get());
    v->combo_hora().set_active(9);
    v->combo_minuto().set_active(6);
    // Ready once the slot is read: before, the list shows its "Reading …" notice.
    ovtest::run_until([&] { return !v->cargando(); }, 60);
    auto url = ov::ui::mostrar_dialogo_url(
        *v, ov::ui::OpcionesDialogoUrl{std::make_shared<ov::Estado>(), [] {}, [](std::string_view) {}, [] {}});
    if (url) {
      guardar(*url, "ov-anuncios-url");
      cerrar(url.get());
    }
    cerrar(v.get());
  }
  if (quiere("ov-rastreo")) {
    auto* v = mostrar(app, new ov::ui::VentanaBuscador());
    v->entrada().set_text("a");
    v->buscar();
    // Ready when the search has ended and every row shows its length.
    ovtest::run_until(
        [&] {
          if (v->buscando()) return false;
          for (guint i = 0; i < v->filas()->get_n_items(); ++i) {
            if (!v->filas()->get_item(i)->duracion()) return false;
          }
          return true;
        },
        60);
    if (v->filas()->get_n_items() > 0) {
      v->preescuchar(v->filas()->get_item(0));
      // The pre-listen window opens once its sound is ready, which a busy machine can take seconds over.
      ovtest::run_until([] { return ov::ui::ventana_cue_actual() != nullptr; }, 30);
      if (auto* cue = ov::ui::ventana_cue_actual(); cue == nullptr) {
        std::fprintf(stderr, "galeria: ov-rastreo-cue did not open\n");
        ++g_fallos;
      } else {
        guardar(cue->ventana(), "ov-rastreo-cue");
        cue->cerrar();
      }
    }
    cerrar(v);
    delete v;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--emisora") {
    g_home = fs::absolute(argv[3]);
    fs::create_directories(g_home);
    ::setenv("HOME", g_home.c_str(), 1);
    gst_init(nullptr, nullptr);
    datos_de_emisora(argv[2]);
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--regiones") {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_home = fs::absolute(argv[3]);
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    gst_init(nullptr, nullptr);
    i18n::init(argv[2]);
    auto app = Gtk::Application::create("com.ovtv.galeria", Gio::Application::Flags::NON_UNIQUE);
    app->register_application();
    return regiones_del_reproductor(app, fs::absolute(argv[4])) ? 0 : 1;
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: ov_galeria --emisora es|en|pt HOME | ov_galeria es|en|pt OUT_DIR PROGRAM HOME | "
                 "ov_galeria --regiones es|en|pt HOME OUT_FILE\n");
    return 2;
  }
  g_programa = argv[3];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string idioma = argv[1];
  g_salida = fs::absolute(argv[2]);
  fs::create_directories(g_salida);
  // A copy of the station's files that `--emisora` wrote: the dialogs show over the same data as the programs.
  g_home = fs::absolute(argv[4]);
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);
  gst_init(nullptr, nullptr);
  // The schedule tools and the recorder choose no language: they show i18n's default, English.
  const bool propio = g_programa == "ov-anuncios" || g_programa == "ov-rejilla" || g_programa == "ov-teclado" ||
                      g_programa == "ov-captura";
  if (!propio) i18n::init(idioma);

  auto app = Gtk::Application::create("com.ovtv.galeria", Gio::Application::Flags::NON_UNIQUE);
  app->register_application();
  if (quiere("ov-estudio")) fotos_del_reproductor(app);
  fotos_de_las_herramientas(app);
  return g_fallos == 0 ? 0 : 1;
}
