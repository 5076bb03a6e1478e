/*
 * Looks up a PNG by name in the embedded GResource and returns its bytes, or an empty pointer when
 * the lookup fails.
 */
#include "rastreo/ui/iconos.hpp"

#include <gio/gio.h>

#include <string>

extern "C" GResource* rastreo_iconos_get_resource(void);

namespace ov::ui {

Glib::RefPtr<const Glib::Bytes> icono_rastreo(std::string_view nombre) {
  const std::string ruta = "/com/ovtv/rastreo/iconos/" + std::string(nombre) + ".png";
  GBytes* bytes =
      g_resource_lookup_data(rastreo_iconos_get_resource(), ruta.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  // The wrapper takes over the reference the lookup returned, so no unref follows.
  return Glib::wrap(bytes);
}

}  // namespace ov::ui
