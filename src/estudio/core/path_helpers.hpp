#pragma once
// Small pure helpers between queue/list paths, GStreamer URIs and labels. None of them fails:
// every input gives a defined result.

#include <gdk/gdk.h>

#include <string>
#include <string_view>

#include "common/uri.hpp"  // path_to_uri

namespace ov {

// Trims white space and drops anything behind a known audio extension followed by "/", which
// older queue lines carried after the file name.
std::string sanitize_path(std::string_view text);

// Decodes "%XX" triples; a "%" not followed by two hexadecimal digits is kept as it is.
std::string percent_decode(std::string_view text);

// Components nominally 0…1, clamped; opaque white when GDK refuses the colour.
GdkRGBA rgb_to_rgba(double r, double g, double b);

}  // namespace ov
