#pragma once
// The toolbar starts each tool program, the file beside the running player, as a separate process with
// no arguments, without waiting and without looking at it again; a failed start is one error line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

// The folder of the running executable (`/proc/self/exe`), resolved once per process; none when the
// system cannot tell.
const std::optional<std::filesystem::path>& program_dir();

// Where `program` is started from: the player's folder joined with its name. Without a player folder
// none, except "ov-captura", which is then looked up on the search path by its bare name.
std::optional<std::string> tool_program_path(std::string_view program,
                                             const std::optional<std::filesystem::path>& base);

// Starts `path` detached. The error text is the system's text for the failed start.
Status launch_program(const std::string& path);

// Clicked handler of a tool button: starts `program` (e.g. "ov-anuncios"); on failure logs
// `No se pudo lanzar ov-anuncios ("path"): error` (ov-captura from the search path: `No se pudo lanzar
// ov-captura: error`). `base` defaults to `program_dir()`.
void on_tool_launch_clicked(std::string_view program);
void launch_tool(std::string_view program, const std::optional<std::filesystem::path>& base);

// Clicked handler of the operator button: starts ~/.ovtv/bin/OV-Mandos.gambas.
void on_operator_launch_clicked(const std::filesystem::path& home);

}  // namespace ov
