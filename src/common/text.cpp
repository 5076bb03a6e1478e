#include "common/text.hpp"

#include <cstdint>

namespace ov {
namespace {

// Length of the valid UTF-8 sequence that starts at `i`, or 0 with `bad` set to the length of the
// maximal invalid subpart (always at least 1).
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) return 0;
    const unsigned char lo_n = n == 0 ? lo : 0x80;
    const unsigned char hi_n = n == 0 ? hi : 0xBF;
    if (b(k) < lo_n || b(k) > hi_n) return 0;
    bad = k - i + 1;
  }
  return need + 1;
}

uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const size_t n = utf8_seq(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view without_utf8_bom(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  return bytes;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const size_t n = utf8_seq(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // Walk code points from the front; from the back, step to each sequence start.
  size_t begin = 0, bad = 0;
  while (begin < text.size()) {
    const size_t n = utf8_seq(text, begin, bad);
    if (n == 0 || !is_unicode_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const size_t n = utf8_seq(text, start, bad);
    if (n != end - start || !is_unicode_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> parse_quoted_semicolon_list(std::string_view line) {
  std::vector<std::string> items;
  std::string_view rest = line;
  for (;;) {
    const std::string_view trimmed = trim_unicode(rest);
    // Skip leading white space only: a quoted item keeps its blanks, up to the end of the line.
    rest = rest.substr(static_cast<size_t>(trimmed.data() - rest.data()));
    if (rest.empty()) break;
    if (rest.front() == '"') {
      const size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) {
        items.emplace_back(rest.substr(1));
        break;
      }
      items.emplace_back(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      while (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
      continue;
    }
    const size_t semi = rest.find(';');
    const std::string_view item = trim_unicode(rest.substr(0, semi));
    if (!item.empty()) items.emplace_back(item);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return items;
}

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace {
// A character that continues a file path or a word: "x://" after one is part of a name, not an address.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == '~' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}
}  // namespace

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t sep = text.find("://");
  while (sep != std::string_view::npos) {
    size_t start = sep;
    while (start > 0 && is_scheme_char(text[start - 1])) --start;
    const bool scheme = start < sep &&
                        ((text[start] >= 'a' && text[start] <= 'z') || (text[start] >= 'A' && text[start] <= 'Z')) &&
                        (start == 0 || !is_path_char(text[start - 1]));
    const size_t host = sep + 3;
    size_t end = host;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           !is_ascii_space(text[end])) {
      ++end;
    }
    const size_t at = text.substr(host, end - host).rfind('@');
    if (scheme && at != std::string_view::npos) {
      out.append(text.substr(copied, host - copied));
      out += "***";
      copied = host + at;  // the '@' and the host stay
    }
    sep = text.find("://", end);
  }
  out.append(text.substr(copied));
  return out;
}

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace ov
