// The break panel built from slot files at a faked time: which breaks show, the play button's files,
// the played key of a break after midnight, and the active-queue card's buttons.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "common/file_jobs.hpp"
#include "estudio/automation/slot_files.hpp"
#include "estudio/ui/break_panel.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

std::vector<Gtk::Frame*> cards(Gtk::Box& box) {
  std::vector<Gtk::Frame*> out;
  for (auto* c = box.get_first_child(); c != nullptr; c = c->get_next_sibling())
    if (auto* f = dynamic_cast<Gtk::Frame*>(c)) out.push_back(f);
  return out;
}

// Texts of every label and button of a widget tree, in order.
void texts(Gtk::Widget* w, std::vector<std::string>& out) {
  if (auto* l = dynamic_cast<Gtk::Label*>(w)) out.push_back(l->get_text());
  if (auto* b = dynamic_cast<Gtk::Button*>(w)) {
    out.push_back(b->get_label());
    return;
  }
  for (auto* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling()) texts(c, out);
}

Gtk::Button* button_labelled(Gtk::Widget* w, const std::string& text) {
  if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && b->get_label().raw() == text) return b;
  for (auto* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling())
    if (auto* b = button_labelled(c, text)) return b;
  return nullptr;
}

class BreakPanelGui : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    fs::create_directories(data() / "tmp");
    state_ = ov::make_shared_app_state(ov::AppState{});
  }
  fs::path slot(int h, int m) const {
    return data() / "comerciales" / std::to_string(h) / (std::to_string(m) + ".com");
  }
  fs::path tmp() const { return data() / "tmp"; }
  ov::SharedAppState state_;
  // GTK is initialised before the first widget member is made.
  bool gtk_ready_ = (app(), true);
  Gtk::Box box_{Gtk::Orientation::VERTICAL};
};

TEST_F(BreakPanelGui, OneCardWithItsActiveItemsAndPlayMarksIt) {
  // Wednesday 10 June 2026, 10:59:30.
  const auto now = Glib::DateTime::create_local(2026, 6, 10, 10, 59, 30);
  write_file(slot(11, 0), "/c/uno.mp3|0|0|0\n\n/c/viejo.mp3|0|0|20000101\n/c/dos.mp3|3||\n");
  write_file(slot(12, 30), "/c/tres.mp3|5|0|0\n");  // Fridays only
  write_file(slot(15, 0), "/c/lejos.mp3|0|0|0\n");
  write_file(slot(10, 59), "/c/antes.mp3|0|0|0\n");

  const auto found = ov::find_upcoming_breaks(home(), now);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].hour, 11u);
  EXPECT_EQ(found[0].minute, 0u);
  ASSERT_EQ(found[0].break_items.size(), 2u);
  EXPECT_EQ(found[0].break_items[0].path, "/c/uno.mp3");
  EXPECT_EQ(found[0].break_items[1].line_index, 3u);

  ov::rebuild_tandas_box(box_, home(), state_, now);
  auto cs = cards(box_);
  ASSERT_EQ(cs.size(), 1u);
  std::vector<std::string> t;
  texts(cs[0], t);
  EXPECT_EQ(t.front(), "11:00");
  Gtk::Button* play = button_labelled(cs[0], "▶");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->get_tooltip_text(), "Reproducir tanda 11:00");

  // The commercial list held something else: it is replaced by this break.
  write_file(tmp() / "comercialeslist4", "/c/otro.mp3\n");
  g_signal_emit_by_name(play->gobj(), "clicked");
  ov::wait_for_file_jobs();  // the list is edited under its lock on the file worker
  EXPECT_EQ(read_file(tmp() / "comercialeslist4"), "/c/uno.mp3\n/c/dos.mp3\n");
  EXPECT_EQ(read_file(tmp() / "cmd_play_tanda"), "1");
  EXPECT_TRUE(ov::is_break_played(home(), "20260610", 11, 0));

  ov::rebuild_tandas_box(box_, home(), state_, now);
  cs = cards(box_);
  ASSERT_EQ(cs.size(), 1u) << "only the active-queue card remains";
  t.clear();
  texts(cs[0], t);
  EXPECT_NE(std::find(t.begin(), t.end(), i18n::tr("cola.titulo")), t.end());
}

TEST_F(BreakPanelGui, BreakAfterMidnightIsKeyedWithItsOwnDate) {
  const auto now = Glib::DateTime::create_local(2026, 6, 10, 23, 55, 0);
  write_file(slot(0, 10), "/c/noche.mp3|0|0|0\n");
  auto found = ov::find_upcoming_breaks(home(), now);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].date, "20260611");
  // Marked for the 11th: the panel at 23:55 on the 10th no longer shows it.
  ov::on_break_play_clicked(home(), state_, found[0]);
  ov::wait_for_file_jobs();
  EXPECT_TRUE(ov::is_break_played(home(), "20260611", 0, 10));
  EXPECT_TRUE(ov::find_upcoming_breaks(home(), now).empty());
  // A key of the 10th for 00:10 says nothing about the 11th's break.
  fs::remove(ov::played_breaks_path(home()));
  write_file(ov::played_breaks_path(home()), "20260610 00:10\n");
  EXPECT_EQ(ov::find_upcoming_breaks(home(), now).size(), 1u);
}

