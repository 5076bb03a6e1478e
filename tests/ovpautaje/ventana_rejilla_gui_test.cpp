// The grid editor's window in-process on the rig's display: the cell loaded at start, saving, the question
// before unsaved edits are replaced, hour and day copies by drop, the item list and its sources, and the
// sweeper folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/marca_archivo.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"
#include "ovpautaje/ventana_en_ingles.hpp"
#include "support/archivo_grande.hpp"
#include "support/pulso_bucle.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::ui::VentanaRejilla;
using Items = std::vector<std::string>;

void clic(Gtk::Button& boton) { g_signal_emit_by_name(boton.gobj(), "clicked"); }

class RejillaVentana : public ovtest::VentanaEnIngles<VentanaRejilla> {
 protected:
  VentanaRejilla& abrir() {
    ventana_ = std::make_unique<VentanaRejilla>(app_);
    ventana_->present();
    EXPECT_TRUE(ovtest::run_until([&] { return ventana_->get_mapped() && quieto(); }));
    return *ventana_;
  }
  bool quieto() const {
    return ventana_->panel_arbol().lecturas_pendientes() == 0 && ventana_->soltados_pendientes() == 0 &&
           !ventana_->cargando();
  }
  bool esperar_quieto() {
    return ovtest::run_until([&] { return quieto(); });
  }
  // A click, then whatever it started (the cell it shows) is let finish.
  void pulsar(Gtk::Button& boton) {
    clic(boton);
    EXPECT_TRUE(esperar_quieto());
  }

  fs::path mus(int d, int h) const {
    return data() / "parrilla" / std::to_string(d) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus");
  }
  fs::path pisador(int d, int h) const {
    return data() / "parrilla" / std::to_string(d) / (std::to_string(h) + "-" + std::to_string(h + 1) + ".pisador");
  }

  std::string estado_texto() const {
    return ventana_->linea_estado().get_visible() ? ventana_->linea_estado().get_text().raw() : "";
  }
  std::optional<std::size_t> fila_elegida() { return ov::ui::seleccion_indice(ventana_->vista_items()); }
  void elegir_fila(std::size_t fila) { ov::ui::seleccionar_fila(ventana_->vista_items(), fila); }

  // The hours and the day that carry the selection classes, as "dia/hora".
  std::string resaltado() {
    std::string out;
    for (std::uint8_t d = 1; d <= 7; ++d) {
      if (ventana_->boton_dia(d).has_css_class("dia-sel")) out += std::to_string(d);
    }
    out += "/";
    for (std::uint8_t h = 0; h < 24; ++h) {
      if (ventana_->boton_hora(h).has_css_class("hora-sel")) out += ventana_->boton_hora(h).get_label();
    }
    return out;
  }

  bool soltar_texto(Glib::RefPtr<Gtk::DropTarget> destino, const std::string& texto) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_STRING);
    g_value_set_string(&valor, texto.c_str());
    gboolean aceptado = FALSE;
    g_signal_emit_by_name(destino->gobj(), "drop", &valor, 5.0, 5.0, &aceptado);
    g_value_unset(&valor);
    EXPECT_TRUE(esperar_quieto());
    return aceptado != FALSE;
  }
  bool soltar_archivo(const std::string& ruta) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_FILE);
    g_value_take_object(&valor, g_file_new_for_path(ruta.c_str()));
    gboolean aceptado = FALSE;
    g_signal_emit_by_name(ventana_->destino_items()->gobj(), "drop", &valor, 5.0, 5.0, &aceptado);
    g_value_unset(&valor);
    EXPECT_TRUE(esperar_quieto());
    return aceptado != FALSE;
  }
  // Answers the open question; false when none is open.
  bool contestar(Gtk::Button& (ov::ui::PreguntaGuardar::*boton)()) {
    auto* p = ventana_->pregunta();
    if (p == nullptr) return false;
    pulsar((p->*boton)());
    ovtest::run_for(5ms);
    return esperar_quieto();
  }
};

