// The player's windows on the common 1366×768 laptop screen, in each language, with the data a station has on a
// working day: every window and dialog fits, no control or column is cut off or hidden to the side, the
// television break does not grow the window, and a screen reader finds a name on every button.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "estudio/automation/slot_files.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/config_dialog.hpp"
#include "estudio/ui/cue_window.hpp"
#include "estudio/ui/folder_list_dialog.hpp"
#include "estudio/ui/info_dialogs.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "estudio/video/video_hooks.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"
#include "support/ventana_en_pantalla.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::botones_con_nombre;
using ovtest::cabe_en_pantalla;
using ovtest::esperar_dibujada;

const std::string kLarga = "Orquesta Sinfónica Nacional de la Radio y Televisión — Concierto para piano nº 2 (en vivo)";

class WindowFit : public ovtest::TempHomeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ovtest::app();
    i18n::detail::reset_for_tests();
    i18n::init(std::string_view(GetParam()));
    station_day();
  }
  void TearDown() override {
    // The dialogs go first (they delete themselves from the main loop once hidden), then their parent.
    for (auto* w : Gtk::Window::list_toplevels()) {
      if (w != window_) w->set_visible(false);
    }
    ovtest::run_for(0.2);
    delete window_;
    ovtest::iterate();
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  // A queue of forty long titles, four breaks due in the coming hours and events waiting.
  void station_day() {
    std::string queue;
    for (int i = 0; i < 40; ++i) {
      queue +=
          "/home/radio/Música/Clásica/" + kLarga + " " + std::to_string(i) + ".mp3\t" + std::to_string(180 + i) + "\n";
    }
    write_file(data() / "tmp" / "playlist4", queue);
    const auto now = Glib::DateTime::create_now_local();
    for (int k = 0; k < 4; ++k) {
      const auto t = now.add_minutes(20 + 35 * k);
      std::string slot;
      for (int j = 0; j < 6; ++j)
        slot += "/home/radio/Comerciales/Cliente " + kLarga + " " + std::to_string(j) + ".mp3|0|0|0\n";
      write_file(ov::slot_file_path(home(), ov::SlotKind::Comerciales, static_cast<std::uint32_t>(t.get_hour()),
                                    static_cast<std::uint32_t>(t.get_minute())),
                 slot);
    }
    write_file(data() / "tmp" / "eventoslist", "/home/radio/Eventos/Boletín informativo de las doce.mp3\t300\n");
    write_file(data() / "tmp" / "eventos-esperalist", "/home/radio/Eventos/Partido de fútbol en directo.mp3\t5400\n");
  }

  ov::MainWindow& main_window() {
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = false;
    window_ = new ov::MainWindow(ovtest::app(), std::make_shared<ov::ClientOrigin>(), o);
    window_->present();
    EXPECT_TRUE(esperar_dibujada(*window_));
    ov::MainTickWidgets& w = window_->tick_widgets();
    ov::on_main_tick(w);
    ov::rebuild_tandas_box(*w.breaks_box, home(), window_->state());
    ovtest::iterate();
    EXPECT_TRUE(esperar_dibujada(*window_));
    return *window_;
  }

  ov::MainWindow* window_ = nullptr;
};

std::vector<Gtk::Button*> buttons_labelled(Gtk::Widget& root, const Glib::ustring& text) {
  std::vector<Gtk::Button*> found;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && b->get_label() == text) found.push_back(b);
    for (auto* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling()) walk(c);
  };
  walk(&root);
  return found;
}

