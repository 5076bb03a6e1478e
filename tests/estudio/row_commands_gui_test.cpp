// Queue row commands clicked while the panel still shows the queue as it was and carried out after a start took
// the head entry off it (the window's next tick had not come): each acts on the entry the row showed, or on
// nothing when that entry is gone. Real window, real decks on the rig's null sink.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "engine_test_support.hpp"
#include "estudio/core/decks.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace row_commands_test {
namespace {

namespace fs = std::filesystem;

using ovtest::iterate;
using ovtest::run_until;

using ovtest::text_value;

Gtk::Window* window_titled(const Glib::ustring& title) {
  for (auto* w : Gtk::Window::list_toplevels())
    if (w->get_title() == title && w->get_visible()) return w;
  return nullptr;
}

// The drag a row offers, as GTK asks for it when a drag begins; the text it carries.
std::string start_row_drag(const ov::QueueRowWidgets* row) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(row->box->gobj()));
  std::string text;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_DRAG_SOURCE(c)) {
      GdkContentProvider* content = nullptr;
      g_signal_emit_by_name(c, "prepare", 5.0, 5.0, &content);
      if (content != nullptr) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_STRING);
        if (gdk_content_provider_get_value(content, &v, nullptr)) text = g_value_get_string(&v);
        g_value_unset(&v);
        g_object_unref(content);
      }
    }
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return text;
}

enum class Command { Remove, Up, Down, Number, InsertHora, DragToDeck, InterruptDialog };

// The row's own button for `command` (remove, up, down, its number); nullptr for a command that is no such button.
Gtk::Button* row_button(const ov::QueueRowWidgets* row, Command command) {
  switch (command) {
    case Command::Remove:
      return row->remove;
    case Command::Up:
      return row->up;
    case Command::Down:
      return row->down;
    case Command::Number:
      return row->number;
    default:
      return nullptr;
  }
}

struct Case {
  const char* name;
  Command command;
  std::size_t row;                 // the row clicked, as the panel shows a, b, c, d
  std::vector<std::string> queue;  // the queue's titles afterwards
  std::string on_air;              // the title that airs (empty: nothing was started)
  const char* log = nullptr;       // a line said when the entry is gone
  // The queue's entries by file name before the start; one path may stand there several times.
  std::vector<std::string> names = {"a", "b", "c", "d"};
};

