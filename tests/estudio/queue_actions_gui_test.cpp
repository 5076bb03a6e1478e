// The queue panel's row buttons, menu entries, stream dialog, refill toggle and drops, driven on the
// real window (built without timers; the main tick is run by hand to rebuild the rows).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "common/file_jobs.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

// The rows on screen once the list view has laid them out.
std::vector<const ov::QueueRowWidgets*> rows_of(ov::QueuePanel& panel) {
  iterate();
  EXPECT_TRUE(ovtest::run_until([&panel] { return panel.caught_up(); }));
  iterate();
  return panel.rows_on_screen();
}

// Row cells: number, title, duration, up, down, delete; and the six entries of the list's menu, opened on a row.
Gtk::Button* cell(const ov::QueueRowWidgets* row, int k) {
  Gtk::Button* buttons[] = {row->number, nullptr, nullptr, row->up, row->down, row->remove};
  return buttons[k];
}
Gtk::Button* menu_item(ov::QueuePanel& panel, const ov::QueueRowWidgets* row, int k) {
  panel.aim_row_menu(row);
  int i = 0;
  for (auto* m = panel.row_menu_box().get_first_child(); m != nullptr; m = m->get_next_sibling()) {
    if (i++ == k) return dynamic_cast<Gtk::Button*>(m);
  }
  return nullptr;
}

Gtk::Window* window_titled(const Glib::ustring& title) {
  for (auto* w : Gtk::Window::list_toplevels())
    if (w->get_title() == title && w->get_visible()) return w;
  return nullptr;
}

template <typename T>
T* find_child(Gtk::Widget* root) {
  if (root == nullptr) return nullptr;
  if (auto* t = dynamic_cast<T*>(root)) return t;
  for (auto* c = root->get_first_child(); c != nullptr; c = c->get_next_sibling())
    if (auto* t = find_child<T>(c)) return t;
  return nullptr;
}

class QueueActionsGui : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    fs::create_directories(tmp());
  }
  void TearDown() override {
    delete window_;
    window_ = nullptr;
    iterate();
    TempHomeTest::TearDown();
  }
  ov::MainTickWidgets& build(const std::string& queue) {
    write_file(tmp() / "playlist4", queue);
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = false;
    window_ = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
    window_->present();
    iterate();
    tick();
    return window_->tick_widgets();
  }
  void tick() {
    ov::on_main_tick(window_->tick_widgets());
    iterate();
  }
  std::vector<std::string> queue_paths() {
    std::vector<std::string> out;
    for (const auto& t : window_->state()->lock()->sequencer.queue) out.push_back(t.path);
    return out;
  }
  std::uint64_t version() { return window_->state()->lock()->sequencer.queue_version; }
  fs::path tmp() const { return data() / "tmp"; }
  fs::path queue_file() const { return tmp() / "playlist4"; }
  ov::MainWindow* window_ = nullptr;
};

// Durations as the player writes them: a bare number of seconds would read as no duration.
constexpr const char* kThree = "/m/a.mp3\t03:00\n/m/b.mp3\t02:00\n/m/c.mp3\t01:00\n";

TEST_F(QueueActionsGui, RowButtonsEditTheQueueAndItsFile) {
  auto& w = build(kThree);
  auto rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 3u);

  // Up on the first row and down on the last change nothing and write nothing.
  const std::string before = read_file(queue_file());
  const auto v0 = version();
  g_signal_emit_by_name(cell(rows[0], 3)->gobj(), "clicked");
  g_signal_emit_by_name(cell(rows[2], 4)->gobj(), "clicked");
  ov::wait_for_file_jobs();
  EXPECT_EQ(version(), v0);
  EXPECT_EQ(read_file(queue_file()), before);

  // Move the first row down, then (after the rebuild) the last row up.
  g_signal_emit_by_name(cell(rows[0], 4)->gobj(), "clicked");
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));
  tick();
  rows = rows_of(*w.queue_list);
  g_signal_emit_by_name(cell(rows[2], 3)->gobj(), "clicked");
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/b.mp3", "/m/c.mp3", "/m/a.mp3"}));
  tick();

  // Delete row 1 of 3: one version step, a file of two lines.
  rows = rows_of(*w.queue_list);
  const auto v1 = version();
  g_signal_emit_by_name(cell(rows[1], 5)->gobj(), "clicked");
  EXPECT_EQ(version(), v1 + 1);
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3"}));
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(queue_file()), "/m/b.mp3\t02:00\n/m/a.mp3\t03:00\n");

  // The panel follows from the file: two rows, the last one's down arrow off.
  tick();
  rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->title->get_text(), "a");
  EXPECT_EQ(rows[1]->number_text->get_text(), "2");
  EXPECT_FALSE(rows[1]->down->get_sensitive());
}

