#include "common/uri.hpp"

#include "common/text.hpp"

namespace ov {
namespace {

bool unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

}  // namespace

std::string path_to_uri(std::string_view path) {
  const std::string text = to_valid_utf8(path);
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace ov
