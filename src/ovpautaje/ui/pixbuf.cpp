/*
 * Feeds the whole buffer to a gdk-pixbuf loader, then takes its own reference on the image, which
 * would otherwise go with the loader.
 */
#include "ovpautaje/ui/pixbuf.hpp"

namespace ov {

GdkPixbuf* decode_pixbuf(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace ov