TEST_F(QueueActionsGui, AQueueFileThePlayerCannotReadIsNeverRewritten) {
  ovtest::LogCapture logs;
  auto& w = build(kThree);
  auto rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 3u);
  // Another program left bytes that are not UTF-8: whatever it meant, the panel's edits keep off it.
  const std::string foreign = "/m/x\xff.mp3\t01:00\n";
  write_file(queue_file(), foreign);
  g_signal_emit_by_name(cell(rows[1], 5)->gobj(), "clicked");
  g_signal_emit_by_name(menu_item(*w.queue_list, rows[0], 4)->gobj(), "clicked");
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(queue_file()), foreign);
  EXPECT_TRUE(!logs.at(spdlog::level::warn, "no se edita").empty());
}

TEST_F(QueueActionsGui, MenuInsertsHourBeforeItsEntryOrNothingWhenGoneAndEmptiesTheQueue) {
  ovtest::LogCapture logs;
  auto& w = build(kThree);
  auto rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 3u);
  // The queue shrinks before the rows follow: row 2's "insert hour" names an entry that is gone, and does nothing.
  for (const std::size_t index : {2, 1}) {
    const ov::QueueEntryRef ref = ov::queue_entry_ref(window_->state()->lock()->sequencer.queue, index);
    ov::on_queue_row_remove(home(), window_->state(), ref);
  }
  g_signal_emit_by_name(menu_item(*w.queue_list, rows[2], 1)->gobj(), "clicked");
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/a.mp3"}));
  EXPECT_FALSE(logs.at(spdlog::level::info, "ya no está en la cola").empty());
  // Past the last row, the hour goes at the end.
  tick();
  rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 1u);
  g_signal_emit_by_name(menu_item(*w.queue_list, rows[0], 1)->gobj(), "clicked");
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"Hora", "/m/a.mp3"}));
  EXPECT_EQ(window_->state()->lock()->sequencer.queue[0].title, "🕐 Hora");
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(queue_file()), "Hora\t00:00\n/m/a.mp3\t03:00\n");

  // "Regenerate" empties the queue and its file.
  g_signal_emit_by_name(menu_item(*w.queue_list, rows[0], 4)->gobj(), "clicked");
  EXPECT_TRUE(queue_paths().empty());
  ov::wait_for_file_jobs();
  EXPECT_EQ(read_file(queue_file()), "");
  // The empty panel says how to fill it.
  tick();
  EXPECT_TRUE(rows_of(*w.queue_list).empty());
  EXPECT_TRUE(w.queue_list->empty_hint().get_visible());
  EXPECT_EQ(w.queue_list->empty_hint().get_text(), Glib::ustring(i18n::tr("playlist.vacia")));
  EXPECT_TRUE(!logs.at(spdlog::level::info, "Playlist vaciada para regeneración por ov-rejilla").empty());
}

TEST_F(QueueActionsGui, StreamDialogRefusesEmptyAndLineBreakingUrls) {
  auto& w = build(kThree);
  (void)w;
  const std::string before = read_file(queue_file());
  auto* dialog = ov::show_insert_stream_dialog(window_, home(), window_->state(), 1);
  iterate();
  std::vector<Gtk::Entry*> entries;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* x) {
    if (auto* e = dynamic_cast<Gtk::Entry*>(x)) entries.push_back(e);
    for (auto* c = x->get_first_child(); c != nullptr; c = c->get_next_sibling()) walk(c);
  };
  walk(dialog);
  ASSERT_EQ(entries.size(), 2u);

  // Empty URL: Enter does nothing, the dialog stays.
  entries[0]->set_text("");
  g_signal_emit_by_name(entries[0]->gobj(), "activate");
  iterate();
  EXPECT_TRUE(dialog->get_visible());
  EXPECT_EQ(read_file(queue_file()), before);

  // A TAB in the URL: refused with a message window, nothing written.
  entries[0]->set_text("http://radio.example/a\tb");
  g_signal_emit_by_name(entries[0]->gobj(), "activate");
  iterate();
  EXPECT_TRUE(dialog->get_visible());
  EXPECT_NE(window_titled(i18n::tr("dlg.error")), nullptr);
  EXPECT_EQ(read_file(queue_file()), before);

  entries[0]->set_text("http://radio.example/live");
  entries[1]->set_text("90");
  g_signal_emit_by_name(entries[1]->gobj(), "activate");
  iterate();
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/a.mp3", "http://radio.example/live", "/m/b.mp3", "/m/c.mp3"}));
  ov::wait_for_file_jobs();
  EXPECT_EQ(ov::load_playlist(queue_file())[1].duration, 90);
}

