// The multicam composition on air, with stand-in live sources.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "camera_test_support.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace ovtest;
namespace fs = std::filesystem;

// Gives each test its own data folder, so a layout.json found there comes from that test's own
// click.
class Multicam : public CameraFixture {
 protected:
  void SetUp() override {
    CameraFixture::SetUp();
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/ov-multicam-XXXXXX";
    folder = ::mkdtemp(tmpl);
    buttons->data_folder = folder / "data";
  }
  void TearDown() override {
    CameraFixture::TearDown();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // A missing file reads as an empty string, so a layout that was not saved fails the comparison
  // instead of throwing.
  std::string layout_file() const {
    std::ifstream in(buttons->data_folder / "layout.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool multicam_on() const { return gtk_widget_has_css_class(buttons->multicam, "cam-on"); }
  fs::path folder;
};

TEST_F(Multicam, Cam3TComposesTheCamerasItHasAndBlackForTheEmptySlot) {
  devices = {"/dev/video0", "", "/dev/video4", ""};  // cam1 red, cam2 none, cam3 blue
  ov::on_multicam_layout_clicked(*buttons, ov::MulticamLayout::Cam3T);
  ASSERT_TRUE(video->multicam_activo);
  EXPECT_TRUE(multicam_on());
  EXPECT_EQ(layout_file(), "\"Cam3T\"");
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_EQ(shown(pic_a), video->cam_paintable);
  EXPECT_EQ(opacity(pic_a), 1.0);
  // The sampled points are slot centres: the top half is 1280 by 360, so its middle is (640, 180),
  // and the bottom quarters have theirs at (320, 540) and (960, 540).
  auto at = [this](int x, int y) { return colour(pixel_of(video->cam_paintable, 1280, 720, x, y)); };
  // The cameras' first frames reach the composition one by one: wait until both that exist are in it.
  ASSERT_TRUE(run_until([&] { return at(640, 180) == 'r' && at(960, 540) == 'b'; }, 60))
      << std::hex << pixel_of(video->cam_paintable, 1280, 720, 640, 180) << " "
      << pixel_of(video->cam_paintable, 1280, 720, 960, 540);
  // Black is checked only after red and blue have arrived, since a composition still without
  // frames could be black there too.
  EXPECT_EQ(at(320, 540), 'k');
}

TEST_F(Multicam, ALayoutChosenWhileACameraIsOnAirEndsOnTop) {
  press(2, true);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  ov::on_multicam_layout_clicked(*buttons, ov::MulticamLayout::Cam2V);
  EXPECT_FALSE(active(2));
  EXPECT_FALSE(cam_on(2));
  EXPECT_EQ(video->cam_activa, 0);
  EXPECT_EQ(layout_file(), "\"Cam2V\"");
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_TRUE(video->multicam_activo);
  EXPECT_EQ(shown(pic_a), video->cam_paintable);
  EXPECT_EQ(opacity(pic_a), 1.0);
  EXPECT_EQ(opacity(pic_b), 0.0);
  // A single camera stops the composition (off the loop, before the camera opens).
  GstElement* comp = GST_ELEMENT(gst_object_ref(video->multicam_pipeline));
  press(1, true);
  // The zero timeout makes this a poll that returns at once, so the loop keeps turning between
  // tries. The extra reference taken above keeps the element valid after the video state has
  // dropped its own pointer.
  EXPECT_TRUE(ovtest::run_until([&] {
    GstState st = GST_STATE_PLAYING;
    gst_element_get_state(comp, &st, nullptr, 0);
    return st == GST_STATE_NULL;
  }));
  gst_object_unref(comp);
  EXPECT_FALSE(video->multicam_activo);
  EXPECT_EQ(video->multicam_pipeline, nullptr);
}

TEST_F(Multicam, TheOffButtonFadesBackToTheProgram) {
  ov::on_multicam_layout_clicked(*buttons, ov::MulticamLayout::Cam4);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  ov::on_camera_off_clicked(*buttons);
  EXPECT_FALSE(video->multicam_activo);
  EXPECT_FALSE(multicam_on());
  // The paintable is let go at the click, before the fade has finished.
  EXPECT_EQ(video->cam_paintable, nullptr);
  ASSERT_TRUE(run_until([this] { return faded(); }));
  EXPECT_EQ(shown(pic_a), deck_a);
  EXPECT_EQ(opacity(pic_b), 1.0);
  EXPECT_EQ(opacity(pic_a), 0.0);
  EXPECT_FALSE(ov::camera_holds_pictures(*video));
}

}  // namespace
