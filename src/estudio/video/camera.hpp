#pragma once
// Cameras and the multicam composition on air: one source at a time holds picture A of both windows,
// faded in over half a second and faded back to the program when it goes off air.
//
// While a camera or the composition holds picture A (from going on air to the end of its fade-out) the
// deck pictures belong to it: deck loads, deck frames and crossfade steps still record deck A's source and
// the deck on air, but whatever they write to the pictures is put back at once. The fades never show the
// idle deck: picture B carries the source of the deck on air under the camera.
// thread: GTK main thread only (every cell here is main-thread state).

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/gst_holders.hpp"
#include "common/result.hpp"
#include "estudio/core/app_state.hpp"
#include "estudio/video/multicam_layout.hpp"

namespace ov {

// A camera pipeline, in the NULL state, and the paintable that shows its frames.
struct CameraPipeline {
  GstElementPtr pipeline;
  GdkPaintable* paintable = nullptr;  // a reference owned by this value

  CameraPipeline() = default;
  CameraPipeline(CameraPipeline&& o) noexcept;
  CameraPipeline& operator=(CameraPipeline&& o) noexcept;
  ~CameraPipeline();
};

// source (`make_camera_source`) → the frame output.
Result<CameraPipeline> build_pipeline_camara(const std::string& device);

// compositor (black background) with one scaled source per slot of `layout` (camera i + 1 of `devices`,
// black where there is none) → the frame output.
Result<CameraPipeline> build_pipeline_multicam(MulticamLayout layout, const std::array<std::string, 4>& devices);

// Cells. Pipelines and the paintable are owned references.
extern GstElement* CAM_PIPELINE;
extern GstElement* MULTICAM_PIPELINE;
extern GdkPaintable* CAM_PAINTABLE;
extern std::uint8_t CAM_ACTIVA;
extern bool MULTICAM_ACTIVO;
extern bool CAM_FADE_CANCEL;

inline constexpr int kCameraFadeSteps = 20;
inline constexpr unsigned kCameraFadeTickMs = 25;

// Puts camera `n` (1 to 4) on air from `device`, stopping at once any camera or composition on air.
// Returns false when the switch failed (logged; the program is back on the pictures).
bool activar_camara(std::uint8_t n, const std::string& device, const SharedAppState& state);
// Fades the camera on air back to the program; its pipeline is released at the end of the fade.
// Never call with the state's lock held.
void desactivar_camara(const SharedAppState& state);

// Puts the composition on air; writes `layout.json` under `data_folder`. False when the switch failed.
bool activar_multicam(MulticamLayout layout, const std::array<std::string, 4>& devices,
                      const std::filesystem::path& data_folder, const SharedAppState& state);
void desactivar_multicam(const SharedAppState& state);

// Called after a switch failed, or after the camera or composition on air reported an error on its bus:
// `camera` is the camera's number, 0 for the composition. The camera buttons use it to go inactive.
using CameraFailureHandler = std::function<void(std::uint8_t camera)>;
void set_camera_failure_handler(CameraFailureHandler handler);

// Whether a camera or the composition holds picture A now (on air or fading out).
bool camera_holds_pictures();
// Puts the held sources and opacities on every present deck picture (the projection window calls it
// when it opens).
void apply_camera_hold();

// Fade timers still running (tests wait for 0).
int camera_fades_running();

}  // namespace ov
