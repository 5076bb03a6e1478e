// The schedule editor's window in-process on the rig's display: the slot on show, the day and date controls,
// and the folder pane adding files to the slot.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/marca_archivo.hpp"
#include "ovpautaje/ui/ventana_principal.hpp"
#include "ovpautaje/ventana_en_ingles.hpp"
#include "support/archivo_grande.hpp"
#include "support/pulso_bucle.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::ui::VentanaPrincipal;

constexpr const char* kA = "/m/a.mp3|1234567|20250101|20991231\n";
constexpr const char* kAbierta = "/m/o.mp3|1234567|0|0\n";
constexpr const char* kB = "/m/b.mp3|135|20250101|20991231\n";

std::string hoy() { return ov::formato_fecha(ov::fecha_hoy()); }

void pulsar(Gtk::Button& boton) { g_signal_emit_by_name(boton.gobj(), "clicked"); }

using ovtest::Marca;
using ovtest::marca;

class EditorVentana : public ovtest::VentanaEnIngles<VentanaPrincipal> {
 protected:
  void abrir() {
    ventana_ = std::make_unique<VentanaPrincipal>(app_);
    ventana_->present();
    ASSERT_TRUE(quieto());
  }
  bool quieto() {
    return ovtest::run_until(
        [&] { return ventana_->panel_arbol().lecturas_pendientes() == 0 && !ventana_->cargando(); });
  }
  fs::path slot(const char* tipo, int h, int m) const {
    return data() / tipo / std::to_string(h) / (std::to_string(m) + ".com");
  }

  // "name|days|start|end" per row of the schedule list.
  std::vector<std::string> lista() const {
    const auto& c = ov::ui::columnas_pautaje();
    std::vector<std::string> out;
    for (const auto& f : ventana_->store()->children()) {
      out.push_back(Glib::ustring(f[c.nombre]).raw() + "|" + Glib::ustring(f[c.dias]).raw() + "|" +
                    Glib::ustring(f[c.inicio]).raw() + "|" + Glib::ustring(f[c.fin]).raw());
    }
    return out;
  }

  // The tree row whose path is `carpeta`.
  Gtk::TreeModel::iterator fila_arbol(const fs::path& carpeta) {
    Gtk::TreeModel::iterator hallada;
    ventana_->panel_arbol().modelo_arbol()->foreach_iter([&](const Gtk::TreeModel::iterator& it) {
      if (Glib::ustring((*it)[ov::ui::columnas_arbol().bytes]).raw() == carpeta.string()) {
        hallada = it;
        return true;
      }
      return false;
    });
    return hallada;
  }
  std::vector<std::string> hijos(const Gtk::TreeModel::iterator& fila) {
    std::vector<std::string> out;
    for (const auto& h : fila->children()) out.push_back(Glib::ustring(h[ov::ui::columnas_arbol().texto]));
    return out;
  }
  void expandir(const fs::path& carpeta) {
    auto fila = fila_arbol(carpeta);
    ASSERT_TRUE(fila) << carpeta;
    auto& vista = ventana_->panel_arbol().vista_arbol();
    const auto camino = ventana_->panel_arbol().modelo_arbol()->get_path(fila);
    // The operator opens a folder only once its parents are open.
    vista.collapse_row(camino);
    vista.expand_to_path(camino);
    ASSERT_TRUE(quieto());
  }
  void seleccionar(const fs::path& carpeta) {
    auto fila = fila_arbol(carpeta);
    ASSERT_TRUE(fila) << carpeta;
    auto padre = ventana_->panel_arbol().modelo_arbol()->get_path(fila);
    if (padre.up() && !padre.empty()) ventana_->panel_arbol().vista_arbol().expand_to_path(padre);
    ventana_->panel_arbol().vista_arbol().get_selection()->select(fila);
    ASSERT_TRUE(quieto());
  }
  std::vector<std::string> archivos() {
    std::vector<std::string> out;
    for (const auto& f : ventana_->panel_arbol().modelo_archivos()->children()) {
      out.push_back(Glib::ustring(f[ov::ui::columnas_archivos().nombre]));
    }
    return out;
  }
  void activar(std::size_t fila) {
    auto& vista = ventana_->panel_arbol().vista_archivos();
    vista.row_activated(Gtk::TreePath(std::to_string(fila)), *vista.get_column(0));
  }
  std::string estado_texto() {
    return ventana_->linea_estado().get_visible() ? ventana_->linea_estado().get_text() : "";
  }
};