TEST_F(QueueActionsGui, PlaylistLoadedAtARowRoundTrips) {
  build(kThree);
  const fs::path list = write_file(home() / "l.ondivo", "/m/x.mp3\t01:00.000\n/m/y.mp3\t00:30.000\n");
  ASSERT_TRUE(ov::apply_ondivo_file(window_->state(), list, true, 1));
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/a.mp3", "/m/x.mp3", "/m/y.mp3", "/m/b.mp3", "/m/c.mp3"}));
  ov::wait_for_file_jobs();
  EXPECT_EQ(ov::load_playlist(queue_file()).size(), 5u);
  // The queue file read back and written again is the same bytes.
  const std::string saved = read_file(queue_file());
  ASSERT_TRUE(ov::save_playlist_to_file(ov::load_playlist(queue_file()), queue_file()));
  EXPECT_EQ(read_file(queue_file()), saved);
}

TEST_F(QueueActionsGui, RefillToggleFollowsItsMarkerAndIsRestoredOnFailure) {
  ovtest::LogCapture logs;
  build(kThree);
  auto* toggle = window_->refill_toggle();
  const fs::path marker = tmp() / "pause_refill";
  toggle->set_active(true);
  EXPECT_TRUE(fs::exists(marker));
  toggle->set_active(false);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(!logs.at(spdlog::level::info, "playlist-refill: llenado automático PAUSADO").empty());
  EXPECT_TRUE(!logs.at(spdlog::level::info, "playlist-refill: llenado automático ACTIVO").empty());

  // A folder in the marker's place cannot be written: the toggle goes back up.
  fs::create_directories(marker / "x");
  toggle->set_active(true);
  EXPECT_FALSE(toggle->get_active());
  EXPECT_TRUE(!logs.at(spdlog::level::warn, "playlist-refill: no se pudo crear").empty());
}

TEST_F(QueueActionsGui, RowDropsLandUnderThePointerAndCanReachTheLastPlace) {
  auto& w = build("/m/a.mp3\t1\n/m/b.mp3\t2\n/m/c.mp3\t3\n/m/d.mp3\t4\n");
  iterate();
  auto rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 4u);
  // The rows are laid out at the next frame.
  ASSERT_TRUE(ovtest::run_until([&rows] { return rows[0]->box->get_parent()->get_height() > 0; }));
  const int h = rows[0]->box->get_parent()->get_height();
  Gtk::Widget* view = &w.queue_list->view();
  const ov::QueueDropContext on_list{ov::QueueDropArea::List, w.queue_list, nullptr, view};
  auto drop = [&](const std::string& text, double y) {
    Glib::Value<Glib::ustring> v;
    v.init(v.value_type());
    v.set(text);
    return ov::on_queue_drop(home(), window_->state(), on_list, v, 5, y);
  };
  auto row_y = [&](int i, bool lower) {
    graphene_point_t p{0, 0}, out{};
    EXPECT_TRUE(gtk_widget_compute_point(rows[i]->box->get_parent()->gobj(), view->gobj(), &p, &out));
    return out.y + (lower ? h * 0.75 : h * 0.25);
  };
  // A onto the upper half of C: before C.
  EXPECT_TRUE(drop("playlist-row:0", row_y(2, false)));
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3", "/m/d.mp3"}));
  // B onto the lower half of D (the last row): the last place.
  tick();
  rows = rows_of(*w.queue_list);
  EXPECT_TRUE(drop("playlist-row:0", row_y(3, true)));
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/a.mp3", "/m/c.mp3", "/m/d.mp3", "/m/b.mp3"}));
  ov::wait_for_file_jobs();
  EXPECT_EQ(ov::load_playlist(queue_file()).back().path, "/m/b.mp3");
  // Onto itself, a bad index, or a row payload on the frame: refused, nothing changes.
  EXPECT_FALSE(drop("playlist-row:1", row_y(1, false)));
  EXPECT_FALSE(drop("playlist-row:9", row_y(1, false)));
  EXPECT_FALSE(drop("playlist-row:-1", row_y(1, false)));
  const ov::QueueDropContext on_frame{ov::QueueDropArea::Frame, w.queue_list, nullptr, view};
  Glib::Value<Glib::ustring> v;
  v.init(v.value_type());
  v.set("playlist-row:0");
  EXPECT_FALSE(ov::on_queue_drop(home(), window_->state(), on_frame, v, 5, 5));
  EXPECT_EQ(queue_paths(), (std::vector<std::string>{"/m/a.mp3", "/m/c.mp3", "/m/d.mp3", "/m/b.mp3"}));
}

}  // namespace
