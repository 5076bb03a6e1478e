#pragma once
// The stream-URL history `~/.ovtv/data/url_history`: the URLs added through the schedule editor's stream dialog,
// most recent first, one per line. URLs often carry a token, so the file is kept private (0600). A history that
// exists but cannot be read is never written over.
// thread: GTK main thread (one small file).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov {

inline constexpr std::size_t kMaxHistorialUrl = 20;

// `<data>/url_history`; an error when there is no home folder.
Result<std::filesystem::path> ruta_historial();

// Lines split at LF (a CR before it dropped); blank or white-space-only lines skipped, the others kept exactly.
std::vector<std::string> leer_lineas_historial(std::string_view texto);
// The lines joined by LF with a final LF; no lines give an empty text.
std::string escribir_lineas_historial(const std::vector<std::string>& lineas);

// The history; a missing file is empty, an unreadable or non-UTF-8 one is an error.
Result<std::vector<std::string>> leer_historial();

// The history, or nothing when it cannot be read: what the dialog offers.
std::vector<std::string> load_history();

// Puts `url` (already trimmed) first, without any other line equal to it, and keeps the first 20 lines.
// The data folder is not created; a history that cannot be read is left as it is and is an error.
Status save_to_history(std::string_view url);

// Removes every line equal to `url`; the last one gone leaves an empty file.
Status delete_from_history(std::string_view url);

}  // namespace ov
