#pragma once
// The video side's state in one record: the program pictures and their sources, the camera, composition and
// picture-in-picture pipelines, the overlays' pictures and settings, the camera row's assignment and the
// projection window. The main window makes it and hands it to whatever needs it; a test makes its own, so
// nothing carries over from one test to the next. Made with `std::make_shared` (timers and handlers that
// may outlive a call hold it, or a weak reference to it).
// Pipelines and paintables are owned references, released with the record; pictures and drawing areas
// belong to their windows, and the record only points at them (`point_cell`: a cell empties itself when its
// widget is destroyed).
// thread: GTK main thread only (every member).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/off_loop.hpp"
#include "common/pipeline_release.hpp"
#include "estudio/video/camera_settings.hpp"
#include "estudio/video/camera_source.hpp"
#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/pip_geometry.hpp"

namespace ov {

struct VideoState;

// Called after a camera switch failed, or after the camera or composition on air reported an error on its
// bus: `camera` is the camera's number, 0 for the composition. The camera buttons use it to go inactive.
using CameraFailureHandler = std::function<void(std::uint8_t camera)>;

// What picture A and picture B show while a camera or the composition holds them.
struct CameraHold {
  bool active = false;
  GdkPaintable* a = nullptr;  // owned
  double a_opacity = 0;
  GdkPaintable* b = nullptr;  // owned; the deck on air's source
  double b_opacity = 1;
};

// Which file the kept logo image was decoded from, as it was then.
struct LogoFileId {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const LogoFileId&) const = default;
};

// The last logo image decoded (so a size or position change does not decode again) and the reads on a
// worker.
struct LogoCache {
  LogoFileId id;
  std::shared_ptr<GdkPixbuf> pixbuf;
  std::uint64_t decodes = 0;  // files read and decoded
  std::size_t in_flight = 0;  // reads whose result has not come back yet
};

// What the projection window takes from the overlay settings when it opens. Each is optional.
struct ProjectionOverlays {
  std::function<void(VideoState& video, GtkPicture* logo)> apply_logo;  // logo settings onto the new picture
  std::function<PipGeometry()> pip_geometry;                            // the saved PIP settings
};

struct VideoState : std::enable_shared_from_this<VideoState> {
  VideoState() = default;
  ~VideoState();
  VideoState(const VideoState&) = delete;
  VideoState& operator=(const VideoState&) = delete;

  // The decks' program pictures (video_hooks.hpp): each deck's source, the main and projection pictures
  // of each deck, the commercial pictures, and the video area's reveal (`video_ver` bumps at each change).
  GdkPaintable* video_paintable_a = nullptr;
  GdkPaintable* video_paintable_b = nullptr;
  GtkPicture* video_pic_a = nullptr;
  GtkPicture* video_pic_b = nullptr;
  GtkPicture* proj_pic_a = nullptr;
  GtkPicture* proj_pic_b = nullptr;
  GtkPicture* comm_pic_main = nullptr;
  GtkPicture* comm_pic_proj = nullptr;
  std::uint64_t video_ver = 0;
  bool video_has_content = false;

  // Cameras and the composition on air (camera.hpp).
  GstElement* cam_pipeline = nullptr;
  GstElement* multicam_pipeline = nullptr;
  GdkPaintable* cam_paintable = nullptr;
  std::uint8_t cam_activa = 0;
  bool multicam_activo = false;
  bool cam_fade_cancel = false;
  CameraHold camera_hold;
  // Bumped whenever a new source takes picture A (or a failed switch gives it back): a fade that belongs
  // to an older source keeps its pipeline to the end but no longer touches the pictures.
  std::uint64_t camera_generation = 0;
  bool camera_applying = false;  // set while the hold itself writes to a picture
  int camera_fades = 0;          // fade timers still running
  CameraFailureHandler camera_failure;
  // Makes the source element of a capture device; empty: "v4l2src" (tests stand test patterns in).
  CameraSourceFn camera_source;

  // The camera row: the assignment of CAM1 to CAM4, the device list and their file.
  CameraRowState camera_row;

  // Releases of camera, composition and PIP pipelines still letting go of a device, oldest first.
  std::vector<Release> pending_releases;

  // Picture-in-picture (pip.hpp).
  GstElement* pip_pipeline = nullptr;
  GdkPaintable* pip_paintable = nullptr;
  GtkPicture* pip_pic_main = nullptr;
  GtkPicture* pip_pic_proj = nullptr;

  // Overlays (logo.hpp, claqueta.hpp).
  GtkPicture* logo_pic_main = nullptr;
  GtkPicture* logo_pic_proj = nullptr;
  LogoCache logo;
  GtkDrawingArea* claqueta_da_main = nullptr;
  GtkDrawingArea* claqueta_da_proj = nullptr;
  ClaquetaConfig claqueta_cfg;

  // The projection window (projection.hpp): the window while open (a reference of ours), the button that
  // opened it (weak: cleared when it goes) and what the window takes from the overlays.
  GtkWindow* projection_window = nullptr;
  GtkToggleButton* projection_button = nullptr;
  ProjectionOverlays projection_overlays;

  // Results that come back from workers to this record (logo reads) are dropped once it is gone.
  Liveness alive;
  // The thread the record belongs to; a call from elsewhere is a fault in the caller (caught in debug builds).
  std::thread::id owner = std::this_thread::get_id();
};

using SharedVideoState = std::shared_ptr<VideoState>;

// Asserts, in debug builds, that the caller runs on the record's thread.
void assert_video_thread(const VideoState& video);

// Calls `done` once, when `widget` is destroyed (its window closed or its parent gone).
void on_widget_destroyed(GtkWidget* widget, std::function<void()> done);

// Points `cell` of `video` at `widget` for as long as the widget lives: when it is destroyed the cell is
// emptied (if it still points at it), so a timer that outlives the widget's window (a crossfade's
// picture steps, a camera fade) finds no picture rather than a freed one. A record already gone is left be.
template <typename W>
void point_cell(VideoState& video, W* VideoState::*cell, W* widget) {
  video.*cell = widget;
  if (widget == nullptr) return;
  on_widget_destroyed(GTK_WIDGET(widget), [weak = video.weak_from_this(), cell, widget] {
    if (const auto v = weak.lock(); v && (*v).*cell == widget) (*v).*cell = nullptr;
  });
}

// Replaces an owned paintable cell's value, taking a reference to `value` (null empties the cell).
void set_owned_paintable(GdkPaintable*& cell, GdkPaintable* value);

}  // namespace ov
