#pragma once
// Stream addresses may carry a login ("http://user:secret@host/live"). Whatever shows or records an
// address (labels, log lines, ~/CurrentSong.txt, the tools' lists) passes it through here first, so
// the secret never leaves the file the operator wrote it in.

#include <string>
#include <string_view>

namespace ov {

// `text` with the "user:pass@" part of every "scheme://" address in it removed; the rest unchanged.
inline std::string mask_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    const std::size_t host = sep + 3;
    std::size_t end = text.find_first_of("/?# \t\r\n", host);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t at = text.substr(host, end - host).rfind('@');
    out.append(text.substr(pos, host - pos));
    pos = at == std::string_view::npos ? host : host + at + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace ov
