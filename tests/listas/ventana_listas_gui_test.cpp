// The playlist editor's window in-process on the rig's display: loading, moving and deleting, measuring again,
// the save chooser, drops on the list and around it, and the pre-listen players (stand-ins on PATH).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "rastreo/stand_in.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::listas::VentanaListas;

// Emission is synchronous: the button's handlers have run by the time this returns, though work
// they started in the background may still be going on.
void clic(Gtk::Button* b) { g_signal_emit_by_name(b->gobj(), "clicked"); }

// The texts of a row's four labels.
std::vector<std::string> textos_fila(Gtk::ListBox& lista, int i) {
  // The result is empty when the row does not exist, so a caller that indexes it must know the row
  // is there. Children of the row that are not labels are passed over.
  std::vector<std::string> out;
  auto* fila = lista.get_row_at_index(i);
  if (fila == nullptr) return out;
  for (auto* h = fila->get_child()->get_first_child(); h != nullptr; h = h->get_next_sibling()) {
    if (auto* l = dynamic_cast<Gtk::Label*>(h)) out.push_back(l->get_text());
  }
  return out;
}

// Counts the rows the widget really holds, by asking for indexes until one gives null; tests set
// this against entries() to see that view and data agree.
int filas(Gtk::ListBox& lista) {
  int n = 0;
  while (lista.get_row_at_index(n) != nullptr) ++n;
  return n;
}

// The drop target of `widget` that takes values of `tipo`.
GtkDropTarget* objetivo(Gtk::Widget& widget, GType tipo) {
  // The caller owns this list model, so it is released before returning.
  GListModel* controles = gtk_widget_observe_controllers(widget.gobj());
  GtkDropTarget* encontrado = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controles) && encontrado == nullptr; ++i) {
    auto* c = static_cast<GObject*>(g_list_model_get_item(controles, i));
    if (GTK_IS_DROP_TARGET(c) &&
        gdk_content_formats_contain_gtype(gtk_drop_target_get_formats(GTK_DROP_TARGET(c)), tipo)) {
      encontrado = GTK_DROP_TARGET(c);
    }
    // This gives back only the reference from g_list_model_get_item. The widget still holds its
    // controller, so the pointer returned is borrowed and lasts only as long as the widget keeps
    // it.
    g_object_unref(c);
  }
  g_object_unref(controles);
  return encontrado;
}

bool soltar(Gtk::Widget& widget, GType tipo, const GValue* valor) {
  GtkDropTarget* t = objetivo(widget, tipo);
  EXPECT_NE(t, nullptr);
  // An ASSERT cannot be used in a function that returns a value, so a missing target is recorded
  // as a failure and then left by hand.
  if (t == nullptr) return false;
  gboolean tomado = FALSE;
  // The signal is emitted directly, with no drag behind it. The handler's answer lands in tomado:
  // whether it accepted the drop, not whether its entries are already in the list.
  g_signal_emit_by_name(t, "drop", valor, 1.0, 1.0, &tomado);
  return tomado != FALSE;
}

bool soltar_texto(Gtk::Widget& widget, const std::string& texto) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_STRING);
  g_value_set_string(&v, texto.c_str());
  const bool r = soltar(widget, G_TYPE_STRING, &v);
  g_value_unset(&v);
  return r;
}

bool soltar_archivos(Gtk::Widget& widget, const std::vector<fs::path>& rutas) {
  GSList* archivos = nullptr;
  for (const auto& r : rutas) archivos = g_slist_append(archivos, g_file_new_for_path(r.c_str()));
  GValue v = G_VALUE_INIT;
  g_value_init(&v, GDK_TYPE_FILE_LIST);
  // The GValue takes over the new file list, which holds its own references; the GSList and the
  // references made above are therefore still ours to free.
  g_value_take_boxed(&v, gdk_file_list_new_from_list(archivos));
  g_slist_free_full(archivos, g_object_unref);
  const bool r = soltar(widget, GDK_TYPE_FILE_LIST, &v);
  g_value_unset(&v);
  return r;
}

bool soltar_archivo(Gtk::Widget& widget, const fs::path& ruta) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_FILE);
  // The value takes over the only reference, so unsetting it frees the GFile. The path need not
  // exist, which lets tests drop missing files.
  g_value_take_object(&v, g_file_new_for_path(ruta.c_str()));
  const bool r = soltar(widget, G_TYPE_FILE, &v);
  g_value_unset(&v);
  return r;
}

