// The main tick run by hand on a window built without its timers: request files, queue rows and the
// pending-list panels as the operator sees them.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>

#include "common/file_jobs.hpp"
#include "estudio/ui/main_window.hpp"
#include "estudio/ui/status_snapshot.hpp"
#include "estudio/ui/window_tick.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/log_capture.hpp"
#include "support/nombres_accesibles.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::LogCapture;

// The rows on screen once the list view has laid them out.
std::vector<const ov::QueueRowWidgets*> rows_of(ov::QueuePanel& panel) {
  iterate();
  EXPECT_TRUE(ovtest::run_until([&panel] { return panel.caught_up(); }));
  iterate();
  return panel.rows_on_screen();
}

std::vector<Gtk::ListBoxRow*> rows_of(Gtk::ListBox& list) {
  std::vector<Gtk::ListBoxRow*> out;
  for (auto* c = list.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (auto* r = dynamic_cast<Gtk::ListBoxRow*>(c)) out.push_back(r);
  }
  return out;
}

// The row's box children in order.
std::vector<Gtk::Widget*> cells(Gtk::ListBoxRow* row) {
  std::vector<Gtk::Widget*> out;
  for (auto* c = row->get_child()->get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (dynamic_cast<Gtk::Popover*>(c) == nullptr) out.push_back(c);  // the row menu hangs off the box
  }
  return out;
}

class MainTickGui : public ovtest::TempHomeTest {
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
  ov::MainTickWidgets& build() {
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = false;
    window_ = new ov::MainWindow(app(), std::make_shared<ov::ClientOrigin>(), o);
    window_->present();
    iterate();
    return window_->tick_widgets();
  }
  fs::path tmp() const { return data() / "tmp"; }
  // One tick, and the lists it reads off the loop shown.
  void tick(ov::MainTickWidgets& w) {
    ov::on_main_tick(w);
    EXPECT_TRUE(ovtest::run_until([&w] { return !w.memory.lists_reading; }, 60));
    iterate();
  }
  // The queue file's time moved on even when rewritten within the same clock tick.
  void write_queue(std::string_view text) {
    const auto f = tmp() / "playlist4";
    write_file(f, text);
    std::error_code ec;
    const auto t = fs::last_write_time(f, ec);
    fs::last_write_time(f, t + std::chrono::seconds(++stamp_), ec);
  }
  ov::MainWindow* window_ = nullptr;
  int stamp_ = 0;
};

