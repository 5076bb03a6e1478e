/*
 * Checks the placement as plain arithmetic, with no window or camera: a percentage, a position and
 * two offsets go in, and visibility, size, alignment and margins come out. One table holds the
 * shown cases and is compared field by field; a second test holds the two reasons for hiding. The
 * sizes are 16:9 and count the percentage against a width of 1920, so 25 gives 480x270.
 */
#include "estudio/video/pip_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
  std::uint32_t pct;
  std::string posicion;
  int x, y;
  int w, h;
  GtkAlign ha, va;
  int start, end, top, bottom;
};

TEST(PipGeometry, SizeAndPlacementTable) {
  // The size is held between 80x45 and 3840x2160: 4 percent would be 76 wide and becomes 80. In 32
  // bits 2236963 * 1920 leaves 1664, which would come out as the smallest picture instead of the
  // largest. The offsets count only for "Custom".
  const Case cases[] = {
      {25, "BR", 16, 16, 480, 270, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},
      {10, "TL", 16, 16, 192, 108, GTK_ALIGN_START, GTK_ALIGN_START, 12, 0, 12, 0},
      {80, "TR", 16, 16, 1536, 864, GTK_ALIGN_END, GTK_ALIGN_START, 0, 12, 12, 0},
      {33, "BL", 16, 16, 633, 356, GTK_ALIGN_START, GTK_ALIGN_END, 12, 0, 0, 12},  // 356.06 rounds down
      {4, "Center", 16, 16, 80, 45, GTK_ALIGN_CENTER, GTK_ALIGN_CENTER, 0, 0, 0, 0},
      {0, "BR", 16, 16, 80, 45, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},
      {25, "Custom", 100, 50, 480, 270, GTK_ALIGN_START, GTK_ALIGN_START, 100, 0, 50, 0},
      // A misspelt or empty position sits like "BR".
      {25, "br", 100, 50, 480, 270, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},
      {25, "", 100, 50, 480, 270, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},
      // A hand-edited file's huge percentage must neither wrap nor ask for a gigantic frame.
      {4294967295u, "BR", 16, 16, 3840, 2160, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},
      {2236963, "BR", 16, 16, 3840, 2160, GTK_ALIGN_END, GTK_ALIGN_END, 0, 12, 0, 12},  // wraps in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pct) + " " + c.posicion);
    const auto g = ov::pip_geometry(true, "/dev/video0", c.pct, c.posicion, c.x, c.y);
    EXPECT_TRUE(g.visible);
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_EQ(g.halign, c.ha);
    EXPECT_EQ(g.valign, c.va);
    EXPECT_EQ(g.margin_start, c.start);
    EXPECT_EQ(g.margin_end, c.end);
    EXPECT_EQ(g.margin_top, c.top);
    EXPECT_EQ(g.margin_bottom, c.bottom);
  }
}

TEST(PipGeometry, HiddenWhenOffOrWithoutDevice) {
  EXPECT_FALSE(ov::pip_geometry(false, "/dev/video0", 25, "BR", 0, 0).visible);
  EXPECT_FALSE(ov::pip_geometry(true, "", 25, "BR", 0, 0).visible);
}

}  // namespace