TEST_P(WindowFit, MainWindowWithADayOfDataFitsAndNamesEveryButton) {
  ov::MainWindow& w = main_window();
  EXPECT_TRUE(cabe_en_pantalla(w));
  EXPECT_TRUE(botones_con_nombre(w));

  // The volume text stays on one line: wrapped, it pushed the toolbar's height up and read badly.
  Gtk::Label& volume = *w.tick_widgets().volume;
  int one_line = 0;
  int natural = 0;
  volume.measure(Gtk::Orientation::VERTICAL, -1, one_line, natural, natural, natural);
  EXPECT_LE(volume.get_height(), one_line * 3 / 2) << volume.get_text();

  // The break cards' move and delete buttons can be seen: drawn at full strength, not faded into the card.
  const auto ups = buttons_labelled(*w.tick_widgets().breaks_box, "▲");
  ASSERT_FALSE(ups.empty()) << "the break cards were not built";
  for (const char* text : {"▲", "▼", "✕"}) {
    for (Gtk::Button* b : buttons_labelled(*w.tick_widgets().breaks_box, text)) {
      if (!b->get_sensitive()) continue;
      EXPECT_GE(ovtest::opacidad_dibujada(*b), 0.75) << text;
      // The card's box paints the background the symbol stands on.
      EXPECT_GE(ovtest::contraste_dibujado(*b, *b->get_parent()->get_parent()), 0.35) << text;
      EXPECT_GE(b->get_width(), 20) << text;
      EXPECT_GE(b->get_height(), 20) << text;
    }
  }
}

TEST_P(WindowFit, TelevisionBreakShowsVideoWithoutGrowingTheWindow) {
  ov::MainWindow& w = main_window();
  const int width = w.get_width();
  const int height = w.get_height();
  ov::MainTickWidgets& t = w.tick_widgets();
  w.video()->video_has_content = true;
  ++w.video()->video_ver;
  ov::on_main_tick(t);
  ASSERT_TRUE(t.video_revealer->get_reveal_child());
  t.back_to_program->set_sensitive(true);
  ovtest::run_for(0.6);  // the revealer's slide
  EXPECT_TRUE(esperar_dibujada(w));
  EXPECT_EQ(w.get_width(), width);
  EXPECT_EQ(w.get_height(), height);
  EXPECT_TRUE(cabe_en_pantalla(w));
  // The queue and the break panel keep a usable share of the window beside the video.
  EXPECT_GE(t.queue_list->scroll().get_height(), 80);
  EXPECT_GE(t.breaks_box->get_parent()->get_height(), 60);
  EXPECT_GE(t.video_revealer->get_width(), 320);
}

TEST_P(WindowFit, DialogsOfThePlayerFit) {
  ov::MainWindow& w = main_window();
  std::vector<Gtk::Window*> dialogs;
  ov::ConfigDialog* config = ov::show_config_dialog(w, {});
  dialogs.push_back(config);
  auto dirs = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 30; ++i)
    dirs->push_back("/home/radio/Música/Archivo histórico/" + kLarga + " " + std::to_string(i));
  Gtk::Label count;
  dialogs.push_back(ov::show_excluded_dirs_dialog(w, dirs, count, "Carpetas excluidas"));
  ov::ProcessorWindow* processor = ov::abrir_ventana_procesador(w, w.state());
  dialogs.push_back(processor);
  dialogs.push_back(ov::show_info_dialog(w, "Respaldo", i18n::tr("dlg.backup_body")));
  dialogs.push_back(ov::show_insert_stream_dialog(&w, home(), w.state(), 1));
  const fs::path tone = home() / (kLarga + ".wav");
  ASSERT_TRUE(ovtest::make_tone(tone, 440, 2.0));
  dialogs.push_back(ov::on_queue_cue_clicked(tone.string(), kLarga, nullptr, nullptr, w.state()));
  for (Gtk::Window* d : dialogs) {
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(esperar_dibujada(*d)) << d->get_title();
    EXPECT_TRUE(cabe_en_pantalla(*d));
    EXPECT_TRUE(botones_con_nombre(*d)) << d->get_title();
  }
  // The rows that were cut off: the settings' last row and buttons, the processor strips' ON boxes.
  EXPECT_TRUE(ovtest::visible_del_todo(*config->controls().language));
  EXPECT_TRUE(ovtest::visible_del_todo(*config->controls().relay_id));
  EXPECT_TRUE(ovtest::visible_del_todo(*config->controls().save));
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(ovtest::visible_del_todo(*processor->strip(i).on_check)) << "band " << i + 1;
    EXPECT_TRUE(ovtest::visible_del_todo(*processor->strip(i).clip_check)) << "band " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowFit, ::testing::Values("es", "en", "pt"));

}  // namespace