TEST_F(RejillaVentana, StartsOnMondayMidnightWithItsCellAndSaveAtOnceRewritesTheSameBytes) {
  write_file(mus(1, 0), "a\nb\n");
  write_file(pisador(1, 0), "/p");
  const int avisos = ovtest::avisos_glib();
  auto& v = abrir();
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
  EXPECT_EQ(v.get_title(), "Specific Schedule - Ondivo");
  for (int d = 1; d <= 7; ++d) EXPECT_TRUE(fs::is_directory(data() / "parrilla" / std::to_string(d))) << d;
  EXPECT_EQ(v.items(), (Items{"a", "b"}));
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "/p");
  EXPECT_EQ(resaltado(), "1/00");
  EXPECT_FALSE(v.modificado());

  pulsar(v.boton_grabar());
  EXPECT_EQ(read_file(mus(1, 0)), "a\nb\n");
  EXPECT_EQ(read_file(pisador(1, 0)), "/p");
  EXPECT_EQ(estado_texto(), "");

  // Three columns of eight: 00–07 down the first.
  auto etiqueta = [&](int col, int fila) {
    auto* b = dynamic_cast<Gtk::Button*>(v.rejilla_horas().get_child_at(col, fila));
    return b != nullptr ? b->get_label().raw() : std::string("none");
  };
  for (int f = 0; f < 8; ++f) EXPECT_EQ(etiqueta(0, f), "0" + std::to_string(f));
  EXPECT_EQ(etiqueta(1, 0), "08");
  EXPECT_EQ(etiqueta(2, 7), "23");
  EXPECT_EQ(v.boton_hora(7).get_tooltip_text().raw(), "Click: view hour 07 | Drag: copy schedule");

  // Each button drags its payload from its label.
  auto carga = [](const Glib::RefPtr<Gtk::DragSource>& origen) {
    GValue valor = G_VALUE_INIT;
    g_value_init(&valor, G_TYPE_STRING);
    std::string out = "none";
    if (gdk_content_provider_get_value(origen->get_content()->gobj(), &valor, nullptr)) {
      out = g_value_get_string(&valor);
    }
    g_value_unset(&valor);
    return out;
  };
  EXPECT_EQ(carga(v.origen_hora(7)), "H:7");
  EXPECT_EQ(carga(v.origen_dia(3)), "D:3");
  EXPECT_EQ(v.origen_hora(7)->get_widget(), v.boton_hora(7).get_child());
  EXPECT_EQ(v.boton_dia(3).get_label().raw(), "Wednesday");

  // The toolbar's drawn images decode and are shown at 22×22.
  for (Gtk::Button* b : {&v.boton_subir(), &v.boton_bajar(), &v.boton_eliminar()}) {
    auto* imagen = dynamic_cast<Gtk::Image*>(b->get_child());
    ASSERT_NE(imagen, nullptr) << b->get_tooltip_text();
    EXPECT_EQ(imagen->get_pixel_size(), 22);
    ASSERT_TRUE(imagen->get_paintable());
    EXPECT_EQ(imagen->get_paintable()->get_intrinsic_width(), 22);
  }
}

TEST_F(RejillaVentana, StyleSheetParsesWithoutErrors) {
  auto proveedor = Gtk::CssProvider::create();
  int errores = 0;
  proveedor->signal_parsing_error().connect(
      [&](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error&) { ++errores; });
  proveedor->load_from_data(ov::rejilla::kEstiloRejilla);
  EXPECT_EQ(errores, 0);
}

