#pragma once
// Decoding an image held in memory, for the windows' icons and the station logo alike.
// thread: any (gdk-pixbuf's loaders are thread-safe).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

namespace ov {

// The image in `bytes` (any format gdk-pixbuf reads), a new reference; null when it does not decode —
// a damaged image is expected, and callers go on without it.
GdkPixbuf* decode_pixbuf(std::string_view bytes);

}  // namespace ov
