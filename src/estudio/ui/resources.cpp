/*
 * Copies an image's bytes out of the GResource bundle linked into the program.
 */
#include "estudio/ui/resources.hpp"

#include <gio/gio.h>

#include <mutex>

extern "C" GResource* ov_estudio_icons_get_resource(void);

namespace ov {

std::string icono(std::string_view name) {
  static std::once_flag once;
  // Threads that arrive during the first call wait here, so a lookup never runs before the bundle
  // is registered.
  std::call_once(once, [] { g_resources_register(ov_estudio_icons_get_resource()); });
  const std::string path = "/com/ovtv/estudio/" + std::string(name);
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied with its size, since image bytes may hold zeros, and before the unref that may free
  // them.
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace ov
