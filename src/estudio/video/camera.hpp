#pragma once
// Cameras and the multicam composition on air: one source at a time holds picture A of both windows,
// faded in over half a second and faded back to the program when it goes off air.
//
// While a camera or the composition holds picture A (from going on air to the end of its fade-out) the
// deck pictures belong to it: deck loads, deck frames and crossfade steps still record deck A's source and
// the deck on air, but whatever they write to the pictures is put back at once. The fades never show the
// idle deck: picture B carries the source of the deck on air under the camera.
// thread: GTK main thread only (the record is main-thread state).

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
#include "estudio/video/camera_source.hpp"
#include "estudio/video/multicam_layout.hpp"
#include "estudio/video/video_state.hpp"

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

// `source`'s element for `device` (`make_camera_source`) → the frame output.
Result<CameraPipeline> build_pipeline_camara(const CameraSourceFn& source, const std::string& device);

// compositor (black background) with one scaled source per slot of `layout` (camera i + 1 of `devices`,
// from `source`, black where there is none) → the frame output.
Result<CameraPipeline> build_pipeline_multicam(const CameraSourceFn& source, MulticamLayout layout,
                                               const std::array<std::string, 4>& devices);

inline constexpr int kCameraFadeSteps = 20;
inline constexpr unsigned kCameraFadeTickMs = 25;

// The camera cells, the hold and the fades live in `video` (video_state.hpp).

// Puts camera `n` (1 to 4) on air from `device`, stopping at once any camera or composition on air.
// Returns false when the switch failed (logged; the program is back on the pictures).
bool activar_camara(VideoState& video, std::uint8_t n, const std::string& device, const SharedAppState& state);
// Fades the camera on air back to the program; its pipeline is released at the end of the fade.
// Never call with the state's lock held.
void desactivar_camara(VideoState& video, const SharedAppState& state);

// Puts the composition on air; writes `layout.json` under `data_folder`. False when the switch failed.
bool activar_multicam(VideoState& video, MulticamLayout layout, const std::array<std::string, 4>& devices,
                      const std::filesystem::path& data_folder, const SharedAppState& state);
void desactivar_multicam(VideoState& video, const SharedAppState& state);

// Whether a camera or the composition holds picture A now (on air or fading out).
bool camera_holds_pictures(const VideoState& video);
// Puts the held sources and opacities on every present deck picture (the projection window calls it
// when it opens).
void apply_camera_hold(VideoState& video);

// Fade timers still running (tests wait for 0).
int camera_fades_running(const VideoState& video);

}  // namespace ov