// Reads the window's data, not its rows, so order checks made with it say nothing about what is
// displayed.
std::vector<std::string> rutas(const VentanaListas& v) {
  std::vector<std::string> out;
  for (const auto& e : v.entries()) out.push_back(e.path);
  return out;
}

// Children of ours that ended and were never reaped.
int zombis() {
  int n = 0;
  const std::string padre = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string texto;
    // Entries of /proc that are not processes have no such file, and a process may end between the
    // listing and the read; both are skipped.
    if (!std::getline(stat, texto)) continue;
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last ) is the reliable mark. After "12 (a b) Z 7", skipping two characters leaves "Z 7":
    // the state, then the parent's id.
    const size_t cierre = texto.rfind(')');
    if (cierre == std::string::npos) continue;
    std::istringstream resto(texto.substr(cierre + 2));
    std::string estado, ppid;
    resto >> estado >> ppid;
    if (estado == "Z" && ppid == padre) ++n;
  }
  return n;
}

// The folder is null until the chooser has taken one. Tests wait here before answering, because
// the list is saved in the folder the chooser holds at that moment.
bool en_carpeta(Gtk::FileChooserDialog& d, const fs::path& carpeta) {
  return ovtest::run_until([&] {
    auto f = d.get_current_folder();
    return f && f->get_path() == carpeta.string();
  });
}

// Signal 0 only asks whether the process exists. A zombie still exists, so for a child of ours
// this turns false only once it has ended and been reaped.
bool vivo(pid_t pid) { return ::kill(pid, 0) == 0; }

class VentanaListasTest : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ovtest::aplicacion_de_prueba();
    // The language is fixed before a window is built, since the tests compare Spanish titles.
    i18n::init("es");
  }
  void TearDown() override {
    // The window goes first, so nothing can start another player while the recorded ones are
    // killed. The pids file is needed because players started by a double click are not kept by
    // the window. The short run afterwards leaves time for ended children to be collected.
    ventana_.reset();
    for (const auto& linea : ovtest::read_lines(home() / "pids")) ::kill(std::stoi(linea), SIGKILL);
    ovtest::run_for(50ms);
    TempHomeTest::TearDown();
  }
  VentanaListas& abrir(std::optional<fs::path> argumento = std::nullopt) {
    // Opening a second window destroys the first, and the reference returned is good only until
    // then or until TearDown. Waiting for idle means the file given as argument has been loaded
    // when the test goes on.
    ventana_ = std::make_unique<VentanaListas>(argumento);
    EXPECT_TRUE(ovtest::run_until([&] { return !ventana_->ocupada(); }));
    return *ventana_;
  }
  // The chooser checks the chosen name on its own before it answers; then the save runs.
  bool cerrado(VentanaListas& v) {
    return ovtest::run_until([&] { return v.dialogo() == nullptr; }) && esperar(v);
  }
  // Returns at once when the window is idle, so it must come after the action whose work is
  // awaited.
  bool esperar(VentanaListas& v) {
    return ovtest::run_until([&] { return !v.ocupada(); });
  }
  fs::path tono(const std::string& nombre, double segundos) {
    const fs::path p = home() / "m" / nombre;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, 440, segundos));
    return p;
  }
  // A stand-in player that records its arguments and its process id, then sleeps until killed.
  void reproductor(const std::string& nombre) {
    // exec replaces the shell without changing its process id, so the number written by echo $$ is
    // that of the sleeping process, and killing it ends the player.
    ovtest::write_stand_in(home() / "bin", nombre, home() / "llamadas",
                           "echo $$ >> '" + (home() / "pids").string() + "'\nexec /bin/sleep 30\n");
  }
  std::unique_ptr<VentanaListas> ventana_;
};

