#pragma once
// The six multicam compositions on a 1280 × 720 canvas, and the file that remembers the last one put on
// air.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace ov {

// Persisted by name in `layout.json`; never reorder.
enum class MulticamLayout { Cam1 = 0, Cam2H = 1, Cam2V = 2, Cam3T = 3, Cam3B = 4, Cam4 = 5 };
inline constexpr int kMulticamLayoutCount = 6;

struct SlotRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct MulticamLayoutInfo {
  std::string_view name;            // written to the layout file
  std::string_view label;           // the popover button's text
  std::string_view tooltip;         // the popover button's tooltip
  std::span<const SlotRect> slots;  // slot i shows camera i + 1
};

inline constexpr int kMulticamCanvasWidth = 1280;
inline constexpr int kMulticamCanvasHeight = 720;

const MulticamLayoutInfo& multicam_layout_info(MulticamLayout layout);
// The layout numbered `index` (0 to 5) in the popover's order; none outside that range.
std::optional<MulticamLayout> multicam_layout_from_index(int index);

// `data_folder`/layout.json: the layout's name as one JSON string ("Cam2V" with its quotes), replaced
// atomically after creating the folder. Failures are logged and otherwise ignored: nothing reads the file back.
void guardar_layout(const std::filesystem::path& data_folder, MulticamLayout layout);

}  // namespace ov
