// The deck frames' and toolbar's handlers driven in-process on real pipelines (the rig's "ov_main"
// null sink): drops of rows and files on a deck, the confirmation during a break, next, stop-at-end,
// restart after pause, and the duck toggle read back from the decks' volume elements.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "engine_test_support.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::iterate;

using ovtest::EngineLogCapture;
using ovtest::run_for;
using ovtest::run_until;

using ovtest::text_value;

// A file-list value as GTK hands a file drop over.
struct FileListValue {
  GValue value = G_VALUE_INIT;
  explicit FileListValue(const fs::path& path) {
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    GFile* f = g_file_new_for_path(path.c_str());
    GSList* list = g_slist_append(nullptr, f);
    g_value_take_boxed(&value, list);
  }
  ~FileListValue() { g_value_unset(&value); }
  const Glib::ValueBase& base() const { return *reinterpret_cast<const Glib::ValueBase*>(&value); }
};

double volume_of(GstElement* pipeline) {
  double v = -1;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && g_strcmp0(GST_OBJECT_NAME(f), "volume") == 0) g_object_get(e, "volume", &v, nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return v;
}

class DeckControlsGui : public ovtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    loop_is_the_windows_too();
    app();
  }
  fs::path tone(const std::string& name, double freq, double secs) {
    const fs::path p = home() / "m" / name;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  std::vector<ov::Track> five() {
    std::vector<ov::Track> q;
    for (int i = 0; i < 5; ++i) q.push_back(track(tone("t" + std::to_string(i) + ".wav", 300 + 100 * i, 3)));
    return q;
  }
};

