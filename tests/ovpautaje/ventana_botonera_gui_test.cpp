// The button panel's window in-process on the rig's display: building, colours, drops, the context menu,
// renaming a tab, a damaged button file and a file that cannot be saved.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "ovpautaje/ventana_en_ingles.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sb = ov::storage_botonera;
using namespace std::chrono_literals;
using ov::ui::PosicionBoton;
using ov::ui::VentanaBotonera;

// Not valid JSON (no comma between the slots), with a "}" inside a path that the tolerant reader stumbles on.
const std::string kDanado =
    "{\"tabs\": [{\"nombre\": \"Jingles\", \"botones\": [{\"ruta\": \"/m/a}b.mp3\", \"nombre\": \"A\"} "
    "{\"ruta\": \"/m/c.mp3\", \"nombre\": \"C\"}]}]}";

// Drives the window by emitting the signals GTK would emit on its drop targets and gestures, so
// the window's own handlers run without a real pointer or drag. The helpers use `ventana_`, so
// abrir() must come before them.
class Botonera : public ovtest::VentanaEnIngles<VentanaBotonera> {
 protected:
  // Waits until the window is mapped. The reference it returns dies with `ventana_`, so a test
  // that resets the window must take a new one from the next call.
  VentanaBotonera& abrir() {
    ventana_ = std::make_unique<VentanaBotonera>(app_);
    ventana_->present();
    EXPECT_TRUE(ovtest::run_until([&] { return ventana_->get_mapped(); }));
    return *ventana_;
  }

  fs::path config() const { return data() / "botonera" / "config.json"; }

  // Returns what the drop handler answered: true when the file was taken. The drop goes straight
  // to the target of slot `ranura` on tab `t`, so that tab need not be the one on screen.
  bool soltar_archivo(std::size_t t, std::size_t ranura, const std::string& ruta) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_FILE);
    // The value takes over the only reference to the new GFile, and g_value_unset below releases
    // it.
    g_value_take_object(&valor, g_file_new_for_path(ruta.c_str()));
    gboolean aceptado = FALSE;
    // The arguments pass through varargs, so the coordinates must be doubles: a plain 5 would be
    // read wrongly. The last pointer receives the handler's answer.
    g_signal_emit_by_name(ventana_->destino_archivo(t, ranura)->gobj(), "drop", &valor, 5.0, 5.0, &aceptado);
    g_value_unset(&valor);
    return aceptado != FALSE;
  }
  // As soltar_archivo, but with the text a drag of a URI list brings, on the slot's separate
  // target for text.
  bool soltar_texto(std::size_t t, std::size_t ranura, const std::string& texto) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_STRING);
    g_value_set_string(&valor, texto.c_str());
    gboolean aceptado = FALSE;
    g_signal_emit_by_name(ventana_->destino_texto(t, ranura)->gobj(), "drop", &valor, 5.0, 5.0, &aceptado);
    g_value_unset(&valor);
    return aceptado != FALSE;
  }
  void clic_derecho(std::size_t t, std::size_t ranura) {
    // The arguments are the number of presses, an int, and the position, as two doubles.
    g_signal_emit_by_name(ventana_->gesto_menu(t, ranura)->gobj(), "released", 1, 12.0, 9.0);
  }
};

// Counts the direct children only, which is where a menu attached to a button hangs.
// GTK_IS_POPOVER gives 1 or 0, so the sum is the count.
int popovers_en(Gtk::Widget& w) {
  int n = 0;
  for (Gtk::Widget* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) n += GTK_IS_POPOVER(c->gobj());
  return n;
}

// The colour GTK really computes for the button's label once every style rule has been applied. It
// is read from the child, so the button must have one.
GdkRGBA color_texto(Gtk::Button& b) {
  GdkRGBA c{};
  gtk_style_context_get_color(gtk_widget_get_style_context(b.get_child()->gobj()), &c);
  return c;
}

