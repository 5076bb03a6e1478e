/*
 * Small helpers that clean path text, undo percent escapes and turn colour components into a
 * GdkRGBA.
 */
#include "estudio/core/path_helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/text.hpp"

namespace ov {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Cuts whatever follows an audio file name used like a folder: "a/b.mp3/x" gives "a/b.mp3". The
// list's order decides, not the position in the text, and mixed case such as "Mp3" isn't matched.
std::string sanitize_path(std::string_view text) {
  const std::string trimmed(trim_unicode(text));
  static constexpr std::array<std::string_view, 10> kExtensions = {"mp3",  "MP3", "wav", "WAV", "flac",
                                                                   "FLAC", "m4a", "M4A", "ogg", "OGG"};
  for (const auto ext : kExtensions) {
    std::string pattern = ".";
    pattern += ext;
    pattern += '/';
    const auto at = trimmed.find(pattern);
    if (at != std::string::npos) return trimmed.substr(0, at + 1 + ext.size());
  }
  return trimmed;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" gives "A", while a trailing "%4" or a "%zz" is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Checked only once joined, since one character may span several escapes, as in "%C3%B1".
  return to_valid_utf8(bytes);
}

GdkRGBA rgb_to_rgba(double r, double g, double b) {
  auto component = [](double v) {
    // NaN clamps to 0 rather than reaching an undefined float-to-int conversion.
    const double scaled = std::isnan(v) ? 0.0 : std::clamp(v * 255.0, 0.0, 255.0);
    // Truncates: 0.5 gives 127.5 and so 127.
    return static_cast<int>(scaled);
  };
  const std::string text = "rgb(" + std::to_string(component(r)) + "," + std::to_string(component(g)) + "," +
                           std::to_string(component(b)) + ")";
  GdkRGBA color{1.0F, 1.0F, 1.0F, 1.0F};
  // Opaque white again, in case the failed parse touched the colour.
  if (!gdk_rgba_parse(&color, text.c_str())) color = GdkRGBA{1.0F, 1.0F, 1.0F, 1.0F};
  return color;
}

}  // namespace ov