TEST_F(VentanaListasTest, ShowsTheFileOfItsArgumentAndItsSaveChooserOpensBesideIt) {
  const fs::path lista = write_file(home() / "listas" / "list.ondivo", "/m/a.mp3\t03:25.000\n/m/b.mp3\t205\n");
  auto& v = abrir(lista);
  auto& c = v.controles();
  ASSERT_EQ(filas(*c.lista), 2);
  // The columns are position, name, duration and folder. The duration is shown as the file has it,
  // which is why the second row reads 205 and not 03:25.000.
  EXPECT_EQ(textos_fila(*c.lista, 0), (std::vector<std::string>{"1", "a", "03:25.000", "/m"}));
  EXPECT_EQ(textos_fila(*c.lista, 1), (std::vector<std::string>{"2", "b", "205", "/m"}));
  // 205 + 205 = 410 seconds, or 6 minutes and 50 seconds.
  EXPECT_EQ(c.total->get_text(), "00:06:50");
  EXPECT_EQ(v.get_title(), "Creación de Playlist Ondivo TV");
  EXPECT_EQ(v.current_file(), lista);

  clic(c.guardar);
  auto* dialogo = v.dialogo();
  ASSERT_NE(dialogo, nullptr);
  EXPECT_EQ(dialogo->get_title(), "Guardar lista .ondivo");
  // The chooser takes its folder once it shows.
  ASSERT_TRUE(en_carpeta(*dialogo, lista.parent_path()));
  // The proposed name is fixed; it does not follow the file that was loaded.
  EXPECT_EQ(dialogo->get_current_name(), "nueva_lista.ondivo");
  // The operator types "mix": the list is written to mix.ondivo in that folder.
  dialogo->set_current_name("mix");
  dialogo->response(Gtk::ResponseType::ACCEPT);
  ASSERT_TRUE(cerrado(v));
  EXPECT_EQ(read_file(lista.parent_path() / "mix.ondivo"), "/m/a.mp3\t03:25.000\n/m/b.mp3\t205\n");
  // A successful save makes the written file, with its extension added, the current one.
  EXPECT_EQ(v.current_file(), lista.parent_path() / "mix.ondivo");
}

TEST_F(VentanaListasTest, MovesKeepTheSelectionOnTheMovedEntryAndNumbersRunFromOne) {
  const fs::path lista = write_file(home() / "l.ondivo", "/m/a.mp3\t1\n/m/b.mp3\t2\n/m/c.mp3\t3\n");
  auto& v = abrir(lista);
  auto& c = v.controles();
  // Kept as the reference for the moves at both ends, which must change nothing, and for the round
  // trip further down.
  const auto orden = rutas(v);
  struct Caso {
    int fila;
    Gtk::Button* boton;
  };
  // At both ends nothing changes and the selection stays.
  for (const Caso& caso : {Caso{0, c.subir}, Caso{2, c.bajar}}) {
    c.lista->select_row(*c.lista->get_row_at_index(caso.fila));
    clic(caso.boton);
    EXPECT_EQ(rutas(v), orden);
    ASSERT_NE(c.lista->get_selected_row(), nullptr);
    EXPECT_EQ(c.lista->get_selected_row()->get_index(), caso.fila);
  }
  c.lista->select_row(*c.lista->get_row_at_index(0));
  clic(c.bajar);
  EXPECT_EQ(rutas(v), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));
  EXPECT_EQ(c.lista->get_selected_row()->get_index(), 1);
  clic(c.subir);
  // The first click brings the entry back to the top; this second one finds it there already and
  // must leave order and selection alone.
  clic(c.subir);
  EXPECT_EQ(rutas(v), orden);
  EXPECT_EQ(c.lista->get_selected_row()->get_index(), 0);
  c.lista->select_row(*c.lista->get_row_at_index(2));
  clic(c.subir);
  EXPECT_EQ(c.lista->get_selected_row()->get_index(), 1);
  // After the last move the order is a, c, b. Numbers must follow the position while names follow
  // the entries, so a row that kept its old number would show up here.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(textos_fila(*c.lista, i)[0], std::to_string(i + 1));
    EXPECT_EQ(textos_fila(*c.lista, i)[1], v.entries()[static_cast<size_t>(i)].name);
  }
  EXPECT_EQ(c.total->get_text(), "00:00:06");
}

TEST_F(VentanaListasTest, DeletingAndClearing) {
  auto& v = abrir(write_file(home() / "l.ondivo", "/m/a.mp3\t205\n"));
  auto& c = v.controles();
  clic(c.borrar);  // nothing selected
  EXPECT_EQ(v.entries().size(), 1u);
  c.lista->select_row(*c.lista->get_row_at_index(0));
  clic(c.borrar);
  EXPECT_TRUE(v.entries().empty());
  EXPECT_EQ(filas(*c.lista), 0);
  EXPECT_EQ(c.total->get_text(), "00:00:00");
  // Deleting the last entry leaves the list empty but still tied to its file; only clearing
  // forgets the file.
  EXPECT_TRUE(v.current_file().has_value());
  clic(c.limpiar);
  EXPECT_FALSE(v.current_file().has_value());
}

