/*
 * Checks the table of camera layouts and the file that remembers the chosen one. Layouts are
 * reached by index, turned into an optional layout and then into its name, label and slot
 * rectangles, which are tested both for exact tiling and against fixed values. The saving tests
 * work in a temporary home and compare the whole text of layout.json, so quotes and leftovers
 * count.
 */
#include "estudio/video/multicam_layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"

namespace {

using ov::MulticamLayout;

// Every layout tiles the whole canvas: each pixel belongs to exactly one slot.
TEST(MulticamLayout, EveryLayoutTilesTheCanvasExactly) {
  for (int i = 0; i < ov::kMulticamLayoutCount; ++i) {
    const auto& info = ov::multicam_layout_info(*ov::multicam_layout_from_index(i));
    std::vector<int> cover(ov::kMulticamCanvasWidth * ov::kMulticamCanvasHeight, 0);
    for (const auto& r : info.slots) {
      // These bounds must hold before the pixels are counted: the loops below index cover with no
      // check of their own.
      ASSERT_GE(r.x, 0);
      ASSERT_GE(r.y, 0);
      ASSERT_LE(r.x + r.width, ov::kMulticamCanvasWidth) << info.name;
      ASSERT_LE(r.y + r.height, ov::kMulticamCanvasHeight) << info.name;
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) ++cover[static_cast<std::size_t>(y * ov::kMulticamCanvasWidth + x)];
      }
    }
    // A 0 here is a gap between slots, and a 2 or more is an overlap.
    for (int c : cover) ASSERT_EQ(c, 1) << info.name;
  }
}

TEST(MulticamLayout, PopoverOrderNamesAndSlots) {
  struct Row {
    int index;
    const char* name;
    const char* label;
    std::size_t slots;
  };
  const Row rows[] = {{0, "Cam1", "1", 1},    {1, "Cam2H", "2 H", 2}, {2, "Cam2V", "2 V", 2},
                      {3, "Cam3T", "3 ▲", 3}, {4, "Cam3B", "3 ▼", 3}, {5, "Cam4", "4 ⊞", 4}};
  for (const auto& r : rows) {
    const auto& info = ov::multicam_layout_info(*ov::multicam_layout_from_index(r.index));
    EXPECT_EQ(info.name, r.name);
    EXPECT_EQ(info.label, r.label);
    EXPECT_EQ(info.slots.size(), r.slots) << r.name;
  }
  // Valid indexes run from 0 to 5, so these two are the nearest values outside, and both give an
  // empty optional.
  EXPECT_FALSE(ov::multicam_layout_from_index(-1));
  EXPECT_FALSE(ov::multicam_layout_from_index(6));
  // "Cam3T": camera 1 on the whole top half, cameras 2 and 3 on the bottom quarters.
  const auto& t = ov::multicam_layout_info(MulticamLayout::Cam3T).slots;
  EXPECT_EQ(t[0].width, 1280);
  EXPECT_EQ(t[0].height, 360);
  EXPECT_EQ(t[1].x, 0);
  EXPECT_EQ(t[2].x, 640);
  EXPECT_EQ(t[2].y, 360);
}

class LayoutFile : public ovtest::TempHomeTest {};

TEST_F(LayoutFile, HoldsOnlyTheQuotedNameAndReplacesTheOldOne) {
  const auto folder = home() / "nueva" / "data";  // missing folders are created
  ov::guardar_layout(folder, MulticamLayout::Cam4);
  ov::guardar_layout(folder, MulticamLayout::Cam2V);
  EXPECT_EQ(read_file(folder / "layout.json"), "\"Cam2V\"");
}

TEST_F(LayoutFile, AFailedWriteLeavesTheOldFile) {
  const auto folder = data();
  // This save runs before the limit starts, so there is an old file to keep.
  ov::guardar_layout(folder, MulticamLayout::Cam3T);
  {
    const ovtest::FileSizeLimit full(0);  // no byte of the new file fits, root or not
    ov::guardar_layout(folder, MulticamLayout::Cam1);
  }
  EXPECT_EQ(read_file(folder / "layout.json"), "\"Cam3T\"");
}

}  // namespace
