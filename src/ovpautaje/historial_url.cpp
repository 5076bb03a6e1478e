/*
 * Keeps a short list of stream URLs in one text file, newest first. Saving and deleting both pass
 * a change to `cambiar_historial`, which parses the lines, applies the change and writes them back
 * inside a single locked edit, so two writers cannot lose each other's work. Plain reading takes
 * the same parser but no lock here.
 */
#include "ovpautaje/historial_url.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"

namespace ov {
namespace {

// Reads, changes and rewrites the history under its lock. A missing file counts as empty; nothing is created
// when the change leaves nothing to keep and there was no file.
Status cambiar_historial(const std::function<void(std::vector<std::string>&)>& cambio) {
  auto ruta = ruta_historial();
  if (!ruta) return Error{ruta.error()};
  std::error_code ec;
  // The folder belongs to the suite; the history never creates it.
  if (!std::filesystem::is_directory(ruta->parent_path(), ec)) {
    return make_error(ruta->parent_path().string() + ": " + (ec ? ec.message() : std::string("no existe")));
  }
  return edit_shared_file(
      *ruta,
      [&](std::optional<std::string>& texto) -> Result<bool> {
        // No value in `texto` means there is no file, which differs from an empty one. Parsing
        // drops blank lines and trailing CRs, so a rewrite also tidies those away.
        std::vector<std::string> lineas = texto ? leer_lineas_historial(*texto) : std::vector<std::string>{};
        cambio(lineas);
        if (!texto && lineas.empty()) return false;
        texto = escribir_lineas_historial(lineas);
        return true;
      },
      private_file());
}

}  // namespace

Result<std::filesystem::path> ruta_historial() {
  auto datos = data_dir();
  if (!datos) return datos;
  return *datos / "url_history";
}

std::vector<std::string> leer_lineas_historial(std::string_view texto) {
  std::vector<std::string> lineas;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = texto.substr(pos, fin - pos);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    // Trimming only decides whether the line is blank; the line is stored with its spaces.
    if (!trim_unicode(linea).empty()) lineas.emplace_back(linea);
    pos = fin + 1;
  }
  return lineas;
}

std::string escribir_lineas_historial(const std::vector<std::string>& lineas) {
  std::string texto;
  for (const std::string& l : lineas) {
    texto += l;
    texto += '\n';
  }
  return texto;
}

Result<std::vector<std::string>> leer_historial() {
  auto ruta = ruta_historial();
  if (!ruta) return Error{ruta.error()};
  struct stat st {};
  // `lstat` does not follow links, so a link whose target is gone does not pass for a missing
  // history and goes on to the read.
  if (::lstat(ruta->c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  auto texto = read_text_file(*ruta);
  if (!texto) return Error{texto.error()};
  return leer_lineas_historial(*texto);
}

std::vector<std::string> load_history() { return leer_historial().value_or(std::vector<std::string>{}); }

Status save_to_history(std::string_view url) {
  // A line break would split the URL into two history lines.
  if (url.empty() || line_text::breaks_line(url)) return make_error("URL no válida para el historial");
  return cambiar_historial([&](std::vector<std::string>& lineas) {
    // Erasing before inserting moves a known URL to the front instead of doubling it. A new URL on
    // a full list makes 21 lines, and the resize drops the last, oldest one.
    std::erase(lineas, std::string(url));
    lineas.insert(lineas.begin(), std::string(url));
    if (lineas.size() > kMaxHistorialUrl) lineas.resize(kMaxHistorialUrl);
  });
}

Status delete_from_history(std::string_view url) {
  // A URL that is not listed is no error: the remaining lines are written back, or nothing is
  // created if there was no file.
  return cambiar_historial([&](std::vector<std::string>& lineas) { std::erase(lineas, std::string(url)); });
}

}  // namespace ov
