/*
 * Turns the hand-written settings file into an `Ajustes`, starting from the defaults and replacing
 * a value only when its line passes the checks. Refused lines and a failed read become messages in
 * `avisos` for the caller to log.
 */
#include "agenda/ajustes.hpp"

#include <fmt/format.h>

#include <charconv>

#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

fs::path carpeta_agenda(const fs::path& data) { return data / "agenda"; }

Ajustes leer_ajustes(const fs::path& data, std::vector<std::string>& avisos) {
  Ajustes a;
  const fs::path ruta = carpeta_agenda(data) / "ajustes";
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return a;
  auto texto = read_text_file(ruta, 64 * 1024);
  if (!texto) {
    avisos.push_back(fmt::format("ajustes sin leer, valores por omisión: {}", texto.error()));
    return a;
  }
  for (const std::string_view bruta : line_text::split_lines(*texto)) {
    const std::string_view linea = trim_unicode(bruta);
    if (linea.empty() || linea.front() == '#') continue;
    const size_t igual = linea.find('=');
    // Without an `=`, the whole line becomes the name and the value stays empty, so the line is
    // refused below.
    const std::string_view nombre = trim_unicode(linea.substr(0, igual));
    const std::string_view valor = igual == std::string_view::npos ? "" : trim_unicode(linea.substr(igual + 1));
    int n = 0;
    const auto [fin, err] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
    // The number must fill the whole value: for `20 min` parsing stops at the space, so `fin`
    // falls short of the end and the line is refused.
    const bool numero = err == std::errc() && fin == valor.data() + valor.size() && !valor.empty();
    if (nombre == "anticipacion_minutos" && numero && n >= 1 && n <= 240) {
      a.anticipacion_minutos = n;
    } else if (nombre == "gracia_minutos" && numero && n >= 0 && n <= 120) {
      a.gracia_minutos = n;
    } else {
      avisos.push_back(fmt::format("ajustes: línea no válida, se ignora: {}", line_text::debug_quoted(linea)));
    }
  }
  return a;
}

}  // namespace ov::agenda