class RowCommandsGui : public ovtest::EngineTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    loop_is_the_windows_too();
    ovtest::app();
  }
  void TearDown() override {
    if (window_ != nullptr) {
      {
        auto st = window_->state()->lock();
        ov::action_stop(*st, ov::ActiveDeck::A);
        ov::action_stop(*st, ov::ActiveDeck::B);
      }
      run_until([] { return ov::engine_work_in_flight() == 0; }, 60);
      delete window_;
      window_ = nullptr;
      iterate();
    }
    EngineTest::TearDown();
  }
  // The window on the queue file as it stands, its panel caught up with the file: the rows it shows.
  auto rows_shown() {
    window_ = ovtest::window_without_timers(home());
    auto& w = window_->tick_widgets();
    ov::on_main_tick(w);
    iterate();
    EXPECT_TRUE(run_until([&] { return w.queue_list->caught_up(); }, 10));
    iterate();
    return w.queue_list->rows_on_screen();
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& t : window_->state()->lock()->sequencer.queue) out.push_back(t.title);
    return out;
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_P(RowCommandsGui, ActsOnTheEntryShownWhenClicked) {
  const Case& c = GetParam();
  std::string queue;
  for (const std::string& name : c.names) {
    const fs::path p = home() / "m" / (name + ".wav");
    fs::create_directories(p.parent_path());
    if (!fs::exists(p)) {
      ASSERT_TRUE(ovtest::make_tone(p, 400, 3));
    }
    queue += p.string() + "\t00:03\n";
  }
  write_file(queue_file(), queue);
  const auto rows = rows_shown();
  auto& w = window_->tick_widgets();
  ASSERT_EQ(rows.size(), 4u);
  const ov::QueueRowWidgets* row = rows[c.row];
  const auto& state = window_->state();
  ovtest::EngineLogCapture logs;

  // What the operator started before the start: a drag, a dialog opened by a drop during a break.
  std::string dragged;
  if (c.command == Command::DragToDeck || c.command == Command::InterruptDialog) dragged = start_row_drag(row);
  if (c.command == Command::InterruptDialog) {
    state->lock()->sequencer.break_running = true;
    ASSERT_TRUE(ov::on_deck_drop(state, ov::ActiveDeck::A, text_value(dragged)));
    ASSERT_NE(window_titled("Comerciales en curso"), nullptr);
  }

  // The start: entry a leaves the queue and its file; the panel still shows it until the next tick.
  const ov::QueueEntryRef head = ov::queue_entry_ref(state->lock()->sequencer.queue, 0);
  ov::on_queue_row_remove(home(), state, head);
  ASSERT_EQ(state->lock()->sequencer.queue.size(), 3u);

  switch (c.command) {
    case Command::Remove:
    case Command::Up:
    case Command::Down:
    case Command::Number:
      g_signal_emit_by_name(row_button(row, c.command)->gobj(), "clicked");
      break;
    case Command::InsertHora: {
      w.queue_list->aim_row_menu(row);
      auto* hora = w.queue_list->row_menu_box().get_first_child()->get_next_sibling();
      g_signal_emit_by_name(hora->gobj(), "clicked");
      break;
    }
    case Command::DragToDeck:
      ASSERT_TRUE(ov::on_deck_drop(state, ov::ActiveDeck::A, text_value(dragged)));
      break;
    case Command::InterruptDialog: {
      auto* dialog = window_titled("Comerciales en curso");
      auto* interrupt = dynamic_cast<Gtk::Button*>(dialog->get_child()->get_last_child()->get_last_child());
      ASSERT_NE(interrupt, nullptr);
      g_signal_emit_by_name(interrupt->gobj(), "clicked");
      break;
    }
  }
  ASSERT_TRUE(run_until([&] { return !state->lock()->decks.track_starting; }, 60));
  ASSERT_TRUE(run_until_files_written());
  EXPECT_EQ(titles(), c.queue);
  EXPECT_EQ(state->lock()->on_air.title, c.on_air);
  if (c.log != nullptr) {
    EXPECT_EQ(logs.count(c.log), 1) << c.log;
  }
  // The file follows the queue: the entries shown went, or moved, by name.
  std::string expected;
  for (const auto& t : state->lock()->sequencer.queue) {
    expected +=
        (t.title == "🕐 Hora" ? std::string("Hora\t00:00") : (home() / "m" / (t.title + ".wav")).string() + "\t00:03") +
        "\n";
  }
  EXPECT_EQ(read_file(queue_file()), expected);
}

const Case kCases[] = {
    {"RemoveShownEntry", Command::Remove, 1, {"c", "d"}, ""},
    {"RemoveGoneEntry", Command::Remove, 0, {"b", "c", "d"}, "", "ya no está en la cola"},
    {"UpShownEntry", Command::Up, 2, {"c", "b", "d"}, ""},
    {"DownShownEntry", Command::Down, 1, {"c", "b", "d"}, ""},
    {"NumberPlaysShownEntry", Command::Number, 1, {"c", "d"}, "b"},
    {"NumberOfGoneEntryPlaysNothing", Command::Number, 0, {"b", "c", "d"}, "", "ya no está en la cola"},
    {"InsertBeforeShownEntry", Command::InsertHora, 2, {"b", "🕐 Hora", "c", "d"}, ""},
    {"DragToDeckPlaysShownEntry", Command::DragToDeck, 1, {"c", "d"}, "b"},
    {"InterruptDialogPlaysShownEntry", Command::InterruptDialog, 1, {"c", "d"}, "b"},
    // One path three times, its head copy taken off by the start: the row acts on the copy it showed (the third),
    // not on whichever copy now stands that far from the head (none: the row would find its entry gone).
    {"RemoveShownCopyOfARepeatedPath", Command::Remove, 2, {"h", "d"}, "", nullptr, {"h", "h", "h", "d"}},
    {"DownShownCopyOfARepeatedPath", Command::Down, 2, {"h", "d", "h"}, "", nullptr, {"h", "h", "h", "d"}},
    {"NumberPlaysShownCopyOfARepeatedPath", Command::Number, 2, {"h", "d"}, "h", nullptr, {"h", "h", "h", "d"}},
};