TEST_F(EditorVentana, ShowsTheSlotFromTheStartAndFollowsKindHourAndMinute) {
  write_file(slot("comerciales", 0, 0), std::string(kA) + kAbierta + kB);
  write_file(slot("comerciales", 0, 35), "/m/c35.mp3|1|20250101|20250102\n");
  write_file(slot("eventos", 0, 35), "Hora|7|20250101|20250102\n");
  abrir();
  EXPECT_EQ(ventana_->get_title(), "OV Schedule");
  for (int h = 0; h < 24; ++h) EXPECT_TRUE(fs::is_directory(data() / "eventos-espera" / std::to_string(h)));

  const std::vector<std::string> al_inicio = {"a|1234567|20250101|20991231", "o|1234567|—|—",
                                              "b|135|20250101|20991231"};
  EXPECT_EQ(lista(), al_inicio);

  ventana_->combo_minuto().set_active(7);
  ASSERT_TRUE(quieto());
  EXPECT_EQ(lista(), std::vector<std::string>{"c35|1|20250101|20250102"});
  ventana_->combo_tipo().set_active(1);
  ASSERT_TRUE(quieto());
  EXPECT_EQ(+ventana_->estado()->hora, 0);
  EXPECT_EQ(+ventana_->estado()->minuto, 35);
  EXPECT_EQ(lista(), std::vector<std::string>{"Hora|7|20250101|20250102"});
  ventana_->combo_hora().set_active(23);
  ASSERT_TRUE(quieto());
  EXPECT_TRUE(lista().empty());
  EXPECT_EQ(estado_texto(), "");
}

// A silent WAV of `segundos` (8 kHz, 8 bits, mono): its length is read from its header.
void wav(const fs::path& ruta, std::uint32_t segundos) {
  const std::uint32_t datos = segundos * 8000;
  std::string b = "RIFF";
  auto le = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(36 + datos, 4);
  b += "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
  b += "data";
  le(datos, 4);
  b.append(datos, '\x80');
  fs::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary) << b;
}

// The two time labels say what their tooltips say: the slot's length and its hour's, from the files' headers.
TEST_F(EditorVentana, TimeLabelsShowTheSlotAndItsHour) {
  const fs::path a = home() / "m" / "a.wav";
  const fs::path b = home() / "m" / "b.wav";
  wav(a, 60);
  wav(b, 15);
  write_file(slot("comerciales", 0, 0), a.string() + "|1234567|0|0\n" + b.string() + "|1234567|0|0\n");
  write_file(slot("comerciales", 0, 35), b.string() + "|1|0|0\n");
  write_file(slot("comerciales", 1, 0), a.string() + "|1|0|0\n");
  abrir();
  auto muestran = [&](const char* hora, const char* corte) {
    return ovtest::run_until([&] {
      return ventana_->tiempo_acumulado().get_text() == hora && ventana_->tiempo_corte().get_text() == corte;
    });
  };
  EXPECT_EQ(ventana_->tiempo_acumulado().get_tooltip_text(), "Total time accumulated in this hour");
  EXPECT_EQ(ventana_->tiempo_corte().get_tooltip_text(), "Time of this slot");
  EXPECT_TRUE(muestran("00:01:30", "00:01:15"))
      << ventana_->tiempo_acumulado().get_text() << " " << ventana_->tiempo_corte().get_text();
  ventana_->combo_minuto().set_active(7);
  EXPECT_TRUE(muestran("00:01:30", "00:00:15"));
  ventana_->combo_hora().set_active(1);
  EXPECT_TRUE(muestran("00:01:00", "00:00:00"));
  ventana_->combo_tipo().set_active(1);
  EXPECT_TRUE(muestran("00:00:00", "00:00:00"));
}

