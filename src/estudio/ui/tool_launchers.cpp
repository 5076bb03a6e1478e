/*
 * Turns a toolbar click into a separate process. A tool's name becomes a path or nothing in
 * tool_program_path, and launch_program then checks and spawns it; the operator button builds its
 * path from the home folder and joins at launch_program. Errors travel back as a Status and become
 * a log line in the caller.
 */
#include "estudio/ui/tool_launchers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/process.hpp"

namespace fs = std::filesystem;

namespace ov {

const std::optional<fs::path>& program_dir() {
  // The initialiser runs on the first call only, and a failure is kept too: later calls return the
  // same empty value without logging again.
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) {
      log().error("ov-estudio: no se pudo determinar la carpeta del programa: {}", ec.message());
      return std::nullopt;
    }
    return exe.parent_path();
  }();
  return dir;
}

std::optional<std::string> tool_program_path(std::string_view program, const std::optional<fs::path>& base) {
  if (base) return (*base / program).string();
  if (program == "ov-captura") return std::string(program);
  return std::nullopt;
}

Status launch_program(const std::string& path) {
  // A path with a slash is started as it is; say why it cannot start in the system's own words
  // rather than in the spawner's.
  if (path.find('/') != std::string::npos && ::access(path.c_str(), X_OK) != 0) {
    // errno is read straight after access(), before another call can overwrite it. A bare name
    // skips this check, since access() would look in the working directory.
    return make_error(std::strerror(errno));
  }
  if (auto st = spawn_detached({path}); !st) return st;
  return {};
}

void launch_tool(std::string_view program, const std::optional<fs::path>& base) {
  const auto path = tool_program_path(program, base);
  if (!path) {
    log().error("No se pudo lanzar {}: no se conoce la carpeta del programa", program);
    return;
  }
  auto st = launch_program(*path);
  if (st) return;
  // Without a folder only ov-captura gets this far, and its path equals its name, so printing both
  // would repeat it.
  if (base) {
    log().error("No se pudo lanzar {} ({}): {}", program, line_text::debug_quoted(*path), st.error());
  } else {
    log().error("No se pudo lanzar {}: {}", program, st.error());
  }
}

void on_tool_launch_clicked(std::string_view program) { launch_tool(program, program_dir()); }

void on_operator_launch_clicked(const fs::path& home) {
  const fs::path program = ovtv_folder(home) / "bin" / "OV-Mandos.gambas";
  if (auto st = launch_program(program.string()); !st) log().error("No se pudo lanzar Operador: {}", st.error());
}

}  // namespace ov