TEST_F(Botonera, BuildsFiveEmptyTabsAndWritesNothingUntilAChange) {
  ovtest::LogCapture registro(spdlog::level::warn);
  VentanaBotonera& v = abrir();
  EXPECT_EQ(v.get_title(), "OV_Teclado");
  ASSERT_EQ(v.cuaderno().get_n_pages(), 5);
  for (std::size_t t = 0; t < 5; ++t) {
    EXPECT_EQ(v.etiqueta(t).get_text().raw(), "FX" + std::to_string(t + 1));
    EXPECT_TRUE(v.etiqueta(t).has_css_class("tab-label"));
    EXPECT_EQ(v.titulo(t).get_visible_child_name(), "label");
    // Each tab has 40 slots, numbered 0 to 39 in eight rows of five.
    for (std::size_t i = 0; i < 40; ++i) {
      Gtk::Button& b = v.boton(t, i);
      EXPECT_TRUE(b.has_css_class("fx-vacio"));
      EXPECT_FALSE(b.has_css_class("fx-btn"));
      EXPECT_EQ(b.get_label(), "");
      EXPECT_EQ(b.get_name(), "");
    }
  }
  // Slot i sits at row i / 5, column i % 5.
  auto* rejilla = dynamic_cast<Gtk::Grid*>(v.boton(0, 0).get_parent());
  ASSERT_NE(rejilla, nullptr);
  // get_child_at takes the column first: slot 19 is row 3, column 4, and slot 35 is row 7, column
  // 0.
  EXPECT_EQ(rejilla->get_child_at(4, 3), &v.boton(0, 19));
  EXPECT_EQ(rejilla->get_child_at(0, 7), &v.boton(0, 35));

  // Opening the window makes the folder but not the file, which appears with the first change.
  EXPECT_TRUE(fs::is_directory(data() / "botonera"));
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(v.linea_estado().get_visible());
  EXPECT_TRUE(registro.lines().empty()) << registro.lines().front().text;  // no style sheet parsing error
}

TEST_F(Botonera, DropsAssignNamedByStemAndShowTheirColours) {
  VentanaBotonera& v = abrir();
  ASSERT_TRUE(soltar_archivo(0, 8, "/m/jingle uno.mp3"));
  // A URI list may hold comment lines, which are skipped, and its paths are percent-encoded. This
  // drop is replaced below, so here only its acceptance is checked.
  ASSERT_TRUE(soltar_texto(0, 0, "# c\r\nfile:///d/t%C3%A9.wav\r\n"));
  // Of several files dropped together the first is taken: slot 39 ends up with a.wav and b.wav
  // goes nowhere.
  ASSERT_TRUE(soltar_texto(2, 39, "file:///d/a.wav\r\nfile:///d/b.wav\r\n"));
  // A drop on an assigned button replaces it.
  ASSERT_TRUE(soltar_archivo(0, 0, "/d/otro.ogg"));

  // Read back from the disk, to show that each drop was saved at once; the comparison with
  // v.tabs() then shows that memory and file agree.
  const auto tabs = sb::cargar();
  EXPECT_EQ(tabs[0].botones[8], (sb::Boton{"/m/jingle uno.mp3", "jingle uno"}));
  EXPECT_EQ(tabs[0].botones[0], (sb::Boton{"/d/otro.ogg", "otro"}));
  EXPECT_EQ(tabs[2].botones[39], (sb::Boton{"/d/a.wav", "a"}));
  EXPECT_EQ(tabs, v.tabs());

  Gtk::Button& verde = v.boton(0, 8);
  // The name is "fx" with the tab, the row and the column, all from 0: slot 8 of tab 0 is row 1,
  // column 3, so fx013, and slot 39 of tab 2 is row 7, column 4, so fx274.
  EXPECT_EQ(verde.get_name(), "fx013");
  EXPECT_EQ(verde.get_label(), "jingle uno");
  EXPECT_TRUE(verde.has_css_class("fx-btn"));
  EXPECT_FALSE(verde.has_css_class("fx-vacio"));
  EXPECT_EQ(v.boton(2, 39).get_name(), "fx274");

  // The colour rules reach the buttons of every tab, not only the one refreshed last.
  ovtest::run_for(20ms);
  const GdkRGBA negro = color_texto(verde);
  // The three channels run from 0 to 1 each, so black adds up to 0 and white to 3; the bounds
  // leave a little room for rounding.
  EXPECT_LT(negro.red + negro.green + negro.blue, 0.1);
  const GdkRGBA blanco = color_texto(v.boton(0, 0));
  EXPECT_GT(blanco.red + blanco.green + blanco.blue, 2.9);
  const GdkRGBA otra_pestana = color_texto(v.boton(2, 39));
  EXPECT_GT(otra_pestana.red + otra_pestana.green + otra_pestana.blue, 2.9);

  // The playing look keeps its 3 px border (an "!important" would have made GTK drop the declaration).
  v.boton(0, 8).remove_css_class("fx-btn");
  // The classes are swapped by hand so that the look is tested without playing anything.
  v.boton(0, 8).add_css_class("fx-play");
  GtkBorder borde{};
  gtk_style_context_get_border(gtk_widget_get_style_context(GTK_WIDGET(v.boton(0, 8).gobj())), &borde);
  EXPECT_EQ(borde.top, 3);
  EXPECT_EQ(borde.left, 3);
}

