#pragma once
// From a queue or list path to the URI GStreamer opens. Never fails: every input gives a defined result.

#include <string>
#include <string_view>

namespace ov {

// "http://…"/"https://…" unchanged; anything else becomes "file://" + the percent-encoded UTF-8
// bytes (unreserved characters and "/" kept), so names holding "#", "?" or "%" open as themselves.
// The path is neither made absolute nor normalised.
std::string path_to_uri(std::string_view path);

}  // namespace ov
