// The schedule editor's list actions in-process on the rig's display: drops, the time cue, order and delete,
// "▶", the stream dialog with its history, and the cleanup of expired entries.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/marca_archivo.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ventana_en_ingles.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::ui::VentanaPrincipal;

std::string hoy() { return ov::formato_fecha(ov::fecha_hoy()); }

// Emits "clicked" on the button itself, so its handlers have run when this returns. Work that a
// handler gives to a worker is still pending then: a test that needs the result calls listo()
// next, one that checks the busy state does not.
void pulsar(Gtk::Button& boton) { g_signal_emit_by_name(boton.gobj(), "clicked"); }

using ovtest::Marca;
using ovtest::marca;

// A test writes the slots and the history it needs first and calls abrir() after, because the list
// is filled on opening. What is written to the slot later stays unseen until an action makes the
// window read the file again; some tests below rely on that gap.
class AccionesVentana : public ovtest::VentanaEnIngles<VentanaPrincipal> {
 protected:
  // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
  void abrir() {
    ventana_ = std::make_unique<VentanaPrincipal>(app_);
    ventana_->present();
    ASSERT_TRUE(listo());
  }
  // Pumps until the folder pane and the slot on show are read.
  bool listo() {
    // The folder pane counts its own reads apart from the window's cargando(), so both must be
    // idle. cargando() is also true while an edit is being written, so this wait serves after an
    // edit as well as after opening.
    return ovtest::run_until(
        [&] { return ventana_->panel_arbol().lecturas_pendientes() == 0 && !ventana_->cargando(); });
  }
  // Hour and minute are not padded: slot("eventos", 0, 0) ends in eventos/0/0.com. The defaults
  // name the slot that is on show when the window opens, so what a test writes to slot() before
  // abrir() appears in the list.
  fs::path slot(const char* tipo = "comerciales", int h = 0, int m = 0) const {
    return data() / tipo / std::to_string(h) / (std::to_string(m) + ".com");
  }
  // The line expected for an entry added with the window's starting choices: the path, the chosen
  // days, then today as both first and last day, split by '|'.
  std::string nueva(const std::string& ruta) const { return ruta + "|1234567|" + hoy() + "|" + hoy() + "\n"; }

  // The given column of every row of the schedule list.
  std::vector<std::string> columna(const Gtk::TreeModelColumn<Glib::ustring>& c) const {
    std::vector<std::string> out;
    for (const auto& f : ventana_->store()->children()) out.push_back(Glib::ustring(f[c]).raw());
    return out;
  }
  std::vector<std::string> nombres() const { return columna(ov::ui::columnas_pautaje().nombre); }

  // Takes over the caller's reference: g_value_take_object gives it to the GValue and
  // g_value_unset drops it, so callers pass a newly made GFile and must not unref it.
  bool soltar(GFile* archivo) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_FILE);
    g_value_take_object(&valor, archivo);
    gboolean aceptado = FALSE;
    // The handler's answer comes back through the last argument. It starts as FALSE, so a drop
    // that no handler takes counts as refused.
    g_signal_emit_by_name(ventana_->destino_soltar()->gobj(), "drop", &valor, 0.0, 0.0, &aceptado);
    g_value_unset(&valor);
    return aceptado != FALSE;
  }
  bool soltar(const std::string& ruta) { return soltar(g_file_new_for_path(ruta.c_str())); }

  void elegir(std::size_t fila) { ov::ui::seleccionar_fila(ventana_->lista(), fila); }
  std::optional<std::size_t> elegida() { return ov::ui::seleccion_indice(ventana_->lista()); }
  // A hidden status line reads as "", whatever text its label still holds, so comparing with ""
  // means that no message is on show.
  std::string estado_texto() {
    return ventana_->linea_estado().get_visible() ? ventana_->linea_estado().get_text().raw() : "";
  }
};

