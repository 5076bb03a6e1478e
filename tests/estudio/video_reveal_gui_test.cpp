// The main window's video area: its pictures fill the video cells, and the main tick reveals the area
// only once video has shown, keeping it revealed after that.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "estudio/ui/main_window.hpp"
#include "estudio/ui/window_tick.hpp"
#include "estudio/video/frame_paintable.hpp"
#include "estudio/video/video_hooks.hpp"
#include "support/temp_home.hpp"
#include "window_test_support.hpp"

namespace {

class VideoReveal : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ovtest::app();
  }
  void TearDown() override {
    delete window_;
    ovtest::iterate();
    TempHomeTest::TearDown();
  }
  ov::MainWindow* window_ = nullptr;
};

TEST_F(VideoReveal, OnlyShownVideoRevealsTheAreaAndItStaysRevealed) {
  ov::BuildOptions o;
  o.home = home();
  o.program_dir = home() / "opt";
  o.start_timers = false;
  window_ = new ov::MainWindow(ovtest::app(), std::make_shared<ov::ClientOrigin>(), o);
  window_->present();
  ovtest::iterate();
  ov::MainTickWidgets& w = window_->tick_widgets();
  ov::VideoState& video = *window_->video();
  ASSERT_NE(w.video_revealer, nullptr);
  ASSERT_NE(video.video_pic_a, nullptr);
  ASSERT_NE(video.video_pic_b, nullptr);
  ASSERT_NE(video.comm_pic_main, nullptr);
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(video.video_pic_a), GTK_WIDGET(w.video_revealer->gobj())));

  ov::on_main_tick(w);
  EXPECT_FALSE(w.video_revealer->get_reveal_child()) << "hidden before any video";

  // A deck load brings a source but no frame yet (a sound-only track never brings one).
  auto source = ov::frame_paintable_new();
  ov::store_deck_video(video, false, GDK_PAINTABLE(source.get()));
  EXPECT_EQ(gtk_picture_get_paintable(video.video_pic_a), GDK_PAINTABLE(source.get()));
  EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(video.video_pic_a)), 0.0) << "a loaded deck waits unseen";
  ov::on_main_tick(w);
  EXPECT_FALSE(w.video_revealer->get_reveal_child());

  // The first frame shown: what the frame hand-over does.
  video.video_has_content = true;
  ++video.video_ver;
  ov::on_main_tick(w);
  EXPECT_TRUE(w.video_revealer->get_reveal_child());

  // A sound-only track loaded afterwards leaves the area revealed.
  ov::store_deck_video(video, true, nullptr);
  ov::on_main_tick(w);
  EXPECT_TRUE(w.video_revealer->get_reveal_child());
}

}  // namespace