TEST_F(Botonera, RefusedDropsChangeNothing) {
  VentanaBotonera& v = abrir();
  ASSERT_TRUE(soltar_archivo(0, 1, "/m/keep.wav"));
  // Taken after one good drop, so that there is a file to compare with at the end.
  const std::string antes = read_file(config());

  // %FF decodes to a byte that cannot occur in UTF-8, so the path cannot be stored as text.
  EXPECT_FALSE(soltar_texto(0, 0, "file:///d/%FF.wav"));
  EXPECT_TRUE(v.linea_estado().get_visible());
  EXPECT_NE(v.linea_estado().get_text().raw().find("cannot be put on a button"), std::string::npos);
  // A comment, a web address and a relative path: no line names a local file by its full path.
  EXPECT_FALSE(soltar_texto(0, 0, "# only a comment\r\nhttp://x/a.mp3\r\nrel.wav\r\n"));
  // The tab character in the path is what gets this one refused.
  EXPECT_FALSE(soltar_archivo(0, 0, "/d/a\tb.wav"));
  // A file with no local path.
  GValue valor = G_VALUE_INIT;
  g_value_init(&valor, G_TYPE_FILE);
  g_value_take_object(&valor, g_file_new_for_uri("http://example.invalid/a.mp3"));
  // Starts as TRUE so that the FALSE checked below has to come from the handler.
  gboolean aceptado = TRUE;
  g_signal_emit_by_name(v.destino_archivo(0, 0)->gobj(), "drop", &valor, 1.0, 1.0, &aceptado);
  g_value_unset(&valor);
  EXPECT_FALSE(aceptado);

  EXPECT_EQ(read_file(config()), antes);
  EXPECT_FALSE(v.tabs()[0].botones[0].has_value());
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-vacio"));
}