TEST_F(MainTickGui, QueueRowsAreBoundAndOnlyWhatChangedIsShownAgain) {
  auto& w = build();
  EXPECT_TRUE(w.queue_list->empty_hint().get_visible());
  write_queue("/m/a.mp3\t00:03:00\n/m/b.mp3\t01:02:05\n/m/c.mp3\t00:00:00\n");
  ov::on_main_tick(w);
  auto rows = rows_of(*w.queue_list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(w.queue_list->empty_hint().get_visible());
  EXPECT_TRUE(rows[0]->box->has_css_class("playing-row"));
  EXPECT_FALSE(rows[1]->box->has_css_class("playing-row"));
  EXPECT_EQ(w.queue_total->get_text(), "Total: 01:05:05");

  EXPECT_EQ(rows[0]->number_text->get_text(), "1");
  // A screen reader names the row's button by the number it shows, on every row the list binds.
  EXPECT_EQ(ovtest::nombre_accesible(GTK_WIDGET(rows[0]->number->gobj()), GTK_WIDGET(window_->gobj())), "1");
  EXPECT_EQ(ovtest::nombre_accesible(GTK_WIDGET(rows[2]->number->gobj()), GTK_WIDGET(window_->gobj())), "3");
  EXPECT_EQ(rows[0]->title->get_text(), "a");
  EXPECT_TRUE(rows[0]->title->get_has_tooltip());
  EXPECT_EQ(rows[0]->tooltip, "/m/a.mp3");
  EXPECT_EQ(rows[0]->duration->get_text(), "03:00");
  EXPECT_FALSE(rows[0]->up->get_sensitive());  // up on the first row
  EXPECT_TRUE(rows[0]->down->get_sensitive());
  EXPECT_EQ(rows[1]->duration->get_text(), "01:02:05");
  EXPECT_EQ(rows[2]->duration->get_text(), "00:00");
  EXPECT_TRUE(rows[2]->up->get_sensitive());
  EXPECT_FALSE(rows[2]->down->get_sensitive());  // down on the last row
  EXPECT_EQ(ov::queue_row_drag_text(2), "playlist-row:2");

  // The same lines again: the file is reloaded, every row stays as it was.
  write_queue("/m/a.mp3\t00:03:00\n/m/b.mp3\t01:02:05\n/m/c.mp3\t00:00:00\n");
  ov::on_main_tick(w);
  EXPECT_EQ(rows_of(*w.queue_list), rows);

  // Only one duration changed: that row shows it, the others keep their widgets.
  write_queue("/m/a.mp3\t00:03:01\n/m/b.mp3\t01:02:05\n/m/c.mp3\t00:00:00\n");
  ov::on_main_tick(w);
  auto now = rows_of(*w.queue_list);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0]->duration->get_text(), "03:01");
  EXPECT_EQ(now[1], rows[1]);
  EXPECT_EQ(now[2], rows[2]);

  // The head started (its line left): the rest move up, renumbered, the new head highlighted.
  write_queue("/m/b.mp3\t01:02:05\n/m/c.mp3\t00:00:00\n");
  ov::on_main_tick(w);
  now = rows_of(*w.queue_list);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]->title->get_text(), "b");
  EXPECT_EQ(now[0]->number_text->get_text(), "1");
  EXPECT_EQ(ovtest::nombre_accesible(GTK_WIDGET(now[1]->number->gobj()), GTK_WIDGET(window_->gobj())), "2");
  EXPECT_TRUE(now[0]->box->has_css_class("playing-row"));
  EXPECT_FALSE(now[0]->up->get_sensitive());
  EXPECT_EQ(now[1]->number_text->get_text(), "2");
  EXPECT_FALSE(now[1]->down->get_sensitive());

  // Two entries come at the head, as files dropped on the first row do: they show first, and the rows already made
  // move down with their entries, renumbered.
  write_queue("/m/x.mp3\t00:00:10\n/m/y.mp3\t00:00:20\n/m/b.mp3\t01:02:05\n/m/c.mp3\t00:00:00\n");
  ov::on_main_tick(w);
  auto moved = rows_of(*w.queue_list);
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved[0]->title->get_text(), "x");
  EXPECT_EQ(moved[1]->title->get_text(), "y");
  EXPECT_EQ(moved[2], now[0]);
  EXPECT_EQ(moved[2]->title->get_text(), "b");
  EXPECT_EQ(moved[2]->number_text->get_text(), "3");
  EXPECT_EQ(moved[3], now[1]);
  EXPECT_EQ(moved[3]->title->get_text(), "c");
  EXPECT_TRUE(moved[0]->box->has_css_class("playing-row"));
  EXPECT_FALSE(moved[2]->box->has_css_class("playing-row"));
  EXPECT_TRUE(moved[2]->up->get_sensitive());

  // Emptied: every row goes and the hint comes back.
  write_queue("");
  ov::on_main_tick(w);
  EXPECT_TRUE(rows_of(*w.queue_list).empty());
  EXPECT_EQ(w.queue_total->get_text(), "Total: 00:00");
  EXPECT_TRUE(w.queue_list->empty_hint().get_visible());
}