// Dropping the same file twice gives two lines, since duplicates are allowed. The refusals that
// follow must leave the slot as it was, checked at the end by its contents and by the mark taken
// after the second drop.
TEST_F(AccionesVentana, DropsAddAudioFilesAndRefuseEverythingElse) {
  abrir();
  EXPECT_TRUE(soltar("/x/A.MP3"));
  ASSERT_TRUE(listo());
  EXPECT_TRUE(soltar("/x/A.MP3"));
  ASSERT_TRUE(listo());
  const std::string dos = nueva("/x/A.MP3") + nueva("/x/A.MP3");
  EXPECT_EQ(read_file(slot()), dos);
  EXPECT_EQ(nombres(), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(estado_texto(), "");

  const Marca antes = marca(slot());
  struct Caso {
    std::string ruta;
    std::string estado;
  };
  // An unsuitable extension is refused without a message. The bad byte 0xFF is shown as the
  // replacement character EF BF BD, so the message itself stays valid UTF-8. A '|' in a path would
  // be taken for the separator between the fields of a line.
  const Caso rechazos[] = {
      {"/x/notes.txt", ""},
      {"/x/\xff.mp3", "The file name is not valid UTF-8: /x/\xEF\xBF\xBD.mp3"},
      {"/x/a|b.mp3", "the entry's path cannot hold line breaks or '|'"},
  };
  for (const Caso& c : rechazos) {
    // Cleared for each case, so that a message left by the case before cannot pass for this one's.
    ventana_->linea_estado().limpiar();
    EXPECT_FALSE(soltar(c.ruta)) << c.ruta;
    EXPECT_EQ(estado_texto(), c.estado) << c.ruta;
  }
  EXPECT_FALSE(soltar(g_file_new_for_uri("http://h/x.mp3")));  // no local path

  // New entries start with all the days chosen, so one press of this button leaves none, and even
  // a file accepted before is refused.
  pulsar(ventana_->boton_todos());
  EXPECT_FALSE(soltar("/x/A.MP3"));
  EXPECT_EQ(estado_texto(), "Choose at least one day for new entries.");
  EXPECT_EQ(read_file(slot()), dos);
  EXPECT_EQ(marca(slot()), antes);
}

TEST_F(AccionesVentana, TimeCueTwiceGivesTwoLines) {
  abrir();
  // The cue is stored as an entry whose path is the plain word "Hora". The wait between the two
  // presses is needed: a second edit would be refused while the first is still being written.
  pulsar(ventana_->boton_hora());
  ASSERT_TRUE(listo());
  pulsar(ventana_->boton_hora());
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), nueva("Hora") + nueva("Hora"));
  EXPECT_EQ(nombres(), (std::vector<std::string>{"Hora", "Hora"}));
  pulsar(ventana_->boton_linea());  // no action of its own
  EXPECT_EQ(read_file(slot()), nueva("Hora") + nueva("Hora"));
}

// An edit is written off the window's loop: meanwhile the window says so and refuses the next edit, which
// writes nothing.
TEST_F(AccionesVentana, AnEditBeingWrittenRefusesTheNextOne) {
  abrir();
  // No listo() here on purpose: the main loop has not run since the press, so the window cannot
  // have taken in the end of the write and the checks below meet it still busy.
  pulsar(ventana_->boton_hora());
  EXPECT_TRUE(ventana_->cargando());
  EXPECT_TRUE(ventana_->aviso_carga().get_visible());
  EXPECT_EQ(ventana_->texto_carga().get_text().raw(), "Writing " + slot().string() + "…");
  EXPECT_FALSE(soltar("/x/B.MP3"));
  EXPECT_EQ(estado_texto(), slot().string() + " is being written; wait until it is done. Nothing was changed.");
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), nueva("Hora"));
  EXPECT_EQ(nombres(), (std::vector<std::string>{"Hora"}));
  EXPECT_FALSE(ventana_->aviso_carga().get_visible());
}

