/*
 * Registers the program's built-in images with GLib a single time; a concurrent caller waits until
 * that is done.
 */
#include "informes/recursos.hpp"

#include <gio/gio.h>

#include <mutex>

extern "C" GResource* ov_informes_get_resource(void);

namespace ov {

void registrar_recursos_informes() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { g_resources_register(ov_informes_get_resource()); });
}

}  // namespace ov
