/*
 * Cuts text into lines or tokens, joins lines again and tidies single values such as paths and
 * error messages. The functions keep no state and can be called in any order. Results made of
 * string views point into the caller's buffer, which must outlive them; functions that return
 * std::string hand back a copy. Splitting on white space goes through find_whitespace, which steps
 * over whole UTF-8 sequences.
 */
#include "common/line_text.hpp"

#include <algorithm>
#include <filesystem>

#include "common/decimal.hpp"
#include "common/text.hpp"

namespace ov::line_text {
namespace {

// Judges by the lead byte alone. A stray continuation byte (0x80 to 0xBF) counts as one byte, so a
// scan always moves forward.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  // Done after the cut, so dropping a line never merges its neighbours; indexes into the result
  // may therefore differ from the line numbers of lines_with_nul.
  std::erase_if(lines, [](std::string_view line) { return line.find('\0') != std::string_view::npos; });
  return lines;
}

std::vector<size_t> lines_with_nul(std::string_view text) {
  std::vector<size_t> found;
  size_t line = 1;
  size_t start = 0;
  for (size_t at = text.find('\0'); at != std::string_view::npos; at = text.find('\0', start)) {
    line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                                           text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    found.push_back(line);
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
    ++line;
  }
  return found;
}

std::vector<RawLine> split_raw_lines(std::string_view content) {
  std::vector<RawLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t lf = content.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({content.substr(start), {}});
      break;
    }
    // For "a\r\n" `end` moves from 2 to 1, so the text is "a" and the ending "\r\n". Lines with a
    // NUL stay in, which lets join_raw_lines give back the same bytes.
    size_t end = lf;
    if (end > start && content[end - 1] == '\r') --end;
    lines.push_back({content.substr(start, end - start), content.substr(end, lf + 1 - end)});
    start = lf + 1;
  }
  return lines;
}

std::string join_raw_lines(const std::vector<RawLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line.text;
    out += line.ending;
  }
  return out;
}

// Strips the whole run, where split_lines drops one: "a\r\r\n" leaves "a\r" there and "a" here.
std::string_view without_trailing_cr(std::string_view text) {
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (const auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<double> parse_decimal(std::string_view text) { return decimal_from_text(text); }

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = to_valid_utf8(text);
  std::string out = "\"";
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool breaks_line(std::string_view text) { return text.find_first_of("\n\r\t") != std::string_view::npos; }

bool is_stream_address(std::string_view text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::string_view strip_folder_suffix(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  while (!text.empty() && text.back() == '*') text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string file_stem(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  // A path ending in "/" has no file name. Otherwise only the last extension goes: "a/b.tar.gz"
  // gives "b.tar", and ".hidden" stays whole.
  if (!p.has_filename()) return {};
  return p.stem().string();
}

std::string error_reason(std::string_view message, std::string_view path) {
  const std::string prefix = std::string(path) + ": ";
  // Only an exact match at the start is cut; any other message comes back unchanged.
  if (message.rfind(prefix, 0) == 0) message.remove_prefix(prefix.size());
  return std::string(message);
}

std::pair<size_t, size_t> find_whitespace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // The cap keeps a sequence cut short at the end of the text from reaching past it.
    const size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    // trim_unicode knows which code points are white space; a single one trims to nothing.
    if (trim_unicode(text.substr(i, n)).empty()) return {i, n};
    i += n;
  }
  return {std::string_view::npos, 0};
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  while (!text.empty()) {
    const auto [at, len] = find_whitespace(text);
    if (at == std::string_view::npos) {
      tokens.push_back(text);
      break;
    }
    // White space at position 0 yields no token: "a  b" gives "a", then skips the second space,
    // then gives "b".
    if (at > 0) tokens.push_back(text.substr(0, at));
    text.remove_prefix(at + len);
  }
  return tokens;
}

}  // namespace ov::line_text
