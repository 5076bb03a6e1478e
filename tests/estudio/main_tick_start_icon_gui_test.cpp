// The start button follows the on-air state with its two images, each decoded once however often the state
// flips.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "estudio/ui/main_window.hpp"
#include "estudio/ui/window_tick.hpp"
#include "support/temp_home.hpp"
#include "window_test_support.hpp"

namespace {

using ovtest::app;
using ovtest::iterate;

// The fixture starts no application itself, so the test calls app() before it builds the window.
class MainTickStartIcon : public ovtest::TempHomeTest {
 protected:
  void TearDown() override {
    delete window_;
    window_ = nullptr;
    // Draining the loop here lets work left by the deleted window finish while its home directory
    // still exists.
    iterate();
    TempHomeTest::TearDown();
  }
  ov::MainWindow* window_ = nullptr;
};

// Gives a null pointer when the button holds no image, so the ASSERT_TRUE checks below also prove
// that an icon is there.
Glib::RefPtr<Gdk::Paintable> picture(Gtk::Button& button) {
  auto* image = dynamic_cast<Gtk::Image*>(button.get_child());
  return image != nullptr ? image->get_paintable() : Glib::RefPtr<Gdk::Paintable>();
}

TEST_F(MainTickStartIcon, FollowsTheAirStateWithOneDecodedImagePerState) {
  app();
  std::filesystem::create_directories(data() / "tmp");
  window_ = ovtest::window_without_timers(home());
  auto& w = window_->tick_widgets();
  ASSERT_NE(w.start, nullptr);

  // The lock is a temporary that ends with its statement, so the tick runs with the state
  // unlocked.
  const auto air = [&](bool on) {
    w.state->lock()->decks.a.state = on ? ov::DeckState::Playing : ov::DeckState::Stopped;
    ov::on_main_tick(w);
    return picture(*w.start);
  };
  const auto on_air = air(true);
  ASSERT_TRUE(on_air);
  const auto off_air = air(false);
  ASSERT_TRUE(off_air);
  EXPECT_NE(on_air, off_air);
  // RefPtr equality compares addresses: going back to a state must give the very object seen
  // before, not an equal picture decoded again.
  EXPECT_EQ(air(true), on_air);
  EXPECT_EQ(air(false), off_air);
  EXPECT_EQ(air(false), off_air);
  EXPECT_EQ(on_air->get_intrinsic_width(), 26);
}

}  // namespace