// The first frame shows the queue that is loaded, before any tick; a deck whose track ended and stays in its slot
// (the queue ran dry) airs nothing, and the window says so instead of its title and last position.
TEST_F(MainTickGui, TheWindowShowsTheLoadedQueueAtOnceAndNothingOnAirWhenTheTrackEnded) {
  std::string queue;
  for (int i = 0; i < 36; ++i) queue += "/m/t" + std::to_string(i) + ".mp3\t00:03:00\n";
  write_queue(queue);
  auto& w = build();
  EXPECT_EQ(w.queue_list->size(), 36u);
  EXPECT_FALSE(w.queue_list->empty_hint().get_visible());
  EXPECT_EQ(w.status->get_text(), "36 temas en cola");

  // The last song played to its end with nothing after it: its pipeline stays, ended.
  gst_init(nullptr, nullptr);
  GstElement* ended = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  {
    auto st = window_->state()->lock();
    st->decks.a.pipeline = ov::share_element(ov::GstElementPtr(ended));
    st->decks.a.bus.ended = true;
    st->on_air.title = "Último Tren";
    st->sequencer.queue.clear();
    ++st->sequencer.queue_version;
  }
  ov::publish_air_view(window_->state(), w.air_memory);  // as the air's tick hands it over
  ov::on_window_tick(w);
  EXPECT_EQ(w.now_playing->get_text(), "Ondivo Player TV");
  EXPECT_EQ(w.deck_title[0]->get_text().raw(), i18n::tr("now.no_track"));
  EXPECT_EQ(w.deck_position[0]->get_text(), "00:00");
  EXPECT_EQ(w.status->get_text(), "0 temas en cola");
  window_->state()->lock()->decks.a.pipeline.reset();
}

TEST_F(MainTickGui, ALongQueueBuildsOnlyTheRowsOnScreen) {
  auto& w = build();
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "/m/t" + std::to_string(i) + ".mp3\t00:03:00\n";
  write_queue(text);
  ov::on_main_tick(w);
  auto rows = rows_of(*w.queue_list);
  EXPECT_EQ(w.queue_list->size(), 5000u);
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 500u);
  EXPECT_EQ(rows[0]->title->get_text(), "t0");
  // Scrolled to the end: the last entry is on screen, numbered.
  auto adj = w.queue_list->scroll().get_vadjustment();
  adj->set_value(adj->get_upper());
  iterate();
  rows = rows_of(*w.queue_list);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()->number_text->get_text(), "5000");
  EXPECT_EQ(ovtest::nombre_accesible(GTK_WIDGET(rows.back()->number->gobj()), GTK_WIDGET(window_->gobj())), "5000");
  EXPECT_FALSE(rows.back()->down->get_sensitive());
}

// Runs the window's frames until the list has been laid out and drawn twice: a scroll or a change is then in place.
void settle(Gtk::Widget& widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
  ASSERT_NE(clock, nullptr);
  int painted = 0;
  const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &painted);
  for (int frame = 0; frame < 2; ++frame) {
    const int before = painted;
    widget.queue_draw();
    EXPECT_TRUE(ovtest::run_until([&] { return painted > before; }));
  }
  g_signal_handler_disconnect(clock, id);
}

// A start takes the head off while the operator looks further down: the rows in view keep their entries (renumbered),
// and a list at its head shows the new head.
TEST_F(MainTickGui, AScrolledQueueKeepsItsEntriesInViewWhenTheHeadLeaves) {
  auto& w = build();
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back("/m/t" + std::to_string(i) + ".mp3\t00:03:00\n");
  const auto write_from = [&](std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) text += lines[i];
    write_queue(text);
    ov::on_main_tick(w);
    rows_of(*w.queue_list);
    settle(w.queue_list->view());
  };
  const auto entry_in_view = [&] {
    const auto at = w.queue_list->row_at_y(1);
    return at ? w.queue_list->rows()[at->position].title : std::string();
  };
  write_from(0);
  auto adj = w.queue_list->scroll().get_vadjustment();
  adj->set_value(adj->get_upper() / 2);
  settle(w.queue_list->view());
  const std::string in_view = entry_in_view();
  ASSERT_FALSE(in_view.empty());
  for (std::size_t taken = 1; taken <= 3; ++taken) {
    write_from(taken);
    EXPECT_EQ(entry_in_view(), in_view) << "after " << taken << " starts";
  }

  adj->set_value(0);
  settle(w.queue_list->view());
  write_from(4);
  const auto rows = rows_of(*w.queue_list);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]->title->get_text(), "t4");
  EXPECT_EQ(rows[0]->number_text->get_text(), "1");
  EXPECT_TRUE(rows[0]->box->has_css_class("playing-row"));
  EXPECT_EQ(entry_in_view(), "t4");
}