// Closed by its close button and then deleted, the editor takes its style off the display without a warning; a
// style left behind would weigh on every window opened after it.
TEST_F(RejillaVentana, ClosedAndDeletedLeavesNoWarning) {
  abrir();
  const int avisos = ovtest::avisos_glib();
  // Closing destroys the window's widget at once; the object the program holds goes after it.
  ventana_->close();
  ovtest::run_for(0.02);
  ventana_.reset();
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

TEST_F(RejillaVentana, UnsavedEditsAreAskedAboutBeforeAnotherCellIsShown) {
  auto& v = abrir();
  pulsar(v.boton_dia(3));
  pulsar(v.boton_hora(5));
  EXPECT_EQ(resaltado(), "3/05");
  pulsar(v.boton_marca());
  EXPECT_EQ(v.items(), Items{"Hora"});
  EXPECT_EQ(fila_elegida(), 0u);
  pulsar(v.boton_grabar());
  EXPECT_EQ(read_file(mus(3, 5)), "Hora\n");
  EXPECT_FALSE(v.modificado());

  pulsar(v.boton_marca());
  pulsar(v.boton_hora(7));
  ASSERT_NE(v.pregunta(), nullptr);
  EXPECT_EQ(v.pregunta()->texto().get_text().raw(), "Save the changes to Wednesday 05:00?");
  EXPECT_TRUE(v.pregunta()->get_modal());
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_cancelar));
  EXPECT_EQ(v.pregunta(), nullptr);
  EXPECT_EQ(resaltado(), "3/05");
  EXPECT_EQ(v.items(), (Items{"Hora", "Hora"}));

  // Load asks the same way; No discards and goes on.
  pulsar(v.boton_leer());
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_no));
  EXPECT_EQ(v.items(), Items{"Hora"});
  pulsar(v.boton_marca());
  pulsar(v.boton_hora(7));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_no));
  EXPECT_EQ(resaltado(), "3/07");
  EXPECT_TRUE(v.items().empty());
  EXPECT_EQ(read_file(mus(3, 5)), "Hora\n");

  pulsar(v.boton_hora(5));  // nothing to lose: no question
  EXPECT_EQ(v.pregunta(), nullptr);
  v.entrada_pisador().set_text("/pis");
  pulsar(v.boton_dia(1));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_si));
  EXPECT_EQ(read_file(pisador(3, 5)), "/pis");
  EXPECT_EQ(resaltado(), "1/05");
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "");
}

TEST_F(RejillaVentana, YesWhoseSaveFailsStaysOnTheEditedCell) {
  write_file(mus(1, 1), "keep\n");
  auto& v = abrir();
  pulsar(v.boton_hora(1));
  // The list becomes a folder: the save cannot replace it.
  fs::remove(mus(1, 1));
  fs::create_directories(mus(1, 1));
  pulsar(v.boton_marca());
  pulsar(v.boton_hora(2));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_si));
  EXPECT_EQ(resaltado(), "1/01");
  EXPECT_EQ(v.items(), (Items{"keep", "Hora"}));
  EXPECT_NE(estado_texto().find("could not be saved"), std::string::npos) << estado_texto();
  EXPECT_TRUE(v.modificado());
}

