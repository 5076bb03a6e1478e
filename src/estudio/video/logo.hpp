#pragma once
// The station logo over the video: an image file scaled to a share of a 1920-pixel frame and placed in
// a corner, the centre or at given margins, on the logo picture of each window.
// thread: GTK main thread (the pictures and the video record, which keeps the decoded image, are GUI
// state); the file is read and decoded on a worker.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "estudio/video/overlay_settings.hpp"
#include "estudio/video/video_state.hpp"

namespace ov {

// The most an image may be: a file larger than this is not read, a file whose header declares a picture
// beyond either bound is not decoded, and a scaled size beyond either bound counts as one that could not
// be scaled (a tall thin image at a large share would otherwise ask for gigabytes on the main thread).
inline constexpr std::uintmax_t kLogoMaxFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::int64_t kLogoMaxSide = 16384;
inline constexpr std::int64_t kLogoMaxPixels = 32LL * 1000 * 1000;

struct LogoSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogoSize&) const = default;
};

// Width = pct × 1920 / 100 (at least 32); height keeps the aspect ratio (at least 1). Nullopt when the
// source size is not positive or the result passes the bounds above.
std::optional<LogoSize> logo_size(std::uint32_t tamano_pct, int source_width, int source_height);

struct LogoPlacement {
  GtkAlign halign = GTK_ALIGN_START;
  GtkAlign valign = GTK_ALIGN_START;
  int margin_start = 0;
  int margin_end = 0;
  int margin_top = 0;
  int margin_bottom = 0;
  bool operator==(const LogoPlacement&) const = default;
};

// "TL", "TR", "BL", "BR" 16 pixels from their corner, "Center" centred, "Custom" and anything else
// `x` from the left and `y` from the top.
LogoPlacement logo_placement(std::string_view posicion, std::int32_t x, std::int32_t y);

// Loads, scales and places the logo on one picture, or hides it (inactive, no file, a file that is
// not a readable regular image). Hiding is immediate; the file is read, decoded and scaled on a worker,
// and the picture keeps what it shows until then. Only the newest call's image reaches a picture, and
// none reaches a picture that is gone. An image that cannot be scaled keeps the picture's previous
// content, placed and shown. The decoded image is kept for the same file (path, size, modification
// time) in `video.logo`, so a size or position change does not read the file again. A read whose record is
// gone by the time it ends reaches no picture.
void aplicar_logo_a_picture(VideoState& video, GtkPicture* picture, const LogoConfig& cfg);

// `aplicar_logo_a_picture` on `video.logo_pic_main` and `video.logo_pic_proj`, each when present, from one
// read.
void aplicar_logo_config(VideoState& video, const LogoConfig& cfg);

// How many times an image file was read and decoded for `video` (tests check the kept image is used).
std::uint64_t logo_decode_count(const VideoState& video);

// Logo reads of `video` started on a worker whose result has not come back to the main loop yet.
std::size_t logo_reads_in_flight(const VideoState& video);

}  // namespace ov