TEST_F(Botonera, ContextMenuOffersRemovalOnlyOnAssignedButtonsAndLeavesNoPopoversBehind) {
  VentanaBotonera& v = abrir();
  ASSERT_TRUE(soltar_archivo(1, 5, "/m/x.wav"));
  v.cuaderno().set_current_page(1);  // a menu pops up only over a button on screen
  // Being mapped is not enough: the button must also have been given a size before a menu can be
  // placed on it.
  ASSERT_TRUE(ovtest::run_until([&] { return v.boton(1, 5).get_mapped() && v.boton(1, 5).get_width() > 0; }));
  ovtest::run_for(200ms);
  // GLib's warnings are counted from here, so those of start-up are left out; the count must be
  // the same after the hundred menus.
  const int avisos = ovtest::avisos_glib().load();

  clic_derecho(1, 4);
  ASSERT_NE(v.menu_abierto(), nullptr);
  // The empty slot 4 offers only the assignment; the assigned slot 5 offers the removal too.
  EXPECT_EQ(v.menu_abierto()->get_menu_model()->get_n_items(), 1);
  v.menu_abierto()->popdown();
  clic_derecho(1, 5);
  ASSERT_NE(v.menu_abierto(), nullptr);
  EXPECT_EQ(v.menu_abierto()->get_menu_model()->get_n_items(), 2);
  v.menu_abierto()->popdown();

  Gtk::Button& b = v.boton(1, 5);
  // A hundred rounds make a leak plain: if closed menus stayed attached, the button would end with
  // about a hundred popovers instead of one at most.
  for (int i = 0; i < 100; ++i) {
    clic_derecho(1, 5);
    Gtk::PopoverMenu* m = v.menu_abierto();
    ASSERT_NE(m, nullptr);
    // The menu must really be on screen before it is closed, and the window must have let go of it
    // before the next round. `m` is a plain pointer, so it is not used after that second wait.
    ASSERT_TRUE(ovtest::run_until([&] { return m->get_mapped(); }, 60s));
    m->popdown();
    ASSERT_TRUE(ovtest::run_until([&] { return v.menu_abierto() == nullptr; }, 60s));
  }
  EXPECT_TRUE(ovtest::run_until([&] { return popovers_en(b) <= 1; }, 60s)) << popovers_en(b);
  ovtest::run_for(20ms);
  EXPECT_LE(popovers_en(b), 1);
  EXPECT_EQ(ovtest::avisos_glib().load(), avisos);

  // "Remove" empties the slot on disk and on the button.
  clic_derecho(1, 5);
  // Runs the action by name, as choosing the menu's item would, through the action group the
  // button can reach.
  ASSERT_TRUE(b.activate_action("btn.quitar"));
  EXPECT_FALSE(sb::cargar()[1].botones[5].has_value());
  EXPECT_TRUE(b.has_css_class("fx-vacio"));
  EXPECT_EQ(b.get_name(), "");

  // "Assign" opens the chooser on the audio filter; cancelling it changes nothing.
  const std::string antes = read_file(config());
  clic_derecho(1, 5);
  ASSERT_TRUE(b.activate_action("btn.asignar"));
  // This reference keeps the dialog alive after the window drops its own, so that its visibility
  // can still be read after the cancel.
  auto selector = v.selector();
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->get_title(), "Select audio");
  EXPECT_TRUE(selector->get_modal());
  EXPECT_EQ(selector->get_transient_for(), ventana_.get());
  EXPECT_EQ(selector->get_accept_label(), "Open");
  EXPECT_EQ(selector->get_cancel_label(), "Cancel");
  ASSERT_TRUE(selector->get_filter());
  EXPECT_EQ(selector->get_filter()->get_name(), "Audio files");
  EXPECT_EQ(selector->get_filters()->get_n_items(), 2u);
  // Answers the dialog as its Cancel button would; the window must then forget the dialog and hide
  // it.
  g_signal_emit_by_name(selector->gobj(), "response", GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(v.selector());
  EXPECT_FALSE(selector->get_visible());
  selector.reset();
  ovtest::run_for(50ms);
  EXPECT_EQ(read_file(config()), antes);
}

// Runs what the focused `boton` does for the key combination `teclas` ("<Shift>F10"); false when nothing is bound.
bool pulsar_teclas(Gtk::Button& boton, const char* teclas) {
  // The parsed trigger is a new object owned here and released at the end; triggers are compared
  // by meaning and not by their text.
  GtkShortcutTrigger* buscada = gtk_shortcut_trigger_parse_string(teclas);
  bool hecho = false;
  // The shortcuts sit in the button's event controllers, so each controller is looked through, and
  // then each shortcut of those that hold shortcuts. Both loops stop at the first one that acts.
  GListModel* controles = gtk_widget_observe_controllers(GTK_WIDGET(boton.gobj()));
  for (guint i = 0; i < g_list_model_get_n_items(controles) && !hecho; ++i) {
    GObject* c = G_OBJECT(g_list_model_get_item(controles, i));
    if (GTK_IS_SHORTCUT_CONTROLLER(c)) {
      // A shortcut controller is itself a list model of its shortcuts.
      GListModel* atajos = G_LIST_MODEL(c);
      for (guint j = 0; j < g_list_model_get_n_items(atajos) && !hecho; ++j) {
        auto* atajo = GTK_SHORTCUT(g_list_model_get_item(atajos, j));
        GtkShortcutTrigger* t = gtk_shortcut_get_trigger(atajo);
        // A trigger of alternatives ("<Shift>F10|Menu") holds the wanted one as either of its two.
        const bool coincide =
            gtk_shortcut_trigger_equal(t, buscada) ||
            (GTK_IS_ALTERNATIVE_TRIGGER(t) &&
             (gtk_shortcut_trigger_equal(gtk_alternative_trigger_get_first(GTK_ALTERNATIVE_TRIGGER(t)), buscada) ||
              gtk_shortcut_trigger_equal(gtk_alternative_trigger_get_second(GTK_ALTERNATIVE_TRIGGER(t)), buscada)));
        if (coincide) {
          // The action is run directly, without a key event, and its answer becomes the result: a
          // shortcut that matches but declines leaves `hecho` false and the search goes on.
          hecho = gtk_shortcut_action_activate(gtk_shortcut_get_action(atajo), GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                               GTK_WIDGET(boton.gobj()), nullptr) != FALSE;
        }
        // g_list_model_get_item hands over a reference, so each item is released once it has been
        // looked at; the trigger and the action are only borrowed from the shortcut and need no
        // release.
        g_object_unref(atajo);
      }
    }
    g_object_unref(c);
  }
  g_object_unref(controles);
  g_object_unref(buscada);
  return hecho;
}

