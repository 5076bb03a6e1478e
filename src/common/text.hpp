#pragma once
// UTF-8 checks shared by every reader of our text files.

#include <string>
#include <string_view>
#include <vector>

namespace ov {

bool is_valid_utf8(std::string_view bytes);

// The bytes without the UTF-8 byte-order mark that some editors put before the first line: it belongs to no
// value, and left in place it would become part of the first path or name.
std::string_view without_utf8_bom(std::string_view bytes);

// Each maximal invalid sequence becomes U+FFFD, so a label or log line never carries broken bytes.
std::string to_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (ASCII blanks, tabs, CR/LF, NBSP, U+2000…U+200A, …).
std::string_view trim_unicode(std::string_view text);

// A folder-list line of the settings file, which the player and the tools both read: items separated
// by ";", quoted items verbatim (even empty), unquoted items trimmed and dropped when empty.
std::vector<std::string> parse_quoted_semicolon_list(std::string_view line);

// The text with the credentials of every "scheme://user:pass@host" address (one that does not continue a file
// path or a word: at the start, after white space, a quote or a bracket) replaced: "http://u:pw@h/x" becomes
// "http://***@h/x". For anything a person sees or a log keeps (labels, log lines, ~/CurrentSong.txt, the tools'
// lists); what is stored keeps the real address.
std::string mask_url_credentials(std::string_view text);

// Control bytes (below 0x20, and 0x7F) written as "\xNN" (lower-case hex), so a printed line stays one line and
// cannot steer the terminal.
std::string escape_control_bytes(std::string_view text);

}  // namespace ov