TEST_F(RejillaVentana, HourAndDayDropsCopyGridFilesAndShowTheTarget) {
  write_file(mus(3, 5), "x\ny\n");
  write_file(mus(3, 9), "old\n");
  write_file(pisador(3, 9), "/old");
  write_file(mus(1, 0), "m0\n");
  write_file(pisador(1, 0), "/pm");
  write_file(mus(1, 9), "m9\n");
  write_file(mus(5, 3), "f3\n");
  auto& v = abrir();
  v.fijar_origen_local([](GtkDropTarget*) { return true; });
  pulsar(v.boton_dia(3));

  EXPECT_TRUE(soltar_texto(v.destino_hora(9), "H:5"));
  EXPECT_EQ(read_file(mus(3, 9)), "x\ny\n");
  EXPECT_FALSE(fs::exists(pisador(3, 9)));
  EXPECT_EQ(resaltado(), "3/09");
  EXPECT_EQ(v.items(), (Items{"x", "y"}));

  EXPECT_TRUE(soltar_texto(v.destino_dia(5), "D:1"));
  for (int h = 0; h < 24; ++h) {
    const std::string esperado = h == 0 ? "m0\n" : h == 9 ? "m9\n" : "\n";
    EXPECT_EQ(read_file(mus(5, h)), esperado) << h;
  }
  EXPECT_EQ(read_file(pisador(5, 0)), "/pm");
  EXPECT_EQ(resaltado(), "5/09");
  EXPECT_EQ(v.items(), Items{"m9"});

  // Texts that are not our payloads are refused and write nothing.
  const std::string antes = read_file(mus(5, 9));
  for (const char* texto : {"hello", "H:24", "D:8", "file:///etc/passwd"}) {
    EXPECT_FALSE(soltar_texto(v.destino_hora(9), texto)) << texto;
    EXPECT_FALSE(soltar_texto(v.destino_dia(2), texto)) << texto;
  }
  EXPECT_EQ(read_file(mus(5, 9)), antes);
  EXPECT_FALSE(fs::exists(mus(2, 9)));

  // A payload dropped from another program (no drag of ours behind it) does nothing.
  v.fijar_origen_local([](GtkDropTarget*) { return false; });
  EXPECT_FALSE(soltar_texto(v.destino_hora(2), "H:9"));
  EXPECT_EQ(read_file(mus(5, 2)), "\n");
  EXPECT_EQ(resaltado(), "5/09");
}

TEST_F(RejillaVentana, ACopyThatWouldReplaceEditsAsksAndCancelMakesNoCopy) {
  write_file(mus(1, 5), "five\n");
  write_file(mus(1, 9), "nine\n");
  auto& v = abrir();
  v.fijar_origen_local([](GtkDropTarget*) { return true; });
  pulsar(v.boton_marca());
  EXPECT_TRUE(soltar_texto(v.destino_hora(9), "H:5"));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_cancelar));
  EXPECT_EQ(read_file(mus(1, 9)), "nine\n");
  EXPECT_EQ(resaltado(), "1/00");
  EXPECT_EQ(v.items(), Items{"Hora"});

  // Tuesday onto hour 12 while 00 is shown copies into the shown day but replaces nothing on screen.
  write_file(mus(2, 12), "tue12\n");
  EXPECT_TRUE(soltar_texto(v.destino_hora(12), "D:2"));
  EXPECT_EQ(v.pregunta(), nullptr);
  EXPECT_EQ(read_file(mus(1, 12)), "tue12\n");
  EXPECT_EQ(v.items(), Items{"Hora"});

  // An unreadable source leaves the target as it was and says so.
  write_file(mus(1, 3), "/m/\xff.mp3\n");
  write_file(mus(1, 4), "four\n");
  EXPECT_TRUE(soltar_texto(v.destino_hora(4), "H:3"));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_no));
  EXPECT_EQ(read_file(mus(1, 4)), "four\n");
  EXPECT_EQ(resaltado(), "1/04");
  EXPECT_EQ(v.items(), Items{"four"});
  EXPECT_NE(estado_texto().find("could not be copied"), std::string::npos) << estado_texto();
}

TEST_F(RejillaVentana, DroppedFilesAndFoldersAreAddedOrRefusedWithAReason) {
  const fs::path m = home() / "m";
  fs::create_directories(m / "rock");
  write_file(m / "X.MP3", "x");
  write_file(m / "list.ondivo", "x");
  write_file(m / "notes.txt", "x");
  auto& v = abrir();

  EXPECT_TRUE(soltar_archivo((m / "rock").string()));
  EXPECT_TRUE(soltar_archivo((m / "X.MP3").string()));
  EXPECT_EQ(v.items(), (Items{(m / "rock").string() + "/*", (m / "X.MP3").string()}));
  EXPECT_EQ(fila_elegida(), 1u);

  for (const char* nombre : {"list.ondivo", "notes.txt"}) {
    soltar_archivo((m / nombre).string());
    EXPECT_NE(estado_texto().find((m / nombre).string()), std::string::npos) << estado_texto();
  }
  EXPECT_FALSE(soltar_archivo((m / "b\xff.mp3").string()));
  EXPECT_EQ(estado_texto(), "The file name is not valid UTF-8: " + m.string() + "/b\xEF\xBF\xBD.mp3");
  EXPECT_FALSE(soltar_archivo((m / "a\tb.mp3").string()));
  EXPECT_NE(estado_texto().find("tab or a line break"), std::string::npos) << estado_texto();
  EXPECT_EQ(v.items().size(), 2u);
}

