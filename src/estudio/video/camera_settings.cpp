/*
 * Keeps the device path of each camera, reading and writing them as named text fields through the
 * settings record helpers. Loading falls back to devices found by probing numbered nodes under a
 * prefix. The button looks are computed from a device path alone, with no widget touched, so the
 * caller applies them.
 */
#include "estudio/video/camera_settings.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "common/home.hpp"
#include "estudio/video/settings_record.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

// Pairs each stored key with a pointer into `c`, so `c` must outlive the list. The pointers are
// mutable, which is why the functions that write a const config work on a copy.
std::vector<CampoRegistro> campos(CameraConfig& c) {
  return {{"cam1", &c.cam1}, {"cam2", &c.cam2}, {"cam3", &c.cam3}, {"cam4", &c.cam4}};
}

std::string nodo(std::string_view prefix, int n) { return std::string(prefix) + std::to_string(n); }

}  // namespace

const std::string& CameraConfig::camara(int n) const {
  // Static, because the function returns a reference that must stay valid after the call.
  static const std::string kVacio;
  switch (n) {
    case 1:
      return cam1;
    case 2:
      return cam2;
    case 3:
      return cam3;
    case 4:
      return cam4;
    default:
      return kVacio;
  }
}

std::string* CameraConfig::camara_mut(int n) {
  switch (n) {
    case 1:
      return &cam1;
    case 2:
      return &cam2;
    case 3:
      return &cam3;
    case 4:
      return &cam4;
    default:
      return nullptr;
  }
}

// Succeeds for a file of any kind, not just a device node, and without opening it.
bool video_device_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool video_device_exists(std::string_view prefix, int n) { return video_device_exists(nodo(prefix, n)); }

std::vector<std::string> video_device_list(std::string_view prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < 8; ++i) {
    if (video_device_exists(prefix, i)) out.push_back(nodo(prefix, i));
  }
  return out;
}

CameraConfig camera_config_default(std::string_view prefix) {
  CameraConfig c;
  for (int n = 1; n <= 4; ++n) {
    // Even numbers only: CAM1 takes 0 and CAM3 takes (3 - 1) * 2 = 4, so "/dev/video4". A missing
    // node leaves that camera empty; the later ones don't move up.
    const int numero = (n - 1) * 2;
    if (video_device_exists(prefix, numero)) *c.camara_mut(n) = nodo(prefix, numero);
  }
  return c;
}

fs::path camera_config_path(const fs::path& home) { return data_folder(home) / "cameras.json"; }
fs::path camera_config_path() { return camera_config_path(home_dir_or_root()); }

std::string serializar_camera_config(const CameraConfig& cfg) {
  CameraConfig copia = cfg;
  return escribir_campos(campos(copia));
}

std::optional<CameraConfig> parsear_camera_config(std::string_view texto) {
  CameraConfig c;
  if (!leer_campos(texto, campos(c))) return std::nullopt;
  return c;
}

CameraConfig cargar_camera_config(const fs::path& archivo, std::string_view prefix) {
  CameraConfig c;
  // Fields already filled when loading fails are dropped with `c`, so saved and default devices
  // are not mixed.
  if (!cargar_registro(archivo, campos(c))) return camera_config_default(prefix);
  return c;
}

Status guardar_camera_config(const CameraConfig& cfg, const fs::path& archivo) {
  CameraConfig copia = cfg;
  return guardar_registro(archivo, campos(copia));
}

// Saves to the default path and ignores the outcome; callers that need to know use the overload
// with a path.
void guardar_camera_config(const CameraConfig& cfg) { (void)guardar_camera_config(cfg, camera_config_path()); }

CameraButtonLook camera_button_look_at_build(int n, const std::string& device) {
  const std::string nombre = "CAM" + std::to_string(n);
  if (!device.empty() && video_device_exists(device)) return {true, nombre + ": " + device};
  return {false, nombre + ": sin dispositivo asignado"};
}

CameraButtonLook camera_button_look_after_choice(int n, const std::string& device,
                                                 const std::vector<std::string>& devices) {
  const std::string nombre = "CAM" + std::to_string(n);
  // Checks the list it is given, not the disk, so a device plugged in after the list was made
  // counts as absent.
  if (!device.empty() && std::find(devices.begin(), devices.end(), device) != devices.end()) {
    return {true, nombre + ": " + device};
  }
  return {false, nombre + ": sin dispositivo"};
}

}  // namespace ov
