#pragma once
// Which of GTK's renderers draws the tools' windows. Without a GPU, GTK's GL renderer runs on Mesa's software
// rasteriser, and a window full of text (the finder's rows, the report tables) then paints slower than through
// cairo: on a machine without one, the finder's first rows showed 15–20 ms later and its main loop stalled
// 60–75 ms instead of 25–40 ms, and the report window's first screen came 15 ms later. The player keeps GL: its
// video frames cost less through GL textures even in software; only its processor window, whose meters change
// many times a second, draws with cairo there.
// thread: the program's first thread, before any other starts (it may change the environment).

#include <filesystem>

namespace ov {

// A GPU this process can draw with: a DRM render node under `dri` ("renderD…") that it may open for reading and
// writing. Mesa draws in software when there is none.
bool usable_gpu_node(const std::filesystem::path& dri = "/dev/dri");

// True when no GPU is usable and nobody chose a renderer (GSK_RENDERER unset or empty): the program may then pick
// one for its windows.
bool software_drawing_left_to_us(const std::filesystem::path& dri = "/dev/dri");

// Sets GSK_RENDERER to "cairo" when no GPU is usable and nobody chose a renderer; call it first thing in main,
// before GTK starts. A GSK_RENDERER already set, even to GL, is left as it is.
void draw_windows_with_cairo_without_gpu(const std::filesystem::path& dri = "/dev/dri");

}  // namespace ov