TEST_F(VentanaListasTest, MeasuringAgainReplacesWrongLengthsInTheRowsTheTotalAndTheFile) {
  const fs::path uno = tono("uno.wav", 1.0);
  const fs::path dos = tono("dos.wav", 2.0);
  const fs::path lista = write_file(home() / "l.ondivo", uno.string() + "\t99:00\n" + dos.string() + "\t1\n");
  auto& v = abrir(lista);
  auto& c = v.controles();
  // 99:00 is 5940 seconds, plus 1 is 5941: 1 h, 39 min and 1 s. These are the file's wrong values,
  // shown unmeasured until the button is pressed.
  EXPECT_EQ(c.total->get_text(), "01:39:01");
  clic(c.reloj);
  ASSERT_TRUE(esperar(v));
  EXPECT_EQ(c.total->get_text(), "00:00:03");
  EXPECT_EQ(textos_fila(*c.lista, 0)[2], "00:01.000");
  EXPECT_EQ(textos_fila(*c.lista, 1)[2], "00:02.000");
  clic(c.guardar);
  ASSERT_NE(v.dialogo(), nullptr);
  ASSERT_TRUE(en_carpeta(*v.dialogo(), home()));
  v.dialogo()->response(Gtk::ResponseType::ACCEPT);
  ASSERT_TRUE(cerrado(v));
  EXPECT_EQ(read_file(home() / "nueva_lista.ondivo"), uno.string() + "\t00:01.000\n" + dos.string() + "\t00:02.000\n");
}

TEST_F(VentanaListasTest, ASaveAskedForWhileLengthsArePendingWaitsForThem) {
  // No header reader knows .mkv, so its length comes from a slow stand-in ffprobe.
  ovtest::write_stand_in(home() / "bin", "ffprobe", home() / "sondeos", "/bin/sleep 1\necho 7\n");
  ovtest::PathGuard guard(home() / "bin", false);
  const fs::path video = write_file(home() / "m" / "v.mkv", "x");
  auto& v = abrir(write_file(home() / "vacia.ondivo", ""));
  // The drop starts the one-second probe, and the save is asked for while it runs.
  ASSERT_TRUE(soltar_archivo(*v.controles().lista, video));
  clic(v.controles().guardar);
  ASSERT_TRUE(en_carpeta(*v.dialogo(), home()));
  v.dialogo()->response(Gtk::ResponseType::ACCEPT);
  ASSERT_TRUE(ovtest::run_until([&] { return v.dialogo() == nullptr; }));
  // The chooser is already closed but the window is still busy, which shows the save being held
  // back. The measured 00:07.000 in the file below could not be there if the list had been written
  // at once.
  EXPECT_TRUE(v.ocupada()) << "the probe should still be running";
  EXPECT_TRUE(esperar(v));
  EXPECT_EQ(read_file(home() / "nueva_lista.ondivo"), video.string() + "\t00:07.000\n");
  EXPECT_EQ(v.controles().total->get_text(), "00:00:07");
}

TEST_F(VentanaListasTest, DropsOnTheListAndAroundIt) {
  const fs::path d = home() / "carpeta";
  for (const char* n : {"b.mp3", "A.MP3", "c.txt", "sub/x.mp3"}) write_file(d / n, "x");
  fs::create_directories(home() / "vacia");
  auto& v = abrir();
  auto& lista = *v.controles().lista;
  auto& alrededor = *v.controles().desplazable;

  // A dropped folder is replaced by the audio files directly in it, in name order: c.txt and the
  // file in sub do not appear.
  EXPECT_TRUE(soltar_archivos(lista, {d}));
  ASSERT_TRUE(esperar(v));
  EXPECT_EQ(rutas(v), (std::vector<std::string>{(d / "A.MP3").string(), (d / "b.mp3").string()}));
  EXPECT_EQ(textos_fila(lista, 1)[0], "2");

  EXPECT_TRUE(soltar_texto(alrededor, "file:///m/a.mp3\n/m/b.ogg\n\n"));
  EXPECT_TRUE(soltar_texto(lista, "file://" + (home() / "My%20Song.mp3").string() + "\n"));
  // A file that is not audio is refused, while the empty folder after it is accepted although it
  // adds nothing.
  EXPECT_FALSE(soltar_archivo(lista, home() / "notes.txt"));
  EXPECT_TRUE(soltar_archivo(alrededor, home() / "vacia"));
  EXPECT_TRUE(soltar_archivo(lista, "/m/a.mp3"));
  EXPECT_TRUE(soltar_archivos(alrededor, {"/m/fila.flac"}));  // one row dragged out of the finder
  ASSERT_TRUE(esperar(v));
  const auto r = rutas(v);
  // 2 from the folder, 2 from the first text, 1 from the second and 1 from each of the last two
  // file drops. /m/a.mp3 is there twice because duplicates are kept.
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(r.begin() + 2, r.end()),
            (std::vector<std::string>{"/m/a.mp3", "/m/b.ogg", (home() / "My Song.mp3").string(), "/m/a.mp3",
                                      "/m/fila.flac"}));
  EXPECT_EQ(filas(lista), 7);
  // Missing files are listed with the probe's failure values.
  EXPECT_EQ(v.entries()[2].duration_text, "00:00.000");
}