// Empty, a page says on its face how a button is filled; the keyboard opens a button's menu as the right click
// does.
TEST_F(Botonera, AnEmptyPageSaysHowToFillAButtonAndTheKeyboardOpensItsMenu) {
  VentanaBotonera& v = abrir();
  // The help belongs to the page on screen: it goes when that page gets its first button and comes
  // back on turning to a page that is still empty.
  EXPECT_TRUE(v.ayuda_vacia().get_visible());
  EXPECT_NE(v.ayuda_vacia().get_text().raw().find("Shift+F10"), std::string::npos) << v.ayuda_vacia().get_text();
  ASSERT_TRUE(soltar_archivo(0, 3, "/m/x.wav"));
  EXPECT_FALSE(v.ayuda_vacia().get_visible());
  v.cuaderno().set_current_page(2);
  EXPECT_TRUE(v.ayuda_vacia().get_visible());
  v.cuaderno().set_current_page(0);
  EXPECT_FALSE(v.ayuda_vacia().get_visible());

  // The page was changed and changed back, so the button must be on screen again before it can
  // take the focus and show a menu.
  ASSERT_TRUE(ovtest::run_until([&] { return v.boton(0, 4).get_mapped() && v.boton(0, 4).get_width() > 0; }));
  struct Caso {
    std::size_t ranura;
    const char* teclas;
    int opciones;  // "Assign", and "Remove" on an assigned button
  };
  // Slot 3 was assigned above and slot 4 is empty, so the number of items also shows that the menu
  // belongs to the right button. Both keys are tried on the empty one.
  for (const Caso& c : {Caso{3, "<Shift>F10", 2}, Caso{4, "Menu", 1}, Caso{4, "<Shift>F10", 1}}) {
    Gtk::Button& b = v.boton(0, c.ranura);
    b.grab_focus();
    ASSERT_TRUE(pulsar_teclas(b, c.teclas)) << c.teclas;
    Gtk::PopoverMenu* m = v.menu_abierto();
    ASSERT_NE(m, nullptr) << c.teclas;
    // The menu must hang from the button that had the focus, not from the one that last showed a
    // menu.
    EXPECT_EQ(m->get_parent(), &b);
    EXPECT_EQ(m->get_menu_model()->get_n_items(), c.opciones) << c.teclas;
    EXPECT_TRUE(ovtest::run_until([&] { return m->get_mapped(); }));
    m->popdown();
    ASSERT_TRUE(ovtest::run_until([&] { return v.menu_abierto() == nullptr; }));
  }
  // F10 alone is the window's menu key, not the button's.
  EXPECT_FALSE(pulsar_teclas(v.boton(0, 0), "F10"));
}