TEST_F(BreakPanelGui, TheSpringForwardNightIsSearchedInRealMinutes) {
  // Madrid, 29 March 2026: at 02:00 the clocks go to 03:00, so 02:30 never comes, and four real hours
  // from 01:58:30 reach 06:58 on the clock.
  const auto tz = Glib::TimeZone::create_identifier("Europe/Madrid");
  ASSERT_TRUE(tz);
  const auto now = Glib::DateTime::create(tz, 2026, 3, 29, 1, 58, 30);
  for (const auto& [h, m] : {std::pair{2, 30}, std::pair{3, 0}, std::pair{6, 30}, std::pair{7, 0}})
    write_file(slot(h, m), "/c/x.mp3|0|0|0\n");
  const auto found = ov::find_upcoming_breaks(home(), now);
  std::vector<std::string> times;
  for (const auto& b : found) times.push_back(std::to_string(b.hour) + ":" + std::to_string(b.minute) + " " + b.date);
  EXPECT_EQ(times, (std::vector<std::string>{"3:0 20260329", "6:30 20260329"}));
}

TEST_F(BreakPanelGui, ARebuildAskedForByAButtonGoesWithAPanelClosedFirst) {
  write_file(tmp() / "comercialeslist4", "/c/a.mp3\n/c/b.mp3\n");
  auto* panel = new Gtk::Box(Gtk::Orientation::VERTICAL);
  ov::rebuild_tandas_box(*panel, home(), state_, Glib::DateTime::create_local(2026, 6, 10, 9, 0, 0));
  Gtk::Button* remove = button_labelled(panel, "✕");
  ASSERT_NE(remove, nullptr);
  g_signal_emit_by_name(remove->gobj(), "clicked");
  delete panel;  // the window closes before the rebuild's turn
  iterate();
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(tmp() / "comercialeslist4"), "/c/b.mp3\n");
}

TEST_F(BreakPanelGui, PlayWhileABreakRunsAppendsAndDoesNotRestartIt) {
  const auto now = Glib::DateTime::create_local(2026, 6, 10, 10, 0, 0);
  write_file(slot(10, 30), "/c/a.mp3|0|0|0\n");
  write_file(tmp() / "comercialeslist4", "/c/sonando.mp3");
  state_->lock()->sequencer.break_running = true;
  const auto found = ov::find_upcoming_breaks(home(), now);
  ASSERT_EQ(found.size(), 1u);
  ov::on_break_play_clicked(home(), state_, found[0]);
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(tmp() / "comercialeslist4"), "/c/sonando.mp3\n/c/a.mp3\n");
  EXPECT_FALSE(fs::exists(tmp() / "cmd_play_tanda"));
}

TEST_F(BreakPanelGui, FourBreaksAtMostAndTheActiveQueueCard) {
  const auto now = Glib::DateTime::create_local(2026, 6, 10, 9, 0, 0);
  for (int m : {5, 10, 15, 20, 25}) write_file(slot(9, m), "/c/x.mp3|0|0|0\n");
  write_file(ov::played_breaks_path(home()), "20260610 09:10\n");
  auto found = ov::find_upcoming_breaks(home(), now);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1].minute, 15u);
  EXPECT_EQ(found[3].minute, 25u);

  write_file(tmp() / "comercialeslist4", "/c/a.mp3\n\n  /c/b.mp3  \n/c/c.mp3\n");
  ov::rebuild_tandas_box(box_, home(), state_, now);
  auto cs = cards(box_);
  ASSERT_EQ(cs.size(), 5u);
  EXPECT_TRUE(cs[0]->get_child()->has_css_class("tanda-bg-active"));
  EXPECT_TRUE(cs[4]->get_child()->has_css_class("tanda-bg-3"));
  // "✕" on row 1 of the active queue keeps the other non-blank lines only.
  int seen = 0;
  std::function<Gtk::Button*(Gtk::Widget*)> second_x = [&](Gtk::Widget* w) -> Gtk::Button* {
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && b->get_label() == "✕" && seen++ == 1) return b;
    for (auto* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling())
      if (auto* b = second_x(c)) return b;
    return nullptr;
  };
  Gtk::Button* remove = second_x(cs[0]);
  ASSERT_NE(remove, nullptr);
  g_signal_emit_by_name(remove->gobj(), "clicked");
  iterate();
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(tmp() / "comercialeslist4"), "/c/a.mp3\n/c/c.mp3\n");

  // Nothing ahead: the one line of text.
  for (int m : {5, 10, 15, 20, 25}) fs::remove(slot(9, m));
  fs::remove(tmp() / "comercialeslist4");
  ov::rebuild_tandas_box(box_, home(), state_, now);
  auto* only = dynamic_cast<Gtk::Label*>(box_.get_first_child());
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->get_text().raw(), i18n::tr("cola.no_tandas"));
}

}  // namespace