// The two lengths follow every edit of the slot on show, however its rows are shown again: an entry added and one
// deleted change both at once.
TEST_F(EditorVentana, TimeLabelsFollowAnAddAndADelete) {
  const fs::path m = home() / "m";
  wav(m / "a.wav", 60);
  wav(m / "b.wav", 15);
  wav(m / "c.wav", 45);
  write_file(slot("comerciales", 0, 0),
             (m / "a.wav").string() + "|1234567|0|0\n" + (m / "b.wav").string() + "|1|0|0\n");
  write_file(slot("comerciales", 0, 35), (m / "b.wav").string() + "|1|0|0\n");
  abrir();
  auto muestran = [&](const char* hora, const char* corte) {
    return ovtest::run_until([&] {
      return ventana_->tiempo_acumulado().get_text() == hora && ventana_->tiempo_corte().get_text() == corte;
    });
  };
  ASSERT_TRUE(muestran("00:01:30", "00:01:15"));
  seleccionar(m);
  ASSERT_EQ(archivos().at(3), "c.wav");
  activar(3);
  ASSERT_TRUE(quieto());
  ASSERT_EQ(lista().size(), 3u);
  EXPECT_TRUE(muestran("00:02:15", "00:02:00"))
      << ventana_->tiempo_acumulado().get_text() << " " << ventana_->tiempo_corte().get_text();

  ventana_->lista().get_selection()->select(Gtk::TreePath("0"));
  pulsar(ventana_->boton_eliminar());
  ASSERT_TRUE(quieto());
  ASSERT_EQ(lista().size(), 2u);
  EXPECT_TRUE(muestran("00:01:15", "00:01:00"))
      << ventana_->tiempo_acumulado().get_text() << " " << ventana_->tiempo_corte().get_text();
}

// Closed by its close button and then deleted, the editor takes its style off the display without a warning; a
// style left behind would weigh on every window opened after it.
TEST_F(EditorVentana, ClosedAndDeletedLeavesNoWarning) {
  abrir();
  const int avisos = ovtest::avisos_glib();
  // Closing destroys the window's widget at once; the object the program holds goes after it.
  ventana_->close();
  ovtest::run_for(0.02);
  ventana_.reset();
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
}

TEST_F(EditorVentana, UnreadableSlotShowsItsErrorAndIsNeverWritten) {
  const std::string malo = "/m/\xff.mp3|1|20250101|20991231\n";
  write_file(slot("comerciales", 0, 0), malo);
  write_file(home() / "m" / "a.mp3", "x");
  abrir();
  EXPECT_TRUE(lista().empty());
  EXPECT_NE(estado_texto().find(slot("comerciales", 0, 0).string()), std::string::npos) << estado_texto();

  expandir(home());
  seleccionar(home() / "m");
  activar(1);
  ASSERT_TRUE(quieto());
  EXPECT_EQ(read_file(slot("comerciales", 0, 0)), malo);
  EXPECT_FALSE(estado_texto().empty());

  ventana_->combo_minuto().set_active(1);  // a good slot clears the list's failure
  ASSERT_TRUE(quieto());
  EXPECT_EQ(estado_texto(), "");
}

TEST_F(EditorVentana, DayAndDateControlsCarryTheirClasses) {
  abrir();
  auto& miercoles = ventana_->boton_dia(3);
  EXPECT_TRUE(miercoles.has_css_class("dia-on"));
  EXPECT_TRUE(ventana_->boton_todos().has_css_class("todos-on"));
  pulsar(miercoles);
  EXPECT_FALSE(miercoles.has_css_class("dia-on"));
  EXPECT_FALSE(ventana_->boton_todos().has_css_class("todos-on"));
  EXPECT_EQ(ventana_->estado()->dias, "124567");
  pulsar(ventana_->boton_todos());
  EXPECT_TRUE(miercoles.has_css_class("dia-on"));
  EXPECT_TRUE(ventana_->boton_dia(7).has_css_class("dia-on"));
  EXPECT_TRUE(ventana_->boton_todos().has_css_class("todos-on"));
  EXPECT_EQ(ventana_->estado()->dias, "1234567");

  const ov::Fecha antes = ventana_->estado()->fecha_inicio;
  EXPECT_EQ(ventana_->entrada_inicio().get_text().raw(), ov::formato_fecha_dma(antes));
  ventana_->entrada_inicio().set_text("1/3/25");
  EXPECT_TRUE(ventana_->entrada_inicio().has_css_class("error"));
  EXPECT_EQ(ventana_->estado()->fecha_inicio, antes);
  ventana_->entrada_inicio().set_text("1/3/2025");
  EXPECT_FALSE(ventana_->entrada_inicio().has_css_class("error"));
  ventana_->entrada_fin().set_text("28/2/2025");
  EXPECT_TRUE(ventana_->entrada_inicio().has_css_class("error"));
  EXPECT_TRUE(ventana_->entrada_fin().has_css_class("error"));
}

