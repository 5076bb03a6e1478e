#pragma once
// Text pieces shared by the readers and writers of the player's line files (queue, playlists,
// pending lists, slot files), used by the player and the tools alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::line_text {

// Cuts at "\n"; one "\r" before each "\n" is dropped; a last line without "\n" counts, and a final
// "\n" starts no further line. A line holding a NUL byte is left out: no path or name can hold one, and
// cut there it would name another file (`read_text_file` tells which line).
std::vector<std::string_view> split_lines(std::string_view text);

// Numbers (from 1, every line counted, blank ones too) of the lines of `text` that hold a NUL byte.
std::vector<size_t> lines_with_nul(std::string_view text);

// One line as it stands on disk: `text` as `split_lines` gives it and the ending that follows it
// ("\n", "\r\n" or none), so an edit can keep every untouched line's bytes.
struct RawLine {
  std::string_view text;
  std::string_view ending;
};
std::vector<RawLine> split_raw_lines(std::string_view content);
std::string join_raw_lines(const std::vector<RawLine>& lines);

// The text without any carriage returns at its end: two lines that differ only there read as one item.
std::string_view without_trailing_cr(std::string_view text);

// The lines joined with "\n", and a final "\n" when any line is left.
std::string join_lines(const std::vector<std::string_view>& lines);

// A plain decimal number taking the whole text ("245", "12.5", "-3", "+3", "1e2"); no "inf", "nan", hex or blanks.
std::optional<double> parse_decimal(std::string_view text);

// The text between double quotes with backslash escapes, so a log line shows exactly which name was meant.
std::string debug_quoted(std::string_view text);

// A value that would split a line of our files (line feed, carriage return or TAB).
bool breaks_line(std::string_view text);

bool is_stream_address(std::string_view text);  // begins with "http://" or "https://" (exact case)

// All trailing "/", then all trailing "*", then all trailing "/" removed: "dir/*", "dir/" and "dir" give "dir".
std::string_view strip_folder_suffix(std::string_view text);

// Last path component without its last extension; empty when the path has no file name.
std::string file_stem(std::string_view path);

// The reason of an error from the file helpers, without the path they put in front of it.
std::string error_reason(std::string_view message, std::string_view path);

// Splits at runs of Unicode white space; no empty tokens.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Position of the first Unicode white-space character and its length in bytes; npos when none.
std::pair<size_t, size_t> find_whitespace(std::string_view text);

}  // namespace ov::line_text
