#pragma once
// The one strict reader and writer of the video settings files (pip.json, logo.json, claqueta.json,
// cameras.json). A record is described by its fields in file order; the reader takes a JSON object
// holding every field exactly once (keys in any order, unknown keys skipped) or an array of exactly
// the values in field order, and refuses anything else as a whole, so a half-read file never mixes
// with the defaults. The writer gives the record as a two-space indented object with no final newline.
// thread: any (pure functions); the files are written by the GTK thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace ov {

// One field: its key and where its value lives. Integer fields refuse fractions, exponents and
// values out of their range; real fields accept integers too.
struct CampoRegistro {
  std::string_view clave;
  std::variant<std::string*, bool*, std::int32_t*, std::uint32_t*, double*> destino;
};

// Fills the fields from `texto`; false (and the fields partly written) when the text does not hold
// the record. The caller starts from a scratch copy, so a refusal leaves its record untouched.
bool leer_campos(std::string_view texto, const std::vector<CampoRegistro>& campos);

// The record as the files hold it.
std::string escribir_campos(const std::vector<CampoRegistro>& campos);

// Reads a settings file; nullopt (never an error) when it is missing, unreadable, not UTF-8 or not the
// record. A file that exists but did not read is remembered so that the first save keeps it as
// "<name>.bak" before replacing it: a hand edit with one typo is not lost to the defaults.
bool cargar_registro(const std::filesystem::path& archivo, const std::vector<CampoRegistro>& campos);

// Creates the folder, keeps a refused file as "<name>.bak" when `cargar_registro` met one, and
// replaces the file atomically. A failure logs one error line naming the file and comes back; the
// old file stays whole.
Status guardar_registro(const std::filesystem::path& archivo, const std::vector<CampoRegistro>& campos);

}  // namespace ov