TEST_F(RejillaVentana, ToolbarMovesAndDeletesItemsOneAtATime) {
  write_file(mus(1, 0), "a\nb\nc\n");
  auto& v = abrir();
  elegir_fila(0);
  pulsar(v.boton_subir());
  EXPECT_EQ(v.items(), (Items{"a", "b", "c"}));
  EXPECT_EQ(fila_elegida(), 0u);
  elegir_fila(2);
  pulsar(v.boton_bajar());
  EXPECT_EQ(v.items(), (Items{"a", "b", "c"}));
  EXPECT_EQ(fila_elegida(), 2u);
  EXPECT_FALSE(v.modificado());

  pulsar(v.boton_subir());
  EXPECT_EQ(v.items(), (Items{"a", "c", "b"}));
  EXPECT_EQ(fila_elegida(), 1u);
  pulsar(v.boton_bajar());
  EXPECT_EQ(v.items(), (Items{"a", "b", "c"}));
  EXPECT_EQ(fila_elegida(), 2u);
  EXPECT_FALSE(v.modificado());  // back to what was loaded

  pulsar(v.boton_eliminar());
  EXPECT_EQ(v.items(), (Items{"a", "b"}));
  EXPECT_EQ(fila_elegida(), std::nullopt);
  pulsar(v.boton_eliminar());
  EXPECT_EQ(v.items(), (Items{"a", "b"}));
  EXPECT_TRUE(v.modificado());
}

TEST_F(RejillaVentana, FolderTreeAndFileListAddTheirRows) {
  const fs::path m = home() / "m";
  write_file(m / "a.mp3", "x");
  write_file(m / "list.ondivo", "x");
  write_file(m / "raro-\xff.mp3", "x");
  auto& v = abrir();
  auto& panel = v.panel_arbol();
  Gtk::TreeModel::iterator fila_m;
  panel.modelo_arbol()->foreach_iter([&](const Gtk::TreeModel::iterator& it) {
    if (Glib::ustring((*it)[ov::ui::columnas_arbol().bytes]).raw() != m.string()) return false;
    fila_m = it;
    return true;
  });
  ASSERT_TRUE(fila_m);
  const auto camino = panel.modelo_arbol()->get_path(fila_m);
  panel.vista_arbol().expand_to_path(camino);
  panel.vista_arbol().get_selection()->select(fila_m);
  ASSERT_TRUE(esperar_quieto());

  // No whole-folder row: folders come from the tree.
  std::vector<std::string> nombres;
  for (const auto& f : panel.modelo_archivos()->children()) {
    nombres.push_back(Glib::ustring(f[ov::ui::columnas_archivos().nombre]).raw());
  }
  EXPECT_EQ(nombres, (std::vector<std::string>{"a.mp3", "list.ondivo", "?"}));

  panel.vista_arbol().row_activated(camino, *panel.vista_arbol().get_column(0));
  auto& archivos = panel.vista_archivos();
  archivos.row_activated(Gtk::TreePath("1"), *archivos.get_column(0));
  EXPECT_EQ(v.items(), (Items{m.string() + "/*", (m / "list.ondivo").string()}));
  archivos.row_activated(Gtk::TreePath("2"), *archivos.get_column(0));
  EXPECT_NE(estado_texto().find("not valid UTF-8"), std::string::npos) << estado_texto();
  EXPECT_EQ(v.items().size(), 2u);
}