TEST_F(MainTickGui, NonUtf8QueueShowsNothingAndIsKept) {
  auto& w = build();
  const std::string bad = "/m/\xff\xfe.mp3\t00:03:00\n";
  write_queue(bad);
  ov::on_main_tick(w);
  EXPECT_TRUE(rows_of(*w.queue_list).empty());
  EXPECT_EQ(w.queue_total->get_text(), "Total: 00:00");
  ov::on_main_tick(w);
  EXPECT_EQ(read_file(tmp() / "playlist4"), bad);
}

TEST_F(MainTickGui, PendingListPanels) {
  auto& w = build();
  write_file(tmp() / "eventos-esperalist", "a\n\n b\n");
  tick(w);
  auto rows = rows_of(*w.waiting_events);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(w.events_pane->get_visible());
  EXPECT_TRUE(rows[0]->has_css_class("playing-row"));
  auto c0 = cells(rows[0]);
  ASSERT_EQ(c0.size(), 4u);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(c0[1])->get_text(), "—");
  EXPECT_FALSE(c0[2]->get_sensitive());
  auto c1 = cells(rows[1]);
  EXPECT_EQ(c1[0]->get_tooltip_text(), " b");  // never trimmed
  EXPECT_FALSE(c1[3]->get_sensitive());

  // Blank line removed: same entries, no rebuild.
  write_file(tmp() / "eventos-esperalist", "a\n b\n");
  tick(w);
  EXPECT_EQ(rows_of(*w.waiting_events), rows);

  // The down button of the first row swaps the two lines of the file.
  g_signal_emit_by_name(dynamic_cast<Gtk::Button*>(c0[3])->gobj(), "clicked");
  iterate();
  EXPECT_EQ(read_file(tmp() / "eventos-esperalist").substr(0, 4), " b\na");

  write_file(tmp() / "eventos-esperalist", "  \n");
  tick(w);
  EXPECT_TRUE(rows_of(*w.waiting_events).empty());
  EXPECT_FALSE(w.events_pane->get_visible());
}

// Lists on a slow disk (each open blocks 2 s) never hold the window's tick: they are read off its loop and shown
// once read. A line with a NUL byte is no row, and the row buttons move the lines around it.
TEST_F(MainTickGui, ListsOnASlowDiskNeverHoldTheWindow) {
  auto& w = build();
  tick(w);  // the air's first view, and the lists as they stand
  write_file(tmp() / "eventos-esperalist", std::string("a\nb\0c\nd\n", 9));
  write_file(tmp() / "eventoslist", "e\n");
  ovtest::slow_open({"eventos-esperalist", "eventoslist", "comercialeslist4"}, std::chrono::milliseconds(2000));
  // Whatever the machine's speed, the window's own thread opens and looks at none of the lists while it ticks.
  ovtest::watch_file_work_under_locks(true);
  ovtest::watch_file_work_on_this_thread(true);
  ov::on_window_tick(w);
  ovtest::watch_file_work_on_this_thread(false);
  ovtest::watch_file_work_under_locks(false);
  for (const auto& note : ovtest::file_work_under_locks()) {
    const bool a_list = note.find("eventos-esperalist") != std::string::npos ||
                        note.find("eventoslist") != std::string::npos ||
                        note.find("comercialeslist4") != std::string::npos;
    EXPECT_FALSE(note.starts_with("air: ") && a_list) << "the window's tick waited for the lists: " << note;
  }
  EXPECT_TRUE(ovtest::run_until([&w] { return !w.memory.lists_reading; }, 60));
  ovtest::slow_open({}, std::chrono::milliseconds(0));
  iterate();
  auto rows = rows_of(*w.waiting_events);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(cells(rows[0])[0]->get_tooltip_text(), "a");
  EXPECT_EQ(cells(rows[1])[0]->get_tooltip_text(), "d");
  EXPECT_EQ(rows_of(*w.emergent_events).size(), 1u);
  EXPECT_TRUE(w.events_pane->get_visible());

  // Down on the first row: "a" goes below "d"; the NUL line keeps its place and its bytes.
  g_signal_emit_by_name(dynamic_cast<Gtk::Button*>(cells(rows[0])[3])->gobj(), "clicked");
  iterate();
  EXPECT_EQ(read_file(tmp() / "eventos-esperalist"), std::string("d\nb\0c\na\n", 9));
}