TEST_F(EditorVentana, FolderTreeIsReadLazilyAndOnce) {
  fs::create_directories(home() / "musica" / "rock");
  fs::create_directories(home() / "ocultas" / ".git");
  fs::create_directories(home() / "plana");
  abrir();
  auto raiz = fila_arbol(home());
  ASSERT_TRUE(raiz);
  EXPECT_EQ(hijos(raiz), (std::vector<std::string>{"📁 musica", "📁 ocultas", "📁 plana"}));
  EXPECT_EQ(hijos(fila_arbol(home() / "musica")), std::vector<std::string>{"⟳"});
  EXPECT_TRUE(hijos(fila_arbol(home() / "plana")).empty());

  expandir(home() / "ocultas");
  EXPECT_TRUE(hijos(fila_arbol(home() / "ocultas")).empty());

  expandir(home() / "musica");
  const std::size_t leidas = ventana_->panel_arbol().carpetas_leidas();
  fs::create_directories(home() / "musica" / "nueva");
  expandir(home() / "musica");
  EXPECT_EQ(ventana_->panel_arbol().carpetas_leidas(), leidas);
  EXPECT_EQ(hijos(fila_arbol(home() / "musica")), std::vector<std::string>{"📁 rock"});
}

TEST_F(EditorVentana, ActivatingFileRowsAddsThemOnceAndKeepsOtherLines) {
  write_file(slot("comerciales", 0, 0), std::string(kA) + kAbierta + kB);
  const fs::path m = home() / "m";
  write_file(m / "spot.mp3", "x");
  write_file(m / "notas.txt", "x");
  write_file(m / "raro-\xff.mp3", "x");
  write_file(m / "con|barra.mp3", "x");
  abrir();
  seleccionar(m);
  EXPECT_EQ(archivos(),
            (std::vector<std::string>{"📁  Schedule the whole folder (random)", "con|barra.mp3", "?", "spot.mp3"}));

  activar(3);
  ASSERT_TRUE(quieto());
  activar(3);
  ASSERT_TRUE(quieto());
  const std::string sufijo = "|1234567|" + hoy() + "|" + hoy() + "\n";
  const std::string con_spot = std::string(kA) + kAbierta + kB + (m / "spot.mp3").string() + sufijo;
  EXPECT_EQ(read_file(slot("comerciales", 0, 0)), con_spot);
  EXPECT_EQ(lista().size(), 4u);
  EXPECT_EQ(lista()[1], "o|1234567|—|—");

  activar(0);
  ASSERT_TRUE(quieto());
  const std::string con_carpeta = con_spot + m.string() + "/*" + sufijo;
  EXPECT_EQ(read_file(slot("comerciales", 0, 0)), con_carpeta);
  EXPECT_EQ(lista().back(), "📁 m (aleatoria)|1234567|" + hoy() + "|" + hoy());
  EXPECT_EQ(estado_texto(), "");

  const Marca antes = marca(slot("comerciales", 0, 0));
  activar(2);
  EXPECT_EQ(estado_texto(), "The file name is not valid UTF-8: " + m.string() + "/raro-\xEF\xBF\xBD.mp3");
  activar(1);
  EXPECT_EQ(estado_texto(), "the entry's path cannot hold line breaks or '|'");

  pulsar(ventana_->boton_todos());
  activar(3);
  EXPECT_EQ(estado_texto(), "Choose at least one day for new entries.");
  ventana_->entrada_inicio().set_text("2/1/2099");
  pulsar(ventana_->boton_dia(1));
  activar(3);
  EXPECT_EQ(estado_texto(), "The start date is after the end date.");
  EXPECT_EQ(read_file(slot("comerciales", 0, 0)), con_carpeta);
  EXPECT_EQ(marca(slot("comerciales", 0, 0)), antes);
}

// A slot of a few MiB, as a station that keeps a whole season of spots in one break has: each line a long
// path to a spot with its days and dates. Returns the number of lines.
std::size_t escribir_slot_grande(const fs::path& ruta, std::size_t bytes) {
  return ovtest::escribir_lineas_hasta(ruta, bytes, [](std::size_t n) {
    return "/srv/emisora/Comerciales/Temporada 2026/Cliente " + std::to_string(n % 400) + "/Cuña " + std::to_string(n) +
           " — versión de 30 segundos.mp3|1234567|20260101|20261231\n";
  });
}

