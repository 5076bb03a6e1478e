#pragma once
// Which capture device each of CAM1 to CAM4 shows (cameras.json in the data folder) and the capture
// devices the camera controls offer. The device folder prefix is a parameter so that tests can stand
// a folder of plain files in for "/dev/video".
// thread: any.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov {

inline constexpr std::string_view kVideoDevicePrefix = "/dev/video";

struct CameraConfig {
  std::string cam1;  // device path; empty = none
  std::string cam2;
  std::string cam3;
  std::string cam4;
  bool operator==(const CameraConfig&) const = default;

  // CAM n (1 to 4); any other n gives an empty text.
  const std::string& camara(int n) const;
  std::string* camara_mut(int n);
};

// True when the node's metadata can be read.
bool video_device_exists(const std::string& path);
bool video_device_exists(std::string_view prefix, int n);
// `prefix` followed by 0 to 7, each kept when it exists, in that order.
std::vector<std::string> video_device_list(std::string_view prefix = kVideoDevicePrefix);

// prefix+0, +2, +4, +6 for CAM1 to CAM4, each only when it exists.
CameraConfig camera_config_default(std::string_view prefix = kVideoDevicePrefix);

std::filesystem::path camera_config_path(const std::filesystem::path& home);
std::filesystem::path camera_config_path();

std::string serializar_camera_config(const CameraConfig& cfg);
std::optional<CameraConfig> parsear_camera_config(std::string_view texto);

// The file's record, or `camera_config_default(prefix)` on any failure.
CameraConfig cargar_camera_config(const std::filesystem::path& archivo, std::string_view prefix = kVideoDevicePrefix);
Status guardar_camera_config(const CameraConfig& cfg, const std::filesystem::path& archivo);
void guardar_camera_config(const CameraConfig& cfg);

// The camera row's state (kept in the video record), set once while the main window is built: the shared
// assignment (the settings combos change it; the camera buttons and the multicam layouts read it when
// pressed), the device list (not refreshed) and the file they are saved to.
struct CameraRowState {
  CameraConfig config;
  std::vector<std::string> devices;
  std::filesystem::path archivo;
};

// Tooltip and sensitivity of CAM n's button for `device`.
struct CameraButtonLook {
  bool sensitive = false;
  std::string tooltip;
};
// At build: sensitive when the device is set and exists ("CAMn: <dev>" / "CAMn: sin dispositivo asignado").
CameraButtonLook camera_button_look_at_build(int n, const std::string& device);
// After a choice: sensitive when set and in the list ("CAMn: <dev>" / "CAMn: sin dispositivo").
CameraButtonLook camera_button_look_after_choice(int n, const std::string& device,
                                                 const std::vector<std::string>& devices);

}  // namespace ov
