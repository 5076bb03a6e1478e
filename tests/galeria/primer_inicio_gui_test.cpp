// What a new station sees on its first start, and the player's break panel beside a television picture: the
// finder says there is no search index and names the button that builds it, the empty button panel and the empty
// playlist say how a sound or a track gets in, and during a television break no text or button of the break panel
// passes its panel's edge.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "estudio/automation/slot_files.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/window_tick.hpp"
#include "estudio/video/video_hooks.hpp"
#include "listas/ui/ventana_listas.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage_botonera.hpp"
#include "ovpautaje/ui/accesible.hpp"
#include "ovpautaje/ui/ventana_botonera.hpp"
#include "ovpautaje/updatedb.hpp"
#include "rastreo/ui/ventana_buscador.hpp"
#include "support/audio_fixtures.hpp"
#include "support/en_pantalla_por_idioma.hpp"
#include "support/nombres_accesibles.hpp"

namespace {

namespace fs = std::filesystem;

class PrimerInicio : public ovtest::EnPantallaPorIdiomaTest {
 protected:
  void cerrar_ventanas() override {
    for (auto* w : Gtk::Window::list_toplevels()) w->set_visible(false);
    ovtest::run_for(0.1);
    ventanas_.clear();
  }
  template <class V>
  V& mostrar(std::shared_ptr<V> v) {
    app_->add_window(*v);
    v->present();
    EXPECT_TRUE(ovtest::esperar_dibujada(*v));
    ventanas_.push_back(v);
    return *v;
  }
  std::vector<std::shared_ptr<Gtk::Window>> ventanas_;
};

// A station with music but no index yet is told so, with the button's own text; once the index is built the
// plain count comes back.
TEST_P(PrimerInicio, ElBuscadorSinIndiceLoDiceYSenalaElBotonQueLoConstruye) {
  const fs::path musica = home() / "Music";
  fs::create_directories(musica);
  ASSERT_TRUE(ovtest::make_tone(musica / "Mercedes Sosa - Gracias a la vida.wav", 440, 0.5));
  const std::string boton = i18n::tr("buscador.btn_index");
  struct Caso {
    const char* consulta;
    bool con_indice;
  };
  for (const Caso& c : {Caso{"zzzz", false}, Caso{"gracias", false}, Caso{"gracias", true}}) {
    SCOPED_TRACE(std::string(c.consulta) + (c.con_indice ? " with index" : " without index"));
    if (c.con_indice) {
      ASSERT_TRUE(ov::actualizar_indice(data() / "locatedb", home()).ok());
    }
    auto& v = mostrar(std::make_shared<ov::ui::VentanaBuscador>());
    v.entrada().set_text(c.consulta);
    v.buscar();
    ASSERT_TRUE(ovtest::run_until([&] { return !v.buscando(); }, 60));
    ovtest::run_for(0.1);
    const std::string estado = v.estado().get_text();
    EXPECT_EQ(estado.find(boton) != std::string::npos, !c.con_indice) << estado;
    v.set_visible(false);
  }
}

// Every empty button says which it is and that it is empty, and its tooltip says how a sound is put on it; a
// button given a sound is named by it and loses the hint.
TEST_P(PrimerInicio, LaBotoneraVaciaDiceComoAsignarUnSonido) {
  namespace sb = ov::storage_botonera;
  std::vector<sb::TabBotonera> tabs{sb::tab_por_defecto(0)};
  tabs[0].botones.at(4) = sb::Boton{"/home/radio/Jingles/Cortina.mp3", "Cortina de la mañana"};
  ASSERT_TRUE(sb::guardar(tabs));
  auto& v = mostrar(std::make_shared<ov::ui::VentanaBotonera>(app_));
  std::vector<Gtk::Button*> botones;
  std::function<void(Gtk::Widget*)> juntar = [&](Gtk::Widget* w) {
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && w->get_mapped()) botones.push_back(b);
    for (auto* h = w->get_first_child(); h != nullptr; h = h->get_next_sibling()) juntar(h);
  };
  juntar(&v.cuaderno());
  std::vector<Gtk::Button*> del_panel;
  for (auto* b : botones) {
    if (b->has_css_class("fx-vacio") || b->has_css_class("fx-btn")) del_panel.push_back(b);
  }
  ASSERT_GE(del_panel.size(), 20u);
  for (std::size_t i = 0; i < del_panel.size(); ++i) {
    Gtk::Button& b = *del_panel[i];
    const std::string nombre = ovtest::nombre_accesible(GTK_WIDGET(b.gobj()), GTK_WIDGET(v.gobj()));
    if (i == 4) {
      EXPECT_EQ(nombre, "Cortina de la mañana");
      EXPECT_FALSE(b.get_has_tooltip());
    } else {
      EXPECT_EQ(nombre, i18n::fill(i18n::tr("acc.jingle_empty"), "{n}", std::to_string(i + 1)));
      EXPECT_EQ(b.get_tooltip_text().raw(), i18n::tr("tip.jingle_empty"));
    }
  }
}