TEST_F(MainTickGui, PlayNowBadInputLeavesQueueAlone) {
  auto& w = build();
  write_queue("/m/a.mp3\t00:03:00\n");
  ov::on_main_tick(w);
  const std::uint64_t version = w.state->lock()->sequencer.queue_version;

  for (const char* text : {"\t", "\t00:03:00", "/m/x\ry.wav\t0:05"}) {
    write_file(tmp() / "play_now", text);
    ov::on_main_tick(w);
    EXPECT_FALSE(fs::exists(tmp() / "play_now")) << text;
    EXPECT_EQ(w.state->lock()->sequencer.queue_version, version) << text;
    EXPECT_EQ(read_file(tmp() / "playlist4"), "/m/a.mp3\t00:03:00\n") << text;
  }

  // An empty request is a writer still at work: left for the next run.
  write_file(tmp() / "play_now", "");
  ov::on_main_tick(w);
  EXPECT_TRUE(fs::exists(tmp() / "play_now"));
}

TEST_F(MainTickGui, PlayNowPutsTheEntryFirstInQueueAndFile) {
  auto& w = build();
  write_queue("/m/a.mp3\t00:03:00\n");
  ov::on_main_tick(w);
  LogCapture logs;
  // A line feed inside the duration: still exactly one new queue line.
  write_file(tmp() / "play_now", "/m/missing-tone.wav\t0:\n05");
  ov::on_main_tick(w);
  EXPECT_FALSE(fs::exists(tmp() / "play_now"));
  EXPECT_FALSE(logs.at(spdlog::level::info, "play_now: crossfade hacia '/m/missing-tone.wav'").empty());
  const std::string file = read_file(tmp() / "playlist4");
  EXPECT_TRUE(file.starts_with("/m/missing-tone.wav\t00:05\n") || file == "/m/a.mp3\t00:03:00\n") << file;
  EXPECT_NE(file.find("/m/a.mp3\t00:03:00\n"), std::string::npos);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), file.starts_with("/m/missing") ? 2 : 1);
  // The start drops the missing file off the loop; it settles before the home goes away.
  EXPECT_TRUE(ovtest::run_until([&] { return !w.state->lock()->decks.track_starting; }, 60));
}

TEST_F(MainTickGui, CommandsAndVolumes) {
  auto& w = build();
  write_file(tmp() / "cmd_pause", "1");
  write_file(tmp() / "cmd_stop", "1");
  write_file(tmp() / "cmd_stop_after", "1");
  write_file(tmp() / "upvol", "abc");
  write_file(tmp() / "downvol", "150");
  ov::on_main_tick(w);
  EXPECT_FALSE(fs::exists(tmp() / "cmd_pause"));
  EXPECT_FALSE(fs::exists(tmp() / "cmd_stop"));
  {
    auto st = w.state->lock();
    EXPECT_TRUE(st->decks.stop_after);
    EXPECT_EQ(st->settings.volume, 1.0);
    EXPECT_EQ(st->settings.duck_volume, 1.0);
  }
  EXPECT_TRUE(w.stop_at_end_a->has_css_class("deck-icon-btn-stop"));
  EXPECT_NE(std::string(w.volume->get_text()).find("100%"), std::string::npos);

  write_file(tmp() / "upvol", "42");
  ov::on_main_tick(w);
  EXPECT_DOUBLE_EQ(w.state->lock()->settings.volume, 0.42);
  EXPECT_NE(std::string(w.volume->get_text()).find("42%"), std::string::npos);
}

TEST_F(MainTickGui, StatusFileWritten) {
  build();
  write_file(tmp() / "eventoslist", "x\ny\n");
  ov::on_status_snapshot_tick(home(), window_->tick_widgets().state);
  ov::wait_for_file_jobs();
  const std::string text = read_file(tmp() / "estado.json");
  EXPECT_NE(text.find("\"num_eventos\":2"), std::string::npos) << text;
  EXPECT_NE(text.find("\"posicion_secs\":0"), std::string::npos) << text;
}

}  // namespace