TEST_F(RejillaVentana, SweeperFolderIsStoredTrimmedAndABlankEntryRemovesIt) {
  auto& v = abrir();
  v.entrada_pisador().set_text("  /x ");
  EXPECT_TRUE(v.modificado());
  pulsar(v.boton_grabar());
  EXPECT_EQ(read_file(pisador(1, 0)), "/x");
  EXPECT_EQ(read_file(mus(1, 0)), "\n");
  v.entrada_pisador().set_text(" ");
  pulsar(v.boton_grabar());
  EXPECT_FALSE(fs::exists(pisador(1, 0)));

  // The chooser's folder goes into the entry only when it can be stored.
  v.elegir_pisador("/music/pis\xff");
  EXPECT_NE(estado_texto().find("not valid UTF-8"), std::string::npos) << estado_texto();
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), " ");
  v.elegir_pisador("/music/pisadores");
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "/music/pisadores");
  EXPECT_EQ(estado_texto(), "");
}

TEST_F(RejillaVentana, UnreadableCellIsShownAsAnErrorAndNeverSavedOver) {
  const std::string malo = "/m/\xff.mp3\n";
  write_file(mus(1, 0), malo);
  write_file(pisador(1, 0), "/p");
  auto& v = abrir();
  EXPECT_TRUE(v.items().empty());
  EXPECT_NE(estado_texto().find("could not be read"), std::string::npos) << estado_texto();
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "/p");

  pulsar(v.boton_marca());
  pulsar(v.boton_grabar());
  EXPECT_EQ(read_file(mus(1, 0)), malo);
  EXPECT_EQ(read_file(pisador(1, 0)), "/p");
  EXPECT_NE(estado_texto().find("could not be read"), std::string::npos) << estado_texto();

  pulsar(v.boton_hora(1));
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_no));
  EXPECT_EQ(estado_texto(), "");  // a readable cell clears it
  EXPECT_EQ(read_file(mus(1, 0)), malo);
}

TEST_F(RejillaVentana, ClosingWithUnsavedEditsAsksFirst) {
  auto& v = abrir();
  v.set_hide_on_close(true);  // the test owns the window: a close hides it rather than destroying it
  pulsar(v.boton_marca());
  v.close();
  ovtest::run_for(5ms);
  ASSERT_NE(v.pregunta(), nullptr);
  EXPECT_TRUE(v.get_visible());
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_cancelar));
  EXPECT_TRUE(v.get_visible());
  v.close();
  ASSERT_TRUE(contestar(&ov::ui::PreguntaGuardar::boton_si));
  EXPECT_EQ(read_file(mus(1, 0)), "Hora\n");
  EXPECT_FALSE(v.get_visible());
}

// A music list of a few MiB, as one built by dropping a whole archive's folders has: one long path per line.
// Returns the number of items.
std::size_t escribir_mus_grande(const fs::path& ruta, std::size_t bytes) {
  return ovtest::escribir_lineas_hasta(ruta, bytes, [](std::size_t n) {
    return "/srv/música/Archivo/Década " + std::to_string(1960 + 10 * (n % 6)) + "/Intérprete " +
           std::to_string(n % 900) + "/Álbum " + std::to_string(n % 37) + "/" + std::to_string(n) +
           " - Canción número " + std::to_string(n) + ".mp3\n";
  });
}

