/*
 * Rebuilding an index takes three steps, each of which ends the job with an error text if it
 * fails. A program is located, its version text selects the option syntax, and the same path is
 * then run with those options. The search and the choice of options are separate functions that
 * run nothing themselves; `actualizar_indice` joins them and starts the processes.
 */
#include "ovpautaje/updatedb.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/line_text.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// Execute permission alone is not enough, because a folder can have it too. The `error_code`
// overload turns a missing path into false instead of an exception.
bool es_ejecutable(const fs::path& ruta) {
  std::error_code ec;
  return fs::is_regular_file(ruta, ec) && ::access(ruta.c_str(), X_OK) == 0;
}

std::optional<fs::path> en_path(std::string_view nombre) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view resto = path;
  // Takes one PATH entry per turn: "/a:/b" gives "/a", then "/b". The last entry has no colon
  // after it, so the loop can end only after that entry has been tried.
  while (true) {
    const size_t dos_puntos = resto.find(':');
    const std::string_view carpeta = resto.substr(0, dos_puntos);
    // An empty entry means the working folder, which is no place to take a program from.
    if (!carpeta.empty() && carpeta.front() == '/') {
      const fs::path ruta = fs::path(std::string(carpeta)) / std::string(nombre);
      if (es_ejecutable(ruta)) return ruta;
    }
    if (dos_puntos == std::string_view::npos) return std::nullopt;
    resto.remove_prefix(dos_puntos + 1);
  }
}

}  // namespace

std::optional<fs::path> buscar_updatedb(const std::vector<fs::path>& carpetas_sbin) {
  // The plain name is looked up in the whole of PATH before the second name is tried, so an
  // `updatedb` in the last PATH folder wins over an `updatedb.plocate` in the first.
  if (auto ruta = en_path("updatedb")) return ruta;
  if (auto ruta = en_path("updatedb.plocate")) return ruta;
  for (const auto& carpeta : carpetas_sbin) {
    if (const fs::path ruta = carpeta / "updatedb.plocate"; es_ejecutable(ruta)) return ruta;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> argumentos_updatedb(std::string_view version, const fs::path& indice,
                                                     const fs::path& carpeta) {
  if (version.find("plocate") != std::string_view::npos || version.find("mlocate") != std::string_view::npos) {
    return std::vector<std::string>{"-o", indice.string(), "-U", carpeta.string(), "-l", "no"};
  }
  if (version.find("findutils") != std::string_view::npos) {
    if (carpeta.string().find_first_of(" \t\n") != std::string::npos) {
      return make_error("updatedb de findutils no admite una carpeta con espacios: " +
                        line_text::debug_quoted(carpeta.string()));
    }
    return std::vector<std::string>{"--output=" + indice.string(), "--localpaths=" + carpeta.string()};
  }
  // With no newline, `find` gives npos and the whole text counts as the first line.
  const std::string_view primera = version.substr(0, version.find('\n'));
  return make_error("updatedb desconocido: " + line_text::debug_quoted(trim_unicode(primera)));
}

Status actualizar_indice(const fs::path& indice, const fs::path& carpeta, std::chrono::milliseconds limite,
                         const std::vector<fs::path>& carpetas_sbin) {
  const auto programa = buscar_updatedb(carpetas_sbin);
  if (!programa) return make_error("updatedb no encontrado");
  auto version = run_capture({programa->string(), "--version"});
  if (!version) return make_error(version.error());
  // The repaired text may be a temporary: the arguments returned are strings of their own, so
  // nothing points into it afterwards.
  auto argumentos = argumentos_updatedb(to_valid_utf8(version->out), indice, carpeta);
  if (!argumentos) return make_error(argumentos.error());
  std::vector<std::string> argv{programa->string()};
  argv.insert(argv.end(), argumentos->begin(), argumentos->end());
  auto fin = run_capture(argv, RunOptions{limite, true});
  if (!fin) return make_error(fin.error());
  // Tested before the exit status, so that a run stopped at the limit is reported as a timeout and
  // not as a status.
  if (fin->timed_out) return make_error(programa->string() + ": sin terminar tras el tiempo límite");
  if (fin->exit_code != 0) {
    return make_error(programa->string() + ": terminó con estado " + std::to_string(fin->exit_code));
  }
  return {};
}

}  // namespace ov