TEST_F(DeckControlsGui, RowDropPlaysOnTheDeckNotOnAirAndBadDropsChangeNothing) {
  const auto q = five();
  auto state = make_state(q, 0.5);
  EngineLogCapture logs;
  const std::string before = read_file(queue_file());

  struct Refused {
    const char* text;
    const char* message;
  };
  const Refused refused[] = {
      {"x", "'x' no existe"},
      {"playlist-row:-3", "fila de la cola no válida"},
      {"playlist-row:99999999999999999999", "fila de la cola no válida"},
      {"playlist-row:5", "no tiene la entrada 5"},
      {"file:///nowhere/missing.wav", "no existe"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    const int seen = logs.count(r.message);
    EXPECT_FALSE(ov::on_deck_drop(state, ov::ActiveDeck::A, text_value(r.text)));
    EXPECT_EQ(logs.count(r.message), seen + 1);
    auto st = state->lock();
    EXPECT_FALSE(st->decks.a.pipeline);
    EXPECT_FALSE(st->decks.b.pipeline);
    EXPECT_FALSE(st->decks.track_starting);
    EXPECT_EQ(st->sequencer.queue, q);
  }
  EXPECT_EQ(read_file(queue_file()), before);

  // Deck A is on air (nothing plays yet): the row goes to deck B, whichever frame got it.
  ASSERT_TRUE(ov::on_deck_drop(state, ov::ActiveDeck::A, text_value("playlist-row:3")));
  ASSERT_TRUE(await_start());
  {
    auto st = state->lock();
    EXPECT_TRUE(st->decks.b.pipeline);
    EXPECT_EQ(st->decks.active, ov::ActiveDeck::B);
    EXPECT_EQ(st->on_air.path, q[3].path);
  }
  // Now B is on air: a file dropped on B's own frame goes to A, first into the queue head and its file.
  const fs::path dropped = tone("dropped.wav", 880, 2);
  FileListValue files(dropped);
  ASSERT_TRUE(ov::on_deck_drop(state, ov::ActiveDeck::B, files.base()));
  // The file is measured off the main loop first; the start follows.
  ASSERT_TRUE(run_until([&] { return state->lock()->on_air.path == dropped.string(); }, 60));
  ASSERT_TRUE(await_start());
  auto st = state->lock();
  EXPECT_EQ(st->on_air.path, dropped.string());
  EXPECT_EQ(st->decks.active, ov::ActiveDeck::A);
}

TEST_F(DeckControlsGui, DropDuringABreakAsksFirstAndAClosedDialogDoesNothing) {
  const auto q = five();
  auto state = make_state(q, 0.5);
  state->lock()->sequencer.break_running = true;

  ASSERT_TRUE(ov::on_deck_drop(state, ov::ActiveDeck::A, text_value("playlist-row:2")));
  run_for(0.1);
  auto windows = Gtk::Window::list_toplevels();
  Gtk::Window* dialog = nullptr;
  for (auto* w : windows)
    if (w->get_title() == "Comerciales en curso") dialog = w;
  ASSERT_NE(dialog, nullptr);
  dialog->close();  // no answer
  run_for(0.2);
  {
    auto st = state->lock();
    EXPECT_TRUE(st->sequencer.break_running);
    EXPECT_FALSE(st->decks.a.pipeline);
    EXPECT_FALSE(st->decks.b.pipeline);
  }

  // Answered with "interrupt": the break ends and the entry plays.
  auto* second = ov::show_confirm_interrupt_dialog(nullptr, state, ov::queue_entry_ref(q, 2));
  Gtk::Button* interrupt = nullptr;
  auto* box = second->get_child();
  auto* buttons = box->get_last_child();
  interrupt = dynamic_cast<Gtk::Button*>(buttons->get_last_child());
  ASSERT_NE(interrupt, nullptr);
  g_signal_emit_by_name(interrupt->gobj(), "clicked");
  ASSERT_TRUE(await_start());
  auto st = state->lock();
  EXPECT_FALSE(st->sequencer.break_running);
  EXPECT_TRUE(st->sequencer.stop_requested);
  EXPECT_EQ(st->on_air.path, q[2].path);
}

TEST_F(DeckControlsGui, NextStopAtEndRestartAndDuck) {
  EngineLogCapture logs;
  // Next on an empty queue only asks the automation to skip.
  {
    auto state = make_state({}, 0.5);
    ov::on_next_clicked(state);
    auto st = state->lock();
    EXPECT_TRUE(st->sequencer.skip_requested);
    EXPECT_FALSE(st->decks.track_starting);
    st.unlock();
    ov::on_deck_next_clicked(state);
  }

  const auto q = five();
  auto state = make_state(q, 0.5);
  // Both frames' stop-at-end buttons invert the one flag.
  ov::on_deck_stop_after_clicked(state);
  ov::on_deck_stop_after_clicked(state);
  EXPECT_FALSE(state->lock()->decks.stop_after);
  EXPECT_EQ(logs.count("Stop al final del tema: activado"), 1);
  EXPECT_EQ(logs.count("Stop al final del tema: cancelado"), 1);

  // Next with current_index beyond the queue starts index modulo the length.
  state->lock()->sequencer.current_index = 7;
  ov::on_deck_next_clicked(state);
  ASSERT_TRUE(await_start());
  ov::ActiveDeck first = ov::ActiveDeck::A;
  {
    auto st = state->lock();
    first = st->decks.active;
    EXPECT_EQ(st->on_air.path, q[2].path);
  }
  ov::on_deck_next_clicked(state);
  ASSERT_TRUE(await_start());
  run_for(0.6);  // the crossfade ends; the other deck may be released

  // Pause, then restart: the deck plays and says so.
  const ov::ActiveDeck on = state->lock()->decks.active;
  EXPECT_NE(on, first);
  ov::on_deck_pause_clicked(state, on);
  EXPECT_EQ(state->lock()->decks.at(on).state, ov::DeckState::Paused);
  // The position slider at 2.9 s seeks to the whole second, 2 s (the paused deck holds it there).
  EXPECT_FALSE(ov::on_deck_seek(state, on, 2.9));
  gint64 at_ns = -1;
  EXPECT_TRUE(run_until(
      [&] {
        auto st = state->lock();
        return gst_element_query_position(st->decks.at(on).pipeline.get(), GST_FORMAT_TIME, &at_ns) &&
               std::llabs(at_ns - 2 * GST_SECOND) < GST_SECOND / 20;
      },
      60))
      << "position " << at_ns;
  ov::on_deck_restart_clicked(state, on);
  EXPECT_EQ(state->lock()->decks.at(on).state, ov::DeckState::Playing);

  // Duck: the deck's volume element follows the duck volume and comes back.
  {
    auto st = state->lock();
    st->settings.volume = 0.9;
    st->settings.duck_volume = 0.3;
  }
  Gtk::ToggleButton duck;
  duck.set_active(true);
  ov::on_duck_toggled(duck, state);
  EXPECT_NEAR(volume_of(state->lock()->decks.at(on).pipeline.get()), 0.3, 1e-6);
  duck.set_active(false);
  ov::on_duck_toggled(duck, state);
  EXPECT_NEAR(volume_of(state->lock()->decks.at(on).pipeline.get()), 0.9, 1e-6);

  // Stop releases the deck with its line.
  ov::on_deck_stop_clicked(state, on);
  EXPECT_FALSE(state->lock()->decks.at(on).pipeline);
  EXPECT_GE(logs.count(std::string("Deck ") + std::string(ov::deck_letter(on)) + ": pipeline liberado"), 1);
}

TEST_F(DeckControlsGui, LoopToggleSwapsItsLookAndFlag) {
  auto state = make_state({}, 0.5);
  EngineLogCapture logs;
  Gtk::Button loop;
  loop.add_css_class("deck-icon-btn");
  ov::on_deck_loop_clicked(loop, state, ov::ActiveDeck::B);
  EXPECT_TRUE(state->lock()->decks.b.loop);
  EXPECT_FALSE(state->lock()->decks.a.loop);
  EXPECT_TRUE(loop.has_css_class("deck-icon-btn-active"));
  EXPECT_FALSE(loop.has_css_class("deck-icon-btn"));
  EXPECT_NE(loop.get_child(), nullptr);
  ov::on_deck_loop_clicked(loop, state, ov::ActiveDeck::B);
  EXPECT_FALSE(state->lock()->decks.b.loop);
  EXPECT_TRUE(loop.has_css_class("deck-icon-btn"));
  EXPECT_EQ(logs.count("Deck B: loop activado"), 1);
  EXPECT_EQ(logs.count("Deck B: loop desactivado"), 1);
}

}  // namespace