// A new playlist shows how it fills; a list with tracks shows its tracks only.
TEST_P(PrimerInicio, LaListaVaciaDiceComoAgregarTemas) {
  const fs::path lista = home() / "Tarde.ondivo";
  write_file(lista, "/home/radio/Música/Tema.mp3\t1\n");
  for (const bool con_temas : {false, true}) {
    SCOPED_TRACE(con_temas ? "a list with a track" : "a new list");
    auto& v = mostrar(con_temas ? std::make_shared<ov::listas::VentanaListas>(lista)
                                : std::make_shared<ov::listas::VentanaListas>());
    ovtest::run_for(0.2);
    bool visto = false;
    std::function<void(Gtk::Widget*)> buscar = [&](Gtk::Widget* w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(w);
          l != nullptr && l->get_mapped() && l->get_text().raw() == i18n::tr("pl.empty_hint")) {
        visto = ovtest::visible_del_todo(*l);
      }
      for (auto* h = w->get_first_child(); h != nullptr; h = h->get_next_sibling()) buscar(h);
    };
    buscar(v.controles().lista);
    EXPECT_EQ(visto, !con_temas);
    v.set_visible(false);
  }
}

INSTANTIATE_TEST_SUITE_P(Idiomas, PrimerInicio, ovtest::kIdiomas);

// During a television break the picture takes the row's width: the break panel beside it keeps every text and
// button inside its edge (texts shorten, buttons stay whole) and never scrolls sideways.
class CorteDeTelevision : public PrimerInicio {};

TEST_P(CorteDeTelevision, NingunTextoNiBotonDelPanelDeTandasPasaSuBorde) {
  const std::string largo = "Supermercados La Económica — Ofertas de fin de semana en todas las sucursales";
  std::string activa;
  for (int j = 0; j < 3; ++j) activa += "/home/radio/Comerciales/" + largo + " " + std::to_string(j) + ".mp3\n";
  write_file(data() / "tmp" / "comercialeslist4", activa);
  const auto ahora = Glib::DateTime::create_now_local();
  for (int k = 0; k < 2; ++k) {
    const auto t = ahora.add_minutes(20 + 35 * k);
    std::string franja;
    for (int j = 0; j < 4; ++j) franja += "/home/radio/Comerciales/" + largo + " " + std::to_string(j) + ".mp3|0|0|0\n";
    write_file(ov::slot_file_path(home(), ov::SlotKind::Comerciales, static_cast<std::uint32_t>(t.get_hour()),
                                  static_cast<std::uint32_t>(t.get_minute())),
               franja);
  }
  ov::BuildOptions o;
  o.home = home();
  o.program_dir = home() / "opt";
  o.start_timers = false;
  auto w = std::shared_ptr<ov::MainWindow>(new ov::MainWindow(app_, std::make_shared<ov::ClientOrigin>(), o));
  mostrar(w);
  ov::MainTickWidgets& t = w->tick_widgets();
  ov::on_main_tick(t);
  ov::rebuild_tandas_box(*t.breaks_box, home(), w->state());
  w->video()->video_has_content = true;
  ++w->video()->video_ver;
  ov::on_main_tick(t);
  ASSERT_TRUE(t.video_revealer->get_reveal_child());
  ovtest::run_for(0.7);  // the revealer's slide
  ASSERT_TRUE(ovtest::esperar_dibujada(*w));

  Gtk::Widget* panel = t.breaks_box->get_parent();
  while (panel != nullptr && !GTK_IS_SCROLLED_WINDOW(panel->gobj())) panel = panel->get_parent();
  ASSERT_NE(panel, nullptr);
  auto* desplazable = static_cast<Gtk::ScrolledWindow*>(panel);
  const double de_lado = desplazable->get_hadjustment()->get_upper() - desplazable->get_hadjustment()->get_page_size();
  EXPECT_LE(de_lado, 1) << "the break panel scrolls sideways";
  // The panel as the window shows it: what its frame and the window leave of it.
  graphene_rect_t p;
  ASSERT_TRUE(gtk_widget_compute_bounds(panel->gobj(), GTK_WIDGET(w->gobj()), &p));
  const double izquierda = std::max<double>(p.origin.x, 0);
  const double derecha = std::min<double>(p.origin.x + p.size.width, w->get_width());
  std::ostringstream fuera;
  int n = 0;
  std::function<void(Gtk::Widget*)> revisar = [&](Gtk::Widget* x) {
    for (auto* h = x->get_first_child(); h != nullptr; h = h->get_next_sibling()) {
      if (!h->get_mapped()) continue;
      graphene_rect_t b;
      if ((GTK_IS_LABEL(h->gobj()) || GTK_IS_BUTTON(h->gobj())) &&
          gtk_widget_compute_bounds(h->gobj(), GTK_WIDGET(w->gobj()), &b) &&
          (b.origin.x < izquierda - 1 || b.origin.x + b.size.width > derecha + 1)) {
        ++n;
        fuera << "\n  " << G_OBJECT_TYPE_NAME(h->gobj()) << " \"" << ov::ui::texto_visible(*h) << "\" from "
              << b.origin.x << " to " << b.origin.x + b.size.width;
      }
      revisar(h);
    }
  };
  revisar(t.breaks_box);
  EXPECT_EQ(n, 0) << "past the break panel's edges " << izquierda << " and " << derecha << ":" << fuera.str();
}

INSTANTIATE_TEST_SUITE_P(Idiomas, CorteDeTelevision, ovtest::kIdiomas);

}  // namespace
