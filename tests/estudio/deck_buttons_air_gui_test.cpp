// The deck frame's loop and stop-at-end buttons on the window with its own timers, heard on the rig's
// "ov_main" null sink: the real main tick replays a looped track instead of advancing, and stops the
// deck after the track once stop-at-end is pressed.
#include <gtkmm.h>

#include <cmath>

#include "engine_test_support.hpp"
#include "estudio/ui/main_window.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/audio_fixtures.hpp"
#include "window_test_support.hpp"

namespace fs = std::filesystem;

namespace {

using ovtest::app;
using ovtest::run_for;
using ovtest::run_until;

// Seconds during which `freq` is heard.
double heard_secs(const std::vector<ovtest::LevelWindow>& w, double freq) {
  double total = 0;
  for (const auto& x : w)
    if (x.peak > 0.02 && std::abs(x.freq_hz - freq) < 15) total += 0.05;
  return total;
}

// The deck frames' buttons with `tooltip`, deck A's first.
std::vector<Gtk::Button*> buttons_with_tooltip(Gtk::Widget* root, const Glib::ustring& tooltip) {
  std::vector<Gtk::Button*> out;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && b->get_tooltip_text() == tooltip) out.push_back(b);
    for (auto* c = w->get_first_child(); c != nullptr; c = c->get_next_sibling()) walk(c);
  };
  walk(root);
  return out;
}

class DeckButtonsAir : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app();
    // Crossfade 3 s (longer than the tracks, so each airs to its end), silence watchdog off.
    write_file(data() / "tmp" / "ovtv.config", "ov_main\nov_cue\nTest FM\n3\n0\n\n1\n\n0\n");
    fs::create_directories(home() / "music");
  }
  void TearDown() override {
    if (window_ != nullptr) {
      window_->close();
      run_for(0.3);
    }
    run_until([] { return ov::engine_work_in_flight() == 0; }, 60);
    TempHomeTest::TearDown();
  }
  fs::path tone(const std::string& name, double freq, double secs) {
    const auto p = home() / "music" / name;
    EXPECT_TRUE(ovtest::make_tone(p, freq, secs));
    return p;
  }
  void start_window(const std::vector<fs::path>& queue) {
    std::string text;
    for (const auto& p : queue) text += p.string() + "\t00:02\n";
    write_file(data() / "tmp" / "playlist4", text);
    ov::BuildOptions o;
    o.home = home();
    o.program_dir = home() / "opt";
    o.start_timers = true;
    window_ = ov::build_ui(app(), std::make_shared<ov::ClientOrigin>(), o);
  }
  // Waits until `path` is on air and started.
  bool on_air(const fs::path& path, double secs) {
    auto state = window_->tick_widgets().state;
    return run_until(
        [&] {
          auto st = state->lock();
          return st->on_air.path == path.string() && !st->decks.track_starting &&
                 st->decks.at(st->decks.active).pipeline;
        },
        secs);
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_F(DeckButtonsAir, LoopReplaysTheTrackAndStopAtEndStopsAfterIt) {
  const auto looped = tone("looped.wav", 440, 2);
  const auto next = tone("next.wav", 660, 2);
  const auto never = tone("never.wav", 880, 2);
  ovtest::MonitorRecorder rec("ov_main");
  ASSERT_TRUE(rec.start());
  start_window({looped, next, never});
  auto state = window_->tick_widgets().state;
  ASSERT_TRUE(on_air(looped, 60)) << "the first tone never aired";

  // Loop on the deck on air: after three plays of the two-second track it is still the one on air.
  const auto loops = buttons_with_tooltip(window_, "Loop");
  ASSERT_EQ(loops.size(), 2u);
  const ov::ActiveDeck deck = state->lock()->decks.active;
  Gtk::Button* loop = loops[deck == ov::ActiveDeck::A ? 0 : 1];
  g_signal_emit_by_name(loop->gobj(), "clicked");
  EXPECT_TRUE(loop->has_css_class("deck-icon-btn-active"));
  ASSERT_TRUE(ovtest::run_until_recorded(rec, rec.seconds() + 5.5));
  {
    auto st = state->lock();
    EXPECT_EQ(st->on_air.path, looped.string());
    EXPECT_EQ(st->decks.active, deck);
  }

  // Loop off: the track plays out once more and the queue moves on.
  g_signal_emit_by_name(loop->gobj(), "clicked");
  ASSERT_TRUE(on_air(next, 60)) << "the queue never moved on after the loop";

  // Stop-at-end: the next track plays to its end and the deck stops there; the third never airs.
  g_signal_emit_by_name(window_->tick_widgets().stop_at_end_a->gobj(), "clicked");
  const ov::ActiveDeck second_deck = state->lock()->decks.active;
  ASSERT_TRUE(run_until([&] { return !state->lock()->decks.at(second_deck).pipeline; }, 60))
      << "the deck never stopped";
  EXPECT_TRUE(ovtest::run_until_recorded(rec, rec.seconds() + 1.0));
  const auto w = rec.stop();
  {
    auto st = state->lock();
    EXPECT_TRUE(st->decks.at(second_deck).stopped_after);
    EXPECT_FALSE(st->decks.stop_after) << "stop-at-end holds for one track";
    EXPECT_FALSE(st->decks.at(ov::other_deck(second_deck)).pipeline);
  }
  EXPECT_EQ(window_->tick_widgets().now_playing->get_text().raw(), i18n::tr("now.stopped_end"));

  // Three plays of the looped track (one before the loop was set may be partly cut by its start), one of the next.
  EXPECT_GT(heard_secs(w, 440), 3 * 2.0 - 0.6);
  EXPECT_GT(heard_secs(w, 660), 2.0 - 0.4);
  EXPECT_EQ(heard_secs(w, 880), 0) << "nothing airs after a stop at the end";
}

}  // namespace
