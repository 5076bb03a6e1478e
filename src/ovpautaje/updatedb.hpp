#pragma once
// Rebuilding a `locate` index of one folder with the system's `updatedb`, as a normal user can: the music finder
// and the remote-control server share it. Debian ships three kinds of `updatedb` with different options, and a
// normal user must ask plocate's and mlocate's not to hand the index to their group ("-l no").
// thread: any; `actualizar_indice` blocks until the program ends, so it runs on a worker thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ov {

// Indexing a large home folder can take long; past this the program is stopped and the rebuild fails.
inline constexpr std::chrono::hours kLimiteUpdatedb{1};

// Where Debian installs plocate's `updatedb.plocate`, outside a normal user's PATH.
inline const std::vector<std::filesystem::path> kCarpetasSbin = {"/usr/sbin", "/sbin"};

// `updatedb` on PATH, else `updatedb.plocate` on PATH or in one of `carpetas_sbin`. Nothing when none is an
// executable file.
std::optional<std::filesystem::path> buscar_updatedb(
    const std::vector<std::filesystem::path>& carpetas_sbin = kCarpetasSbin);

// The arguments after the program for the kind that its `--version` text names: plocate or mlocate
// ("-o IDX -U CARPETA -l no"), GNU findutils ("--output=IDX --localpaths=CARPETA"). Any other text is an error
// that quotes its first line. findutils splits its folder list at blanks, so a folder holding one is refused.
Result<std::vector<std::string>> argumentos_updatedb(std::string_view version, const std::filesystem::path& indice,
                                                     const std::filesystem::path& carpeta);

// Finds the program, asks its `--version`, and runs it to write `indice` for `carpeta`, with the caller's
// standard error (its own messages reach the log) and at most `limite`. Succeeds only on exit status 0.
Status actualizar_indice(const std::filesystem::path& indice, const std::filesystem::path& carpeta,
                         std::chrono::milliseconds limite = kLimiteUpdatedb,
                         const std::vector<std::filesystem::path>& carpetas_sbin = kCarpetasSbin);

}  // namespace ov