TEST_F(AccionesVentana, UpDownAndDeleteFollowTheSelectedRow) {
  const std::string a = "/m/a.mp3|1|20250101|20991231\n";
  const std::string o = "/m/o.mp3|1234567|0|0\n";
  const std::string b = "/m/b.mp3|2|20250101|20991231\n";
  write_file(slot(), a + o + b);
  abrir();
  ASSERT_EQ(nombres(), (std::vector<std::string>{"a", "o", "b"}));

  // Without a selection nothing happens.
  Marca antes = marca(slot());
  // With no row selected, none of the three buttons may write the file.
  for (Gtk::Button* boton : {&ventana_->boton_subir(), &ventana_->boton_bajar(), &ventana_->boton_eliminar()}) {
    pulsar(*boton);
  }
  EXPECT_EQ(marca(slot()), antes);

  // At the ends there is nowhere to go: row 0 up and row 2 down leave both the file and the
  // selection alone.
  elegir(0);
  pulsar(ventana_->boton_subir());
  EXPECT_EQ(marca(slot()), antes);
  EXPECT_EQ(elegida(), 0u);
  elegir(2);
  pulsar(ventana_->boton_bajar());
  EXPECT_EQ(marca(slot()), antes);
  EXPECT_EQ(elegida(), 2u);

  // Row 2 is b. It changes places with o, and the selection goes with it to row 1, so the next
  // press, down, moves b again and brings back the first order.
  pulsar(ventana_->boton_subir());
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), a + b + o);
  EXPECT_EQ(nombres(), (std::vector<std::string>{"a", "b", "o"}));
  EXPECT_EQ(elegida(), 1u);
  pulsar(ventana_->boton_bajar());
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), a + o + b);
  EXPECT_EQ(elegida(), 2u);

  // The order is a, o, b again, so row 1 is o. After the delete nothing stays selected, and a
  // second press could not remove the neighbour that took its place.
  elegir(1);
  pulsar(ventana_->boton_eliminar());  // the open-dated line, which the storage's entries do not count
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), a + b);
  EXPECT_EQ(nombres(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(elegida(), std::nullopt);
  EXPECT_EQ(estado_texto(), "");
}

TEST_F(AccionesVentana, AFileChangedOnDiskIsReloadedNotEdited) {
  const std::string a = "/m/a.mp3|1|20250101|20991231\n";
  const std::string b = "/m/b.mp3|2|20250101|20991231\n";
  write_file(slot(), a + b);
  abrir();
  // Another program (the player, the server) swaps the two entries.
  write_file(slot(), b + a);
  // In the first round the list shows a, b while the disk holds b, a: deleting row 0 by number
  // alone would remove the wrong entry. The reload makes the list b, a, so the second round puts
  // a, b on disk to make it stale again before trying "down".
  for (Gtk::Button* boton : {&ventana_->boton_eliminar(), &ventana_->boton_bajar()}) {
    if (boton == &ventana_->boton_bajar()) write_file(slot(), a + b);
    // Taken after the outside rewrite, so a difference later could only come from the button.
    const Marca m = marca(slot());
    elegir(0);
    pulsar(*boton);
    ASSERT_TRUE(listo());
    EXPECT_EQ(marca(slot()), m);
    EXPECT_EQ(estado_texto(), "The schedule changed on disk; the list was reloaded.");
  }
  EXPECT_EQ(read_file(slot()), a + b);
  EXPECT_EQ(nombres(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AccionesVentana, PlayPrintsTheSelectedPathWithoutCredentialsOrControls) {
  write_file(slot(), "http://u:pw@h/x\x1b|1234567|20250101|20991231\n");
  abrir();
  // The list hides the user and password but keeps the control byte as it is; escaping is left to
  // the printed line.
  EXPECT_EQ(columna(ov::ui::columnas_pautaje().ruta), std::vector<std::string>{"http://***@h/x\x1b"});

  testing::internal::CaptureStderr();
  // Nothing is selected, so nothing may be printed. The short run gives a late line time to show
  // up before stderr is read.
  pulsar(ventana_->boton_cue());
  ovtest::run_for(50ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  elegir(0);
  // Both captures must be in place before the press: the log capture tells when the line has been
  // printed, and stderr holds its exact bytes, with the control byte written out as the four
  // characters \x1b.
  const ovtest::LogCapture printed(spdlog::level::trace, ov::kOutputLogger);
  testing::internal::CaptureStderr();
  pulsar(ventana_->boton_cue());
  // The row is checked against the file off the main loop before the line is printed: a busy machine took over
  // the 200 ms this test once gave it.
  EXPECT_TRUE(ovtest::run_until([&] { return !printed.lines().empty(); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[reproducir] http://***@h/x\\x1b\n");
  EXPECT_EQ(read_file(slot()), "http://u:pw@h/x\x1b|1234567|20250101|20991231\n");
}

TEST_F(AccionesVentana, StreamDialogAddsOnceAndRemembersTheUrl) {
  abrir();
  const fs::path historial = data() / "url_history";
  pulsar(ventana_->boton_url());
  ov::ui::DialogoUrl* d = ventana_->dialogo_url();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->muestra_historial());
  EXPECT_EQ(d->get_transient_for(), ventana_.get());
  EXPECT_EQ(d->segundos().get_value(), 30.0);

  // The seconds travel inside the path field, after a tab. The same text is expected after both
  // rounds: unlike a dropped file, a stream already in the slot with the same seconds gets no
  // second line, nor does the history repeat its URL.
  const std::string linea = "http://h:8000/radio\t30|1234567|" + hoy() + "|" + hoy() + "\n";
  for (int vez = 0; vez < 2; ++vez) {
    if (vez == 1) {
      // The first dialog is gone by now, so the pointer must be fetched again before it is used.
      pulsar(ventana_->boton_url());
      d = ventana_->dialogo_url();
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(d->muestra_historial());
      EXPECT_EQ(d->filas_historial().front().url, "http://h:8000/radio");
    }
    // The blanks around the URL must not reach the slot or the history.
    d->entrada_url().set_text("  http://h:8000/radio ");
    pulsar(d->boton_agregar());
    // Written off the main loop: the dialog waits open, taking no second add, until slot and history are written.
    EXPECT_TRUE(d->agregando());
    EXPECT_FALSE(d->boton_agregar().get_sensitive());
    ASSERT_TRUE(ovtest::run_until([&] { return ventana_->dialogo_url() == nullptr; }));
    ASSERT_TRUE(listo());
    EXPECT_EQ(read_file(slot()), linea);
    EXPECT_EQ(read_file(historial), "http://h:8000/radio\n");
    EXPECT_EQ(estado_texto(), "");
  }
  EXPECT_EQ(columna(ov::ui::columnas_pautaje().ruta), std::vector<std::string>{"http://h:8000/radio\t30"});
  ovtest::run_for(20ms);  // the closed dialogs are let go
}

TEST_F(AccionesVentana, StreamDialogRefusesNonHttpAndClosesOnBlank) {
  write_file(data() / "url_history", "http://a/1\nhttp://b/2\n");
  abrir();
  pulsar(ventana_->boton_url());
  ov::ui::DialogoUrl* d = ventana_->dialogo_url();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->filas_historial().size(), 2u);

  // Without a scheme the URL is refused before anything is written: the dialog stays open with the
  // reason, and neither slot nor history changes.
  d->entrada_url().set_text("radio.example:8000/x");
  pulsar(d->boton_agregar());
  ASSERT_EQ(ventana_->dialogo_url(), d);
  EXPECT_TRUE(d->aviso().get_visible());
  EXPECT_EQ(d->aviso().get_text(), "The URL must begin with http:// or https://.");
  EXPECT_FALSE(fs::exists(slot()));
  EXPECT_EQ(read_file(data() / "url_history"), "http://a/1\nhttp://b/2\n");

  // Picking a URL from the history fills in the address only; the 45 seconds already set must
  // survive.
  d->segundos().set_value(45);
  pulsar(*d->filas_historial()[1].usar);
  EXPECT_EQ(d->entrada_url().get_text(), "http://b/2");
  EXPECT_EQ(d->segundos().get_value(), 45.0);

  // Deleting saves the history during the press, so the file can be read without waiting. The row
  // is only hidden and keeps its place in filas_historial(), so the indexes of the other rows do
  // not shift.
  pulsar(*d->filas_historial()[0].borrar);
  EXPECT_FALSE(d->filas_historial()[0].fila->get_visible());
  EXPECT_EQ(read_file(data() / "url_history"), "http://b/2\n");

  // A blank URL counts as giving up: the dialog closes with no message and writes nothing.
  d->entrada_url().set_text("   ");
  pulsar(d->boton_agregar());
  EXPECT_EQ(ventana_->dialogo_url(), nullptr);
  EXPECT_FALSE(fs::exists(slot()));
  EXPECT_EQ(read_file(data() / "url_history"), "http://b/2\n");
  ovtest::run_for(20ms);
}

// The slot is written on a worker; a write that fails keeps the dialog open with the reason, ready for another try.
TEST_F(AccionesVentana, StreamDialogStaysOpenWithTheReasonWhenTheSlotCannotBeWritten) {
  abrir();
  fs::create_directories(slot());  // a folder where the slot file should be
  pulsar(ventana_->boton_url());
  ov::ui::DialogoUrl* d = ventana_->dialogo_url();
  ASSERT_NE(d, nullptr);
  d->entrada_url().set_text("http://h/x");
  pulsar(d->boton_agregar());
  // Waits for the end of the attempt, not for the dialog to close, because on failure it stays.
  // The history must not exist either: a URL whose entry could not be stored is not remembered.
  ASSERT_TRUE(ovtest::run_until([&] { return !d->agregando(); }));
  ASSERT_EQ(ventana_->dialogo_url(), d);
  EXPECT_TRUE(d->aviso().get_visible());
  EXPECT_FALSE(d->aviso().get_text().empty());
  EXPECT_TRUE(d->boton_agregar().get_sensitive());
  EXPECT_TRUE(fs::is_directory(slot()));
  EXPECT_FALSE(fs::exists(data() / "url_history"));
  d->set_visible(false);
  ovtest::run_for(20ms);
}

// The history holds a byte that is not valid UTF-8. The dialog opens without it and the stream is
// still added, but the file is kept byte for byte instead of being replaced by a new list, and the
// status line says so.
TEST_F(AccionesVentana, StreamAddedDespiteAnUnreadableHistoryWhichIsKept) {
  const std::string malo = "http://a/\xff\n";
  write_file(data() / "url_history", malo);
  abrir();
  pulsar(ventana_->boton_url());
  ov::ui::DialogoUrl* d = ventana_->dialogo_url();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->muestra_historial());
  d->entrada_url().set_text("https://u:tok@h/x");
  // Zero seconds adds no tab and no number, so the stored path is the bare URL.
  d->segundos().set_value(0);
  pulsar(d->boton_agregar());
  ASSERT_TRUE(ovtest::run_until([&] { return ventana_->dialogo_url() == nullptr; }));
  ASSERT_TRUE(listo());
  EXPECT_EQ(read_file(slot()), nueva("https://u:tok@h/x"));
  EXPECT_EQ(read_file(data() / "url_history"), malo);
  EXPECT_NE(estado_texto().find("The URL history could not be read or saved"), std::string::npos) << estado_texto();
  ovtest::run_for(20ms);
}

// An entry has expired when its last day is before today. One that ends today stays, and so does
// one with open dates (0|0). The three expired lines are spread over three folders and times, to
// show that the cleanup goes beyond the slot on show.
TEST_F(AccionesVentana, CleanupRemovesExpiredEntriesEverywhereAfterYes) {
  const std::string caducada = "/m/viejo.mp3|1234567|20200101|20200102\n";
  const std::string abierta = "/m/o.mp3|1234567|0|0\n";
  const std::string de_hoy = "/m/hoy.mp3|1234567|20200101|" + hoy() + "\n";
  write_file(slot("comerciales", 5, 10), caducada);
  write_file(slot("eventos", 0, 0), caducada);
  write_file(slot("eventos-espera", 23, 55), caducada);
  const std::string ilegible = "/m/\xff.mp3|1|20200101|20200102\n";
  write_file(slot("comerciales", 1, 0), ilegible);
  abrir();
  // The slot on show changes after the list was read; the cleanup's reload shows it.
  write_file(slot(), abierta + de_hoy);

  ASSERT_TRUE(listo());
  pulsar(ventana_->boton_limpiar());
  Gtk::MessageDialog* pregunta = ventana_->pregunta_limpieza();
  ASSERT_NE(pregunta, nullptr);
  EXPECT_EQ(pregunta->get_transient_for(), ventana_.get());
  EXPECT_EQ(pregunta->property_text().get_value(), "Do you want to delete all expired commercials?");
  // "No" closes the question and changes nothing. The list is still empty although the slot now
  // has two entries, as no reload has happened.
  g_signal_emit_by_name(pregunta->gobj(), "response", GTK_RESPONSE_NO);
  EXPECT_EQ(ventana_->pregunta_limpieza(), nullptr);
  EXPECT_EQ(ventana_->aviso_limpieza(), nullptr);
  EXPECT_EQ(read_file(slot("eventos", 0, 0)), caducada);
  EXPECT_TRUE(nombres().empty());

  pulsar(ventana_->boton_limpiar());
  g_signal_emit_by_name(ventana_->pregunta_limpieza()->gobj(), "response", GTK_RESPONSE_YES);
  // The files are cleaned on a worker; the window stays live and refuses a second cleanup meanwhile.
  EXPECT_FALSE(ventana_->boton_limpiar().get_sensitive());
  ASSERT_TRUE(ovtest::run_until([&] { return ventana_->aviso_limpieza() != nullptr; }));
  ASSERT_TRUE(listo());
  EXPECT_TRUE(ventana_->boton_limpiar().get_sensitive());
  Gtk::MessageDialog* aviso = ventana_->aviso_limpieza();
  ASSERT_NE(aviso, nullptr);
  EXPECT_EQ(aviso->get_transient_for(), ventana_.get());
  // One entry from each of the three files. The line with the bad byte has past dates too but is
  // not counted: its file is left whole and named in the status line.
  EXPECT_EQ(aviso->property_text().get_value(), "3 expired entries were removed.");
  // A slot that loses its last entry stays as an empty file; it is not deleted.
  for (auto s : {slot("comerciales", 5, 10), slot("eventos", 0, 0), slot("eventos-espera", 23, 55)}) {
    EXPECT_TRUE(fs::exists(s));
    EXPECT_EQ(read_file(s), "") << s;
  }
  EXPECT_EQ(read_file(slot()), abierta + de_hoy);
  EXPECT_EQ(read_file(slot("comerciales", 1, 0)), ilegible);
  EXPECT_EQ(nombres(), (std::vector<std::string>{"o", "hoy"}));
  EXPECT_NE(estado_texto().find(slot("comerciales", 1, 0).string()), std::string::npos) << estado_texto();

  g_signal_emit_by_name(aviso->gobj(), "response", GTK_RESPONSE_OK);
  EXPECT_EQ(ventana_->aviso_limpieza(), nullptr);
  ovtest::run_for(20ms);
}

}  // namespace