TEST_F(Botonera, DoubleClickOnATabTitleRenamesItEvenToNothing) {
  VentanaBotonera& v = abrir();
  // The first number is the count of presses: one click leaves the title as it is, and only the
  // second, sent below as 2, opens the entry.
  g_signal_emit_by_name(v.gesto_titulo(2)->gobj(), "released", 1, 3.0, 3.0);
  EXPECT_EQ(v.titulo(2).get_visible_child_name(), "label");
  EXPECT_FALSE(fs::exists(config()));

  g_signal_emit_by_name(v.gesto_titulo(2)->gobj(), "released", 2, 3.0, 3.0);
  EXPECT_EQ(v.titulo(2).get_visible_child_name(), "entry");
  EXPECT_EQ(v.entrada(2).get_text(), "FX3");
  // The spaces at both ends must come back from the label and from the disk: the name is not
  // trimmed.
  v.entrada(2).set_text(" Cortinas ");
  g_signal_emit_by_name(v.entrada(2).gobj(), "activate");
  EXPECT_EQ(v.titulo(2).get_visible_child_name(), "label");
  EXPECT_EQ(v.etiqueta(2).get_text(), " Cortinas ");
  EXPECT_EQ(sb::cargar()[2].nombre, " Cortinas ");

  g_signal_emit_by_name(v.gesto_titulo(2)->gobj(), "released", 2, 3.0, 3.0);
  // An empty name is a name like any other; it must not bring back "FX3".
  v.entrada(2).set_text("");
  g_signal_emit_by_name(v.entrada(2).gobj(), "activate");
  ovtest::run_for(20ms);
  EXPECT_EQ(v.etiqueta(2).get_text(), "");
  EXPECT_EQ(sb::cargar()[2].nombre, "");

  // Leaving the entry takes its text as Enter does.
  g_signal_emit_by_name(v.gesto_titulo(4)->gobj(), "released", 2, 3.0, 3.0);
  v.entrada(4).set_text("Voces");
  // Emitted on the entry's focus controller, so the test does not depend on where the real focus
  // is.
  g_signal_emit_by_name(v.foco_entrada(4)->gobj(), "leave");
  EXPECT_EQ(v.etiqueta(4).get_text(), "Voces");
  EXPECT_EQ(sb::cargar()[4].nombre, "Voces");

  // The next start shows the saved names.
  ventana_->hide();
  // `v` refers to a destroyed window from here on. The old window goes before the new one is made,
  // so what the new one shows can only have come from the file.
  ventana_.reset();
  VentanaBotonera& otra = abrir();
  EXPECT_EQ(otra.etiqueta(2).get_text(), "");
  EXPECT_EQ(otra.etiqueta(4).get_text(), "Voces");
}

TEST_F(Botonera, ClosedThenDeletedLeavesNoWarning) {
  abrir();
  // Counted after opening, so that only warnings from the closing and the deletion matter.
  const int avisos = ovtest::avisos_glib().load();
  // Closing destroys the window's widget at once; the object the program holds goes after it, and must still
  // take its styles off the display it put them on.
  ventana_->close();
  ovtest::run_for(0.02);
  ventana_.reset();
  EXPECT_EQ(ovtest::avisos_glib().load(), avisos);
}

