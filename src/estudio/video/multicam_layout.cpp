/*
 * Keeps the multicam compositions as one constant table, looks rows up by enum value or popover
 * index, and writes a chosen layout's name to layout.json. The slot arrays have static storage, so
 * the spans held by the table stay valid for the whole run. Both the lookup and the index
 * conversion rely on the rows standing in the enum's numeric order.
 */
#include "estudio/video/multicam_layout.hpp"

#include <string>
#include <system_error>

#include "common/files.hpp"
#include "common/log.hpp"

namespace ov {
namespace {

constexpr SlotRect kFull[] = {{0, 0, 1280, 720}};
constexpr SlotRect k2H[] = {{0, 0, 640, 720}, {640, 0, 640, 720}};
constexpr SlotRect k2V[] = {{0, 0, 1280, 360}, {0, 360, 1280, 360}};
// The slots tile the canvas without gap or overlap: one 1280 × 360 strip on top, then two 640 ×
// 360 halves starting at y = 360.
constexpr SlotRect k3T[] = {{0, 0, 1280, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}};
constexpr SlotRect k3B[] = {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 1280, 360}};
constexpr SlotRect k4[] = {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}};

const std::array<MulticamLayoutInfo, kMulticamLayoutCount> kLayouts = {{
    {"Cam1", "1", "1 cámara — pantalla completa", kFull},
    {"Cam2H", "2 H", "2 cámaras — lado a lado", k2H},
    {"Cam2V", "2 V", "2 cámaras — apiladas", k2V},
    {"Cam3T", "3 ▲", "3 cámaras — grande arriba", k3T},
    {"Cam3B", "3 ▼", "3 cámaras — grande abajo", k3B},
    {"Cam4", "4 ⊞", "4 cámaras — cuadrícula 2×2", k4},
}};

}  // namespace

// There is no range check, so the value must be a declared enumerator; an outside number has to
// pass through multicam_layout_from_index first.
const MulticamLayoutInfo& multicam_layout_info(MulticamLayout layout) {
  return kLayouts[static_cast<std::size_t>(layout)];
}

std::optional<MulticamLayout> multicam_layout_from_index(int index) {
  if (index < 0 || index >= kMulticamLayoutCount) return std::nullopt;
  return static_cast<MulticamLayout>(index);
}

void guardar_layout(const std::filesystem::path& data_folder, MulticamLayout layout) {
  std::error_code ec;
  // The error code keeps this call from throwing and is not looked at; only the result of the
  // write below is logged.
  std::filesystem::create_directories(data_folder, ec);
  std::string text = "\"";
  text += multicam_layout_info(layout).name;
  text += '"';
  if (auto st = write_file_atomic(data_folder / "layout.json", text); !st) {
    log().error("Multi-cam: no se pudo guardar layout.json: {}", st.error());
  }
}

}  // namespace ov
