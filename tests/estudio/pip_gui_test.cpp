// The picture-in-picture camera over the program video, driven through its popover's controls.

#include <string>
#include <vector>

#include "camera_test_support.hpp"
#include "estudio/video/pip_controls.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace ovtest;

class Pip : public CameraFixture {
 protected:
  // The base goes first because the controls borrow its video. The widgets stand alone without a
  // window, and the signals their setters emit drive the code under test.
  void SetUp() override {
    CameraFixture::SetUp();
    controls = std::make_shared<ov::PipControls>();
    controls->video = video;
    controls->on = GTK_SWITCH(own(gtk_switch_new()));
    auto* camera = GTK_COMBO_BOX_TEXT(own(gtk_combo_box_text_new()));
    gtk_combo_box_text_append(camera, "", "— ninguna —");
    for (const char* d : {"/dev/video0", "/dev/video2", "/dev/video9"}) gtk_combo_box_text_append(camera, d, d);
    controls->camera = camera;
    controls->size = GTK_RANGE(own(gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 10, 80, 1)));
    controls->button = own(gtk_button_new());
    // Notes at the moment of each save whether a pipeline existed, so a test can check the order
    // of saving and starting and not just the final state.
    controls->save = [this](const ov::PipSettings& s) {
      // Saved before anything starts: the pipeline of this change does not exist yet.
      saves.push_back({s.activo, s.cam_device, video->pip_pipeline != nullptr});
    };
  }
  // Gives back the fixture's reference on each of the four widgets before the base takes down the
  // video they act on.
  void TearDown() override {
    for (GtkWidget* w :
         {GTK_WIDGET(controls->on), GTK_WIDGET(controls->camera), GTK_WIDGET(controls->size), controls->button}) {
      g_object_unref(w);
    }
    CameraFixture::TearDown();
  }
  bool pip_on() const { return gtk_widget_has_css_class(controls->button, "pip-on"); }
  struct Save {
    bool activo;
    std::string device;
    bool pipeline_running;
  };
  std::vector<Save> saves;
  std::shared_ptr<ov::PipControls> controls;
};

TEST_F(Pip, ShowsTheCameraOverAPlayingDeckAndStopsOnNone) {
  // The device is set before connecting, so the controls load it from the settings; the empty save
  // list then shows that loading is not taken for a user's change.
  controls->settings.cam_device = "/dev/video0";
  ov::connect_pip_controls(controls);
  EXPECT_TRUE(saves.empty()) << "building the popover writes nothing";
  gtk_switch_set_active(controls->on, TRUE);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_TRUE(saves[0].activo);
  EXPECT_FALSE(saves[0].pipeline_running);
  ASSERT_NE(video->pip_pipeline, nullptr);
  EXPECT_TRUE(pip_on());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pip_pic)));
  // No size was chosen here, so the settings' initial one applies: 480 is 25 percent of 1920.
  int w = 0, h = 0;
  gtk_widget_get_size_request(GTK_WIDGET(pip_pic), &w, &h);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 270);
  EXPECT_EQ(shown(pip_pic), video->pip_paintable);
  EXPECT_EQ(shown(pic_b), deck_b) << "the program stays on the deck pictures";
  EXPECT_EQ(opacity(pic_b), 1.0);
  EXPECT_EQ(video->cam_paintable, nullptr);
  // Frames arrive some time after the start, hence the wait. Red stands for the first device and
  // green for the second, which proves that the picture really changed source.
  ASSERT_TRUE(run_until([&] { return colour(pixel_of(video->pip_paintable, 64, 36, 32, 18)) == 'r'; }, 60));

  // Another device: the old pipeline stops (off the loop, before the new one opens).
  GstElement* first = GST_ELEMENT(gst_object_ref(video->pip_pipeline));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(controls->camera), "/dev/video2");
  // The extra reference keeps the old pipeline readable after the video drops it. A zero timeout
  // makes each query return at once, so the loop goes on running between looks.
  EXPECT_TRUE(ovtest::run_until([&] {
    GstState st = GST_STATE_PLAYING;
    gst_element_get_state(first, &st, nullptr, 0);
    return st == GST_STATE_NULL;
  }));
  gst_object_unref(first);
  ASSERT_TRUE(run_until([&] { return colour(pixel_of(video->pip_paintable, 64, 36, 32, 18)) == 'g'; }, 60));

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(controls->camera), "");
  // Checked without waiting: the handler has already let go of the pipeline when the combo call
  // returns.
  EXPECT_EQ(video->pip_pipeline, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pip_pic)));
  EXPECT_FALSE(pip_on());
  EXPECT_TRUE(gtk_switch_get_active(controls->on)) << "the switch stays on";
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back().device, "");
  // Choosing no camera keeps the switch's saved state, so picking a device later is enough to
  // bring the picture back.
  EXPECT_TRUE(saves.back().activo);
}

TEST_F(Pip, OnWithoutADeviceHidesAndAChosenDeviceStartsIt) {
  ov::connect_pip_controls(controls);
  gtk_switch_set_active(controls->on, TRUE);
  EXPECT_EQ(video->pip_pipeline, nullptr);
  EXPECT_FALSE(pip_on());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pip_pic)));
  // A size change must not reveal a picture that has no camera, yet it is remembered: once a
  // device is picked, 10 percent of 1920 gives the 192x108 checked below.
  gtk_range_set_value(controls->size, 4);  // below the scale's range: held at 10
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pip_pic)));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(controls->camera), "/dev/video0");
  EXPECT_NE(video->pip_pipeline, nullptr);
  EXPECT_TRUE(pip_on());
  int w = 0, h = 0;
  gtk_widget_get_size_request(GTK_WIDGET(pip_pic), &w, &h);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 108);
}

TEST_F(Pip, AMissingDeviceIsReportedAndLeavesTheProgramAlone) {
  LogCapture log(spdlog::level::err);
  video->camera_source = {};  // the real v4l2src
  // Switched on before connecting but with no device set, so it is the choice in the combo that
  // makes the failing start.
  controls->settings.activo = true;
  ov::connect_pip_controls(controls);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(controls->camera), "/dev/video9");
  // The failure shows up only as an error in the log, some time after the choice, so the test
  // polls for it. It relies on the machine having no /dev/video9.
  ASSERT_TRUE(run_until([&] { return !log.at(spdlog::level::err, "PIP: ").empty(); }));
  EXPECT_EQ(shown(pic_a), deck_a);
  EXPECT_EQ(shown(pic_b), deck_b);
  EXPECT_EQ(opacity(pic_b), 1.0);
  EXPECT_EQ(video->cam_activa, 0);
}

}  // namespace