// A grid cell of 3.5 MiB (within the 4 MiB bound) is read off the main loop: the window shows that it is
// reading it and neither edits nor saves it meanwhile (an empty list saved then would empty the grid), the
// loop keeps turning, the items arrive; a cell left before they arrive is never shown, and a window closed
// meanwhile gets nothing.
TEST_F(RejillaVentana, ALargeCellIsReadOffTheMainLoopAndOneLeftMeanwhileIsNeverShown) {
  const std::size_t items = escribir_mus_grande(mus(1, 0), 3500u << 10);
  write_file(pisador(1, 0), "/srv/pisadores/mañana");
  write_file(mus(1, 1), "/m/una.mp3\n");
  const ovtest::Marca antes = ovtest::marca(mus(1, 0));
  const int avisos = ovtest::avisos_glib();

  ventana_ = std::make_unique<VentanaRejilla>(app_);
  auto& v = *ventana_;
  EXPECT_TRUE(v.cargando());
  EXPECT_TRUE(v.aviso_carga().get_visible());
  EXPECT_EQ(v.texto_carga().get_text().raw(), "Reading the grid of Monday 00:00…");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&v.vista_items(), &v.entrada_pisador(), &v.boton_grabar(),
                                                            &v.boton_marca(), &v.boton_eliminar()}) {
    EXPECT_FALSE(w->get_sensitive()) << w->get_name();
  }
  EXPECT_FALSE(v.modificado());
  clic(v.boton_marca());
  EXPECT_TRUE(v.items().empty());
  EXPECT_FALSE(v.guardar());
  EXPECT_EQ(estado_texto(), "The grid of Monday 00:00 is still being read; nothing was changed.");
  EXPECT_EQ(ovtest::marca(mus(1, 0)), antes);

  ovtest::PulsoBucle pulso;
  v.present();
  std::size_t latidos_leyendo = 0;
  ASSERT_TRUE(ovtest::run_until([&] {
    if (v.cargando()) latidos_leyendo = pulso.latidos();
    return !v.cargando();
  }));
  EXPECT_GE(latidos_leyendo, 1u);
  const Items todos = v.items();
  ASSERT_EQ(todos.size(), items);
  EXPECT_EQ(todos.front(), "/srv/música/Archivo/Década 1960/Intérprete 0/Álbum 0/0 - Canción número 0.mp3");
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "/srv/pisadores/mañana");
  EXPECT_FALSE(v.aviso_carga().get_visible());
  EXPECT_TRUE(v.vista_items().get_sensitive());
  EXPECT_TRUE(v.boton_grabar().get_sensitive());
  EXPECT_FALSE(v.modificado());

  // Loading the large cell again, once the window is on screen: the loop never waits for the file.
  pulsar(v.boton_hora(1));
  const auto leida = std::chrono::steady_clock::now();
  pulso.reiniciar();
  clic(v.boton_hora(0));
  latidos_leyendo = 0;
  ASSERT_TRUE(ovtest::run_until([&] {
    if (v.cargando()) latidos_leyendo = pulso.latidos();
    return !v.cargando();
  }));
  const auto lectura = std::chrono::steady_clock::now() - leida;
  // The loop kept turning while the file was read and its rows listed a slice at a time: read and parsed on
  // the main loop, this file held it for the whole read, with no turn in between.
  EXPECT_GE(latidos_leyendo, 3u);
  EXPECT_EQ(v.items().size(), items);

  // The large cell chosen and left at once: its items come back after the small one's and are dropped.
  const auto espera =
      std::max<std::chrono::milliseconds>(500ms, 4 * std::chrono::duration_cast<std::chrono::milliseconds>(lectura));
  clic(v.boton_hora(1));
  clic(v.boton_hora(0));
  clic(v.boton_hora(1));
  ASSERT_TRUE(esperar_quieto());
  ovtest::run_for(espera);
  EXPECT_EQ(resaltado(), "1/01");
  EXPECT_EQ(v.items(), Items{"/m/una.mp3"});
  EXPECT_EQ(v.entrada_pisador().get_text().raw(), "");
  EXPECT_FALSE(v.modificado());

  // The window closes while the large cell is read: its items reach no one.
  clic(v.boton_hora(0));
  ASSERT_TRUE(v.cargando());
  ventana_.reset();
  ovtest::run_for(espera);
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
  EXPECT_EQ(ovtest::marca(mus(1, 0)), antes);
}

}  // namespace