// A large drop comes in a bounded batch per main-loop turn, so the window keeps drawing; a clear in the middle of
// it drops the rest, as it would have dropped the whole list once it was in.
TEST_F(VentanaListasTest, ALargeDropComesInBatchesAndAClearDropsTheRest) {
  ovtest::write_stand_in(home() / "bin", "ffprobe", home() / "sondeos", "echo 7\n");
  ovtest::PathGuard guard(home() / "bin", false);
  const fs::path d = home() / "carpeta";
  // Counting from 1000 gives every name the same width, so name order is also numeric order.
  for (int i = 0; i < 400; ++i) write_file(d / ("t" + std::to_string(1000 + i) + ".mkv"), "x");
  auto& v = abrir();
  auto& c = v.controles();
  ASSERT_TRUE(soltar_archivos(*c.lista, {d}));
  ASSERT_TRUE(ovtest::run_until([&] { return !v.entries().empty(); }, 60s));
  // Taken as soon as the first entries show, while the rest of the drop is still waiting; the row
  // count must already match it.
  const std::size_t primeras = v.entries().size();
  EXPECT_LT(primeras, 400u) << "the whole drop came in one main-loop turn";
  EXPECT_EQ(filas(*c.lista), static_cast<int>(primeras));
  clic(c.limpiar);
  // The wait matters: a batch still queued after the clear would only show itself by adding
  // entries before the window goes idle.
  ASSERT_TRUE(ovtest::run_until([&] { return !v.ocupada(); }, 60s));
  EXPECT_TRUE(v.entries().empty());
  EXPECT_EQ(filas(*c.lista), 0);
  EXPECT_EQ(c.total->get_text(), "00:00:00");
}