INSTANTIATE_TEST_SUITE_P(AfterAStart, RowCommandsGui, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Another program takes one of three copies of a path out of the queue file, and the air reads the file again, between
// the panel showing the rows and the click: each row acts on the copy it showed, or, when that copy is the one that
// went, on nothing and says so.
class RowCommandsAfterAnotherWriter : public RowCommandsGui {};

TEST_P(RowCommandsAfterAnotherWriter, ActsOnTheCopyShownOrRefusesAloud) {
  const Case& c = GetParam();
  const auto line = [this](const std::string& name) { return (home() / "m" / (name + ".wav")).string() + "\t00:03\n"; };
  for (const char* name : {"h", "b", "c"}) {
    const fs::path p = home() / "m" / (std::string(name) + ".wav");
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(ovtest::make_tone(p, 400, 3));
  }
  write_file(queue_file(), line("h") + line("b") + line("h") + line("c") + line("h"));
  const auto rows = rows_shown();
  auto& w = window_->tick_widgets();
  ASSERT_EQ(rows.size(), 5u);
  const ov::QueueRowWidgets* row = rows[c.row];
  const auto& state = window_->state();
  ovtest::EngineLogCapture logs;

  // The copy between b and c goes; the air takes the file in, the panel still shows the five rows.
  ASSERT_TRUE(ov::write_file_atomic(queue_file(), line("h") + line("b") + line("c") + line("h")));
  ASSERT_TRUE(run_until(
      [&] {
        (void)ov::run_air_tick(home(), state, true, w.air_memory);
        return state->lock()->sequencer.queue.size() == 4;
      },
      10));

  Gtk::Button* button = row_button(row, c.command);
  ASSERT_NE(button, nullptr) << "not a case of this table";
  g_signal_emit_by_name(button->gobj(), "clicked");
  iterate();
  ASSERT_TRUE(run_until([&] { return !state->lock()->decks.track_starting; }, 60));
  ASSERT_TRUE(run_until_files_written());
  EXPECT_EQ(titles(), c.queue);
  EXPECT_EQ(state->lock()->on_air.title, c.on_air);
  EXPECT_EQ(logs.count("ya no está en la cola"), c.log != nullptr ? 1 : 0);
  std::string expected;
  for (const auto& t : state->lock()->sequencer.queue) expected += line(t.title);
  EXPECT_EQ(read_file(queue_file()), expected);
}

// The rows shown: h, b, h (the copy that goes), c, h.
const Case kOtherWriterCases[] = {
    {"RemoveTheCopyThatWent", Command::Remove, 2, {"h", "b", "c", "h"}, "", "ya no está en la cola"},
    {"RemoveACopyStillThere", Command::Remove, 4, {"h", "b", "c"}, ""},
    {"DownTheFirstCopy", Command::Down, 0, {"b", "h", "c", "h"}, ""},
    {"DownTheCopyThatWent", Command::Down, 2, {"h", "b", "c", "h"}, "", "ya no está en la cola"},
    {"NumberOfTheCopyThatWent", Command::Number, 2, {"h", "b", "c", "h"}, "", "ya no está en la cola"},
    {"NumberOfACopyStillThere", Command::Number, 4, {"h", "b", "c"}, "h"},
};

INSTANTIATE_TEST_SUITE_P(OneOfThreeCopiesGone, RowCommandsAfterAnotherWriter, ::testing::ValuesIn(kOtherWriterCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace row_commands_test