TEST_F(Botonera, DamagedFileIsShownAndKeptAsBakOnTheFirstChange) {
  write_file(config(), kDanado);
  VentanaBotonera& v = abrir();
  EXPECT_TRUE(v.linea_estado().get_visible());
  EXPECT_NE(v.linea_estado().get_text().raw().find("damaged"), std::string::npos) << v.linea_estado().get_text();
  // The tab's name and the first button are recovered even though the text as a whole does not
  // parse.
  EXPECT_EQ(v.etiqueta(0).get_text(), "Jingles");
  EXPECT_EQ(v.boton(0, 0).get_label(), "A");
  // Opening alone must leave the damaged file byte for byte as it was; the copy is made with the
  // first change.
  EXPECT_EQ(read_file(config()), kDanado);

  ASSERT_TRUE(soltar_archivo(0, 39, "/m/nuevo.wav"));
  EXPECT_EQ(read_file(config().string() + ".bak"), kDanado);
  // With exceptions turned off, a text that does not parse gives a discarded value, so the check
  // below fails cleanly instead of throwing.
  const auto doc = nlohmann::json::parse(read_file(config()), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  // The index is the slot's number, so the list on disk keeps a place for the empty slots before
  // it.
  EXPECT_EQ(doc["tabs"][0]["botones"][39]["ruta"], "/m/nuevo.wav");
  // What was recovered from the damaged file is written into the new one and not lost with the
  // change.
  EXPECT_EQ(doc["tabs"][0]["nombre"], "Jingles");
}

// A file that cannot be read, or a folder that cannot be made, is named for what it is, not called damaged; nothing
// is written in its place and no copy of it is promised.
TEST_F(Botonera, AnUnreadableFileOrAFolderThatCannotBeMadeSaysWhatHappened) {
  const fs::path carpeta = config().parent_path();
  struct Caso {
    std::string que;
    // Sets up the obstacle just before the window opens, in a place that has been cleared.
    std::function<void()> preparar;
    std::vector<std::string> dice;
  };
  const std::vector<Caso> casos = {
      {"a FIFO in place of the file",
       [&] {
         fs::create_directories(carpeta);
         // Opening a FIFO to read normally waits for a writer, so a reader that did not look at
         // the kind of file first could hang here. A failed ASSERT leaves only this lambda, not
         // the test.
         ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
       },
       {"cannot be read", "FIFO", config().string()}},
      {"a folder in place of the file",
       [&] { fs::create_directories(config()); },
       {"cannot be read", "carpeta", config().string()}},
      {"a file in place of the folder",
       [&] {
         // Only the parent is made, so that a plain file can take the place of the panel's folder.
         fs::create_directories(data());
         write_file(carpeta, "no soy una carpeta");
       },
       {"cannot be created", carpeta.string()}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // Clears what the last case left, whether that is a folder, a FIFO or a folder named like the
    // file.
    fs::remove_all(carpeta);
    c.preparar();
    VentanaBotonera& v = abrir();
    const std::string linea = v.linea_estado().get_text();
    EXPECT_TRUE(v.linea_estado().get_visible());
    for (const std::string& d : c.dice) EXPECT_NE(linea.find(d), std::string::npos) << linea;
    EXPECT_EQ(linea.find("damaged"), std::string::npos) << linea;
    EXPECT_EQ(linea.find(".bak"), std::string::npos) << linea;
    EXPECT_FALSE(soltar_archivo(0, 0, "/m/x.wav"));  // nothing is written in its place
    EXPECT_FALSE(fs::exists(config().string() + ".bak"));
    // Each case needs a window that starts afresh, since the obstacle is met when it opens.
    ventana_->hide();
    ventana_.reset();
  }
  // The last case put a plain file here, and neither the opening nor the refused drop may have
  // replaced it.
  EXPECT_TRUE(fs::is_regular_file(carpeta));
}

TEST_F(Botonera, AChangeThatCannotBeSavedIsUndone) {
  fs::create_directories(config());  // a folder where the file should be: nothing can be written there
  VentanaBotonera& v = abrir();
  // The refusal reaches the drag's source as well: the slot is empty again in memory and on the
  // button, so the window does not show what the disk lacks.
  EXPECT_FALSE(soltar_archivo(0, 0, "/m/x.wav"));
  EXPECT_FALSE(v.tabs()[0].botones[0].has_value());
  EXPECT_TRUE(v.boton(0, 0).has_css_class("fx-vacio"));
  EXPECT_NE(v.linea_estado().get_text().raw().find("could not be saved"), std::string::npos)
      << v.linea_estado().get_text();

  g_signal_emit_by_name(v.gesto_titulo(0)->gobj(), "released", 2, 3.0, 3.0);
  v.entrada(0).set_text("Nuevo");
  g_signal_emit_by_name(v.entrada(0).gobj(), "activate");
  // A rename is undone in the same way, in the label and in the data behind it, although the entry
  // had taken the new text.
  EXPECT_EQ(v.etiqueta(0).get_text(), "FX1");
  EXPECT_EQ(v.tabs()[0].nombre, "FX1");
  // The obstacle is still there, so no failed save removed it to make room for the file.
  EXPECT_TRUE(fs::is_directory(config()));
}

}  // namespace
