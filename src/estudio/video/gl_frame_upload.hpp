#pragma once
// Video frames as GL textures that GTK's GL renderer draws as they are. A memory texture costs the renderer
// a new GL texture for every frame (its storage allocated, cleared and freed again, 30 times a second);
// these frames go into a few textures of our own, kept and refilled, in a GL context shared with the
// renderer's. Where GL is not what draws (no display, GL off, another renderer asked for, GLES without
// BGRA), nothing is made and the caller makes a memory texture as before.
// thread: GTK main loop only.

#include <gdk/gdk.h>

#include <cstddef>
#include <cstdint>

namespace ov {

// A texture of `width` × `height` holding the premultiplied BGRA rows at `data` (`stride` bytes apart,
// copied before this returns); null when frames are not drawn through GL here.
GdkTexture* upload_frame_texture(const std::uint8_t* data, int width, int height, std::size_t stride);

// A texture of ours drawn at another size than its own is sampled linearly; drawn texel for texel, the
// nearest texel is taken (the same picture, at a fraction of the software rasteriser's cost). Any other
// texture is left alone. Call it before the texture is drawn (in the snapshot).
void set_frame_texture_smooth(GdkTexture* texture, bool smooth);

// Where no GPU draws, Mesa's software rasteriser (llvmpipe) draws every window and splits each frame among
// threads of its own. Handing a frame to them and waiting for them to finish costs more CPU than drawing it
// on the thread that asks (the renderer waits for the picture before it can show it anyway): with a
// playing video, about a tenth of the process's CPU. This asks llvmpipe to draw on the calling thread,
// unless whoever started the process chose (LP_NUM_THREADS); no other GL driver reads the setting. The
// tools the player starts inherit it; without a GPU they draw with cairo unless told otherwise, and then it
// does not matter to them.
// thread: before GTK opens the display (the driver reads it once), while the process has no other threads.
void draw_software_gl_unthreaded();

// GL textures made so far and those idle for reuse (for leak checks). thread: main loop.
struct FrameTextureCounts {
  int made = 0;
  int idle = 0;
  int sized = 0;  // times a texture's storage was made for a new size
};
FrameTextureCounts frame_texture_counts();

}  // namespace ov
