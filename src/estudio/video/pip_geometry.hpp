#pragma once
// Where and how large the picture-in-picture frame sits over the video: a share of a 1920-pixel-wide
// frame in 16:9, in a corner 12 pixels from the edges, in the centre, or at given margins.

#include <gtk/gtk.h>

#include <cstdint>
#include <string_view>

namespace ov {

struct PipGeometry {
  bool visible = false;
  int width = 0;
  int height = 0;
  GtkAlign halign = GTK_ALIGN_END;
  GtkAlign valign = GTK_ALIGN_END;
  int margin_start = 0;
  int margin_end = 0;
  int margin_top = 0;
  int margin_bottom = 0;
};

inline constexpr std::uint32_t kPipReferenceWidth = 1920;
inline constexpr std::uint32_t kPipMinWidth = 80;
// A hand-edited percentage could ask for a frame of millions of pixels; no screen shows more than 4K.
inline constexpr std::uint32_t kPipMaxWidth = 3840;
inline constexpr int kPipCornerMargin = 12;

// Hidden when `activo` is false or `device` is empty. An unknown `posicion` places the frame like "BR".
PipGeometry pip_geometry(bool activo, std::string_view device, std::uint32_t tamano_pct, std::string_view posicion,
                         int x, int y);

// Sizes, places and shows or hides one picture by `geometry`.
// thread: GTK main thread.
void apply_pip_geometry(GtkPicture* picture, const PipGeometry& geometry);

}  // namespace ov
