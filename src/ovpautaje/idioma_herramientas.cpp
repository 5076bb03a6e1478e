/*
 * Takes the tools' language from one fixed line of a shared text file. The file is read whole, its
 * line is cut out and trimmed, and the result, or nothing, goes to `i18n::init`, which decides
 * what to do with it.
 */
#include "ovpautaje/idioma_herramientas.hpp"

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

constexpr int kLineaIdioma = 17;

}  // namespace

std::optional<std::string> idioma_de_texto(std::string_view texto) {
  size_t inicio = 0;
  for (int linea = 1; linea < kLineaIdioma; ++linea) {
    const size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) return std::nullopt;
    inicio = fin + 1;
  }
  std::string_view linea = texto.substr(inicio);
  linea = linea.substr(0, linea.find('\n'));
  if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  linea = trim_unicode(linea);
  if (linea.empty()) return std::nullopt;
  return std::string(linea);
}

std::optional<std::string> leer_idioma_herramientas() {
  const auto datos = data_dir();
  if (!datos) return std::nullopt;
  const auto texto = read_text_file(*datos / "ondivo_config");
  if (!texto) return std::nullopt;
  return idioma_de_texto(*texto);
}

int iniciar_idioma_herramientas() {
  const std::optional<std::string> codigo = leer_idioma_herramientas();
  if (!codigo) return i18n::init(std::nullopt);
  return i18n::init(std::string_view(*codigo));
}

}  // namespace ov
