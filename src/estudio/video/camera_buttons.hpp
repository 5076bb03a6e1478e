#pragma once
// The camera row's switching: the four camera toggle buttons, the multicam layout buttons and the
// button that takes any camera or composition off air.
// thread: GTK main thread only.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "estudio/core/app_state.hpp"
#include "estudio/video/multicam_layout.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

struct CameraButtons {
  std::array<GtkToggleButton*, 4> cams{};  // CAM1 to CAM4; owned by the window
  GtkWidget* multicam = nullptr;           // the multicam menu button
  bool updating = false;                   // set while one handler changes the other buttons
  SharedAppState state;
  SharedVideoState video;
  std::filesystem::path data_folder;
  // The devices of CAM1 to CAM4 in the shared camera settings as they are now ("" for none).
  std::function<std::array<std::string, 4>()> devices;
};

// A failed switch, or an error of the camera or composition on air, leaves its button inactive without
// "cam-on" (the failure handler of `buttons->video`). Holds `buttons` weakly.
void watch_camera_failures(const std::shared_ptr<CameraButtons>& buttons);

// The handlers below switch the cameras of `buttons.video`.
// "toggled" of camera button `n` (1 to 4).
void on_camera_toggled(CameraButtons& buttons, int n);
// "clicked" of a layout button.
void on_multicam_layout_clicked(CameraButtons& buttons, MulticamLayout layout);
// "clicked" of "✕  Desactivar multi-cam".
void on_camera_off_clicked(CameraButtons& buttons);

}  // namespace ov