// A slot of 3.5 MiB (within the 4 MiB bound) is read off the main loop: the window shows that it is reading
// it and refuses edits meanwhile, the loop keeps turning, the rows arrive; a slot left before its rows arrive
// is never listed, and a window closed meanwhile gets nothing.
TEST_F(EditorVentana, ALargeSlotIsReadOffTheMainLoopAndOneLeftMeanwhileIsNeverListed) {
  const fs::path grande = slot("comerciales", 0, 0);
  const std::size_t lineas = escribir_slot_grande(grande, 3500u << 10);
  write_file(slot("comerciales", 0, 5), kB);
  const Marca antes = marca(grande);
  const int avisos = ovtest::avisos_glib();

  ventana_ = std::make_unique<VentanaPrincipal>(app_);
  // Built without reading the slot: the list says it is being read and takes no edit.
  EXPECT_TRUE(ventana_->cargando());
  EXPECT_TRUE(ventana_->aviso_carga().get_visible());
  EXPECT_EQ(ventana_->texto_carga().get_text().raw(), "Reading " + grande.string() + "…");
  EXPECT_FALSE(ventana_->lista().get_sensitive());
  EXPECT_FALSE(ventana_->boton_hora().get_sensitive());
  EXPECT_TRUE(lista().empty());
  g_signal_emit_by_name(ventana_->boton_hora().gobj(), "clicked");
  EXPECT_EQ(estado_texto(), grande.string() + " is still being read; nothing was changed.");
  EXPECT_EQ(marca(grande), antes);

  ovtest::PulsoBucle pulso;
  ventana_->present();
  std::size_t latidos_leyendo = 0;
  ASSERT_TRUE(ovtest::run_until([&] {
    if (ventana_->cargando()) latidos_leyendo = pulso.latidos();
    return !ventana_->cargando();
  }));
  EXPECT_GE(latidos_leyendo, 1u);
  ASSERT_TRUE(quieto());
  const auto todas = lista();
  ASSERT_EQ(todas.size(), lineas);
  EXPECT_EQ(todas.front(), "Cuña 0 — versión de 30 segundos|1234567|20260101|20261231");
  EXPECT_EQ(todas.back(), "Cuña " + std::to_string(lineas - 1) + " — versión de 30 segundos|1234567|20260101|20261231");
  EXPECT_FALSE(ventana_->aviso_carga().get_visible());
  EXPECT_TRUE(ventana_->lista().get_sensitive());
  EXPECT_TRUE(ventana_->boton_hora().get_sensitive());

  // Choosing the large slot again, once the window is on screen: the loop never waits for the file.
  ventana_->combo_minuto().set_active(1);
  ASSERT_TRUE(quieto());
  const auto leida = std::chrono::steady_clock::now();
  pulso.reiniciar();
  ventana_->combo_minuto().set_active(0);
  latidos_leyendo = 0;
  ASSERT_TRUE(ovtest::run_until([&] {
    if (ventana_->cargando()) latidos_leyendo = pulso.latidos();
    return !ventana_->cargando();
  }));
  const auto lectura = std::chrono::steady_clock::now() - leida;
  // The loop kept turning while the file was read and its rows listed a slice at a time: read and parsed on
  // the main loop, this file held it for the whole read, with no turn in between.
  EXPECT_GE(latidos_leyendo, 3u);
  EXPECT_EQ(lista().size(), lineas);

  // The large slot chosen and left at once: its rows come back after the small one's and are dropped.
  const auto espera =
      std::max<std::chrono::milliseconds>(500ms, 4 * std::chrono::duration_cast<std::chrono::milliseconds>(lectura));
  ventana_->combo_minuto().set_active(1);
  ASSERT_TRUE(quieto());
  ventana_->combo_minuto().set_active(0);
  ventana_->combo_minuto().set_active(1);
  ASSERT_TRUE(quieto());
  ovtest::run_for(espera);
  EXPECT_EQ(lista(), std::vector<std::string>{"b|135|20250101|20991231"});
  EXPECT_FALSE(ventana_->cargando());

  // The window closes while the large slot is read: its rows reach no one.
  ventana_->combo_minuto().set_active(0);
  ASSERT_TRUE(ventana_->cargando());
  ventana_.reset();
  ovtest::run_for(espera);
  EXPECT_EQ(ovtest::avisos_glib(), avisos);
  EXPECT_EQ(marca(grande), antes);
}

}  // namespace
