#pragma once
// A file that exists but did not read as its format is kept as "<name>.bak" before the first save writes over
// it, so whatever the reader could not use (a hand edit with one typo) can still be recovered by hand. A reader
// notes what it met; the writer asks for the copy just before its atomic write.
// thread: any (the notes are behind one lock).

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// "<file>.bak".
std::filesystem::path bak_path(const std::filesystem::path& file);

// Records whether the last read of `file` found a file it could not use (true) or read it, or found none.
void note_file_read(const std::filesystem::path& file, bool unusable);

// When `file` was last noted unusable: keeps it as "<file>.bak" (a regular file's bytes copied atomically, anything
// else moved aside, as it cannot be copied without opening it) and forgets the note, so only the first save after
// the failed read keeps a copy. Nothing noted, or the file gone since, is success. A failure leaves the note and
// is an error naming the copy: the caller must then not write.
Status keep_unusable_as_bak(const std::filesystem::path& file);

// Writes `bytes`, the present content of `file`, to "<file>.bak" atomically.
Status write_bak(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ov