TEST_F(VentanaListasTest, ANameWithALineBreakNeverEntersTheList) {
  auto& v = abrir();
  // Capture starts after the window is open, so only the output of the two drops is examined.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(soltar_archivo(*v.controles().lista, "/m/a\nb.mp3"));
  EXPECT_FALSE(soltar_archivos(*v.controles().lista, {"/m/tab\there.mp3"}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(v.entries().empty());
  // The line break is printed as a backslash and an n, so the message stays on one line of the
  // log; the tab is treated likewise.
  EXPECT_NE(err.find("[ov-listas] ruta inválida, no agregada: \"/m/a\\nb.mp3\""), std::string::npos) << err;
  EXPECT_NE(err.find("[ov-listas] ruta inválida, no agregada: \"/m/tab\\there.mp3\""), std::string::npos) << err;
}

TEST_F(VentanaListasTest, ANonUtf8ListLeavesTheListAsItWasAndSaysNothing) {
  auto& v = abrir(write_file(home() / "l.ondivo", "/m/a.mp3\t205\n"));
  testing::internal::CaptureStderr();
  // The bytes ff and fe never occur in UTF-8. The load is dropped as a whole, and the entries
  // already shown stay.
  v.load_ondivo_file(write_file(home() / "mala.ondivo", "/m/\xff\xfe.mp3\t1\n"));
  ASSERT_TRUE(esperar(v));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rutas(v), (std::vector<std::string>{"/m/a.mp3"}));
  EXPECT_EQ(filas(*v.controles().lista), 1);
}

TEST_F(VentanaListasTest, PreListenKeepsOnePlayerTheStopButtonEndsItAndNoZombieIsLeft) {
  reproductor("mpv");
  ovtest::PathGuard guard(home() / "bin", false);
  const fs::path a = write_file(home() / "m" / "a.mp3", "x");
  const fs::path b = write_file(home() / "m" / "b.mp3", "x");
  const fs::path c3 = write_file(home() / "m" / "c.mp3", "x");
  // The fourth line is a relative name that looks like an option; the last steps use it to show
  // that neither way of playing starts anything.
  auto& v = abrir(write_file(home() / "l.ondivo", a.string() + "\t1\n" + b.string() + "\t1\n" + c3.string() +
                                                      "\t1\n--script=/tmp/x.lua\t1\n"));
  auto& c = v.controles();
  const auto llamadas = [&] { return ovtest::read_lines(home() / "llamadas"); };
  const auto pids = [&] { return ovtest::read_lines(home() / "pids"); };

  c.lista->select_row(*c.lista->get_row_at_index(0));
  clic(c.preescuchar);
  ASSERT_TRUE(ovtest::run_until([&] { return pids().size() == 1; }));
  const pid_t primero = v.cue_process().pid();
  c.lista->select_row(*c.lista->get_row_at_index(1));
  clic(c.preescuchar);
  ASSERT_TRUE(ovtest::run_until([&] { return pids().size() == 2; }));
  const pid_t segundo = v.cue_process().pid();
  // The second pre-listen ends the first player, and its id vanishes only when it has been reaped
  // as well.
  EXPECT_TRUE(ovtest::run_until([&] { return !vivo(primero); }));
  EXPECT_TRUE(vivo(segundo));
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"--no-video|--|" + a.string(), "--no-video|--|" + b.string()}));

  // A double click plays beside it, kept nowhere.
  c.lista->select_row(*c.lista->get_row_at_index(2));
  // The 2 is the number of presses, which makes this a double click.
  g_signal_emit_by_name(c.doble_clic, "released", 2, 1.0, 1.0);
  ASSERT_TRUE(ovtest::run_until([&] { return pids().size() == 3; }));
  EXPECT_EQ(llamadas().back(), "--no-video|--|" + c3.string());
  // The handle still points to the second player, so the stop button will not reach the one just
  // started.
  EXPECT_EQ(v.cue_process().pid(), segundo);

  // A playlist line that looks like an option starts nothing.
  c.lista->select_row(*c.lista->get_row_at_index(3));
  g_signal_emit_by_name(c.doble_clic, "released", 2, 1.0, 1.0);
  // Nothing can be waited for when nothing should happen, so the loop runs briefly to give an
  // unwanted player time to show up in the log.
  ovtest::run_for(100ms);
  EXPECT_EQ(llamadas().size(), 3u);

  c.lista->select_row(*c.lista->get_row_at_index(1));
  clic(c.detener);
  EXPECT_TRUE(ovtest::run_until([&] { return !vivo(segundo); }));
  EXPECT_FALSE(v.cue_process().running());
  // The player from the double click outlives the stop button; TearDown ends it through the pids
  // file.
  EXPECT_TRUE(vivo(std::stoi(pids()[2])));
  EXPECT_TRUE(ovtest::run_until([] { return zombis() == 0; }));

  c.lista->select_row(*c.lista->get_row_at_index(3));
  clic(c.preescuchar);  // the line that looks like an option: nothing starts
  ovtest::run_for(100ms);
  EXPECT_EQ(llamadas().size(), 3u);
}

TEST_F(VentanaListasTest, WithoutMpvFfplayPlaysTheFileByItsLocalName) {
  reproductor("ffplay");
  ovtest::PathGuard guard(home() / "bin", true);
  const fs::path a = write_file(home() / "m" / "-a.mp3", "x");
  auto& v = abrir(write_file(home() / "l.ondivo", a.string() + "\t1\n"));
  auto& c = v.controles();
  c.lista->select_row(*c.lista->get_row_at_index(0));
  clic(c.preescuchar);
  ASSERT_TRUE(ovtest::run_until([&] { return ovtest::read_lines(home() / "pids").size() == 1; }));
  // The file name begins with a dash, yet ffplay receives an absolute path behind file:, so it
  // cannot be taken for an option.
  EXPECT_EQ(ovtest::read_lines(home() / "llamadas"),
            (std::vector<std::string>{"-nodisp|-autoexit|-i|file:" + a.string()}));
  EXPECT_TRUE(v.cue_process().running());
  clic(c.detener);
  // The stopped player must be reaped on this path too.
  EXPECT_TRUE(ovtest::run_until([] { return zombis() == 0; }));
}

}  // namespace
