// The window never waits for the air: while the air thread holds the on-air state (as it does over a start or a
// slow step), every handler of the window — its tick, the queue rows, the deck and toolbar controls, the drops, the
// break panel and the processor switch — returns while the air still holds it, however slow the machine.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "estudio/core/air_loop.hpp"
#include "estudio/ui/break_panel.hpp"
#include "estudio/ui/deck_controls.hpp"
#include "estudio/ui/processor_window.hpp"
#include "estudio/ui/queue_actions.hpp"
#include "estudio/ui/window_tick.hpp"
#include "support/temp_home.hpp"
#include "window_test_support.hpp"

namespace window_never_waits_test {
namespace {

namespace fs = std::filesystem;
using ovtest::iterate;
using ovtest::run_until;

class WindowNeverWaits : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ovtest::app();
    fs::create_directories(data() / "tmp");
  }
  void TearDown() override {
    ov::stop_air_thread();
    delete window_;
    window_ = nullptr;
    iterate();
    TempHomeTest::TearDown();
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_F(WindowNeverWaits, HandlersReturnWhileTheAirHoldsTheState) {
  write_file(data() / "tmp" / "playlist4", "/m/a.mp3\t03:00\n/m/b.mp3\t02:00\n/m/c.mp3\t01:00\n/m/d.mp3\t01:00\n");
  const fs::path dropped = write_file(home() / "m" / "dropped.wav", "RIFF");
  window_ = ovtest::window_without_timers(home());
  auto& w = window_->tick_widgets();
  ASSERT_TRUE(run_until([&] { return w.queue_list->caught_up(); }, 10));
  iterate();
  const auto rows = w.queue_list->rows_on_screen();
  ASSERT_EQ(rows.size(), 4u);
  const auto state = window_->state();
  Gtk::Button loop;
  Gtk::ToggleButton duck;
  Gtk::Button dsp;
  // The processor switch decodes each of its two looks the first time it shows it: image work, not a wait.
  ov::on_dsp_toggle_clicked(dsp, state);
  ov::on_dsp_toggle_clicked(dsp, state);
  ov::start_air_thread();

  // The air holds the state until the test lets it go, and lets go by itself only after 10 s: a handler that
  // returns while the hold it was called in still stands did not wait for the state. Between two holds it lets go
  // only for a moment.
  std::atomic<bool> stop{false};
  std::atomic<int> hold{0};  // the hold under way (0 before the first)
  std::atomic<int> released{0};
  std::atomic<bool> let_go{false};
  std::thread air_work([&] {
    while (!stop) {
      {
        auto st = state->lock();
        ++hold;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!let_go.exchange(false) && !stop && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        released = hold.load();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(run_until([&] { return hold.load() > 0; }, 10));

  const ov::QueueDropContext on_list{ov::QueueDropArea::List, w.queue_list, nullptr, &w.queue_list->view()};
  ov::UpcomingBreak tanda;
  tanda.break_items.push_back({"/spots/a.mp3", "a", 30, 0});
  tanda.hour = 23;
  tanda.minute = 55;
  tanda.date = "20261216";
  const auto click = [](Gtk::Button* b) { g_signal_emit_by_name(b->gobj(), "clicked"); };
  struct Handler {
    const char* name;
    std::function<void()> call;
  };
  const Handler handlers[] = {
      {"window tick", [&] { ov::on_window_tick(w); }},
      {"row number", [&] { click(rows[3]->number); }},
      {"row up", [&] { click(rows[2]->up); }},
      {"row down", [&] { click(rows[1]->down); }},
      {"row delete", [&] { click(rows[3]->remove); }},
      {"row dropped on a deck",
       [&] { ov::on_deck_drop(state, ov::ActiveDeck::A, ovtest::text_value("playlist-row:1")); }},
      {"file dropped on a deck",
       [&] { ov::on_deck_drop(state, ov::ActiveDeck::A, ovtest::text_value(dropped.string())); }},
      {"row moved in the queue",
       [&] { ov::on_queue_drop(home(), state, on_list, ovtest::text_value("playlist-row:0"), 5, 500); }},
      {"file dropped on the queue",
       [&] { ov::on_queue_drop(home(), state, on_list, ovtest::text_value(dropped.string()), 5, 5); }},
      {"deck play", [&] { ov::on_deck_play_clicked(state, ov::ActiveDeck::A); }},
      {"deck pause", [&] { ov::on_deck_pause_clicked(state, ov::ActiveDeck::A); }},
      {"deck restart", [&] { ov::on_deck_restart_clicked(state, ov::ActiveDeck::A); }},
      {"deck stop", [&] { ov::on_deck_stop_clicked(state, ov::ActiveDeck::B); }},
      {"deck next", [&] { ov::on_deck_next_clicked(state); }},
      {"deck stop at end", [&] { ov::on_deck_stop_after_clicked(state); }},
      {"deck loop", [&] { ov::on_deck_loop_clicked(loop, state, ov::ActiveDeck::A); }},
      {"deck slider", [&] { ov::on_deck_seek(state, ov::ActiveDeck::A, 12.5); }},
      {"commercial slider", [&] { ov::on_comm_seek(state, 3); }},
      {"toolbar start", [&] { ov::on_start_clicked(state); }},
      {"toolbar next", [&] { ov::on_next_clicked(state); }},
      {"toolbar duck", [&] { ov::on_duck_toggled(duck, state); }},
      {"toolbar Stop General", [&] { ov::on_stop_general_clicked(state); }},
      {"toolbar clear queue", [&] { ov::on_clear_queue_clicked(home(), state); }},
      {"break panel play", [&] { ov::on_break_play_clicked(home(), state, tanda); }},
      {"processor switch", [&] { ov::on_dsp_toggle_clicked(dsp, state); }},
      {"processor switch back", [&] { ov::on_dsp_toggle_clicked(dsp, state); }},
  };
  for (const Handler& h : handlers) {
    // Called inside a hold, not in the moment between two.
    ASSERT_TRUE(run_until([&] { return hold.load() > released.load(); }, 10));
    const int called_in = hold.load();
    h.call();
    EXPECT_LT(released.load(), called_in) << h.name << " waited for the air";
    let_go = true;
    ASSERT_TRUE(run_until([&] { return released.load() >= called_in; }, 20));
  }
  stop = true;
  air_work.join();
  // What was posted runs once the air has its state again.
  auto done = std::make_shared<std::atomic<bool>>(false);
  ov::post_to_air([done] { *done = true; });
  EXPECT_TRUE(run_until([&] { return done->load(); }, 30));
  iterate();
}

}  // namespace
}  // namespace window_never_waits_test
