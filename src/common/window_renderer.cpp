#include "common/window_renderer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace ov {
namespace fs = std::filesystem;

bool usable_gpu_node(const fs::path& dri) {
  std::error_code ec;
  for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    // A display-only device (simpledrm, a virtual screen) has a "card" node and no render node.
    if (!it->path().filename().string().starts_with("renderD")) continue;
    // A node the user may not open (not in the "render" group) leaves Mesa drawing in software all the same.
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool software_drawing_left_to_us(const fs::path& dri) {
  const char* chosen = std::getenv("GSK_RENDERER");
  if (chosen != nullptr && *chosen != '\0') return false;
  return !usable_gpu_node(dri);
}

void draw_windows_with_cairo_without_gpu(const fs::path& dri) {
  if (software_drawing_left_to_us(dri)) ::setenv("GSK_RENDERER", "cairo", 1);
}

}  // namespace ov
