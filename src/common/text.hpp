#pragma once
// UTF-8 checks shared by every reader of our text files.

#include <string>
#include <string_view>

namespace ov {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid sequence becomes U+FFFD, so a label or log line never carries broken bytes.
std::string to_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (ASCII blanks, tabs, CR/LF, NBSP, U+2000…U+200A, …).
std::string_view trim_unicode(std::string_view text);

}  // namespace ov
