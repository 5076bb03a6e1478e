#include "agenda/registro.hpp"

#include <fmt/format.h>

#include <charconv>

#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

constexpr size_t kMaxBytesRegistro = 4u << 20;

// "YYYYmmdd HH:MM" back to a minute; nothing when it does not read.
std::optional<std::int64_t> minuto_de_clave(std::string_view t) {
  if (t.size() != 14 || t[8] != ' ' || t[11] != ':') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(12, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return minuto_de(c);
}

}  // namespace

Result<Registro> Registro::abrir(const fs::path& ruta) {
  Registro r;
  r.ruta_ = ruta;
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return r;
  auto texto = read_text_file(ruta, kMaxBytesRegistro);
  if (!texto) return Error{texto.error()};
  for (const std::string_view bruta : line_text::split_lines(*texto)) {
    const std::string_view linea = trim_unicode(bruta);
    if (linea.starts_with("ultimo ")) {
      r.ultimo_ = minuto_de_clave(linea.substr(7));
      continue;
    }
    if (linea.starts_with("cursor ")) {
      const std::string_view resto = linea.substr(7);
      const size_t sp = resto.rfind(' ');
      std::size_t indice = 0;
      if (sp != std::string_view::npos) {
        const auto [fin, ec] = std::from_chars(resto.data() + sp + 1, resto.data() + resto.size(), indice);
        if (ec == std::errc() && fin == resto.data() + resto.size()) {
          r.cursor_ = Cursor{std::string(resto.substr(0, sp)), indice};
        }
      }
      continue;
    }
    const size_t sp = linea.rfind(' ');
    if (linea.size() < 16 || sp == std::string_view::npos || sp < 15) continue;
    r.estados_[std::string(linea.substr(0, sp))] = std::string(linea.substr(sp + 1));
  }
  return r;
}

std::optional<std::string> Registro::estado(const std::string& clave) const {
  const auto it = estados_.find(clave);
  if (it == estados_.end()) return std::nullopt;
  return it->second;
}

Status Registro::marcar(const std::string& clave, const std::string& estado, std::int64_t minuto_actual) {
  auto nuevos = estados_;
  nuevos[clave] = estado;
  // Two days are enough to guard any repeat (a clock set back, a daylight-saving hour) and keep the file small.
  for (auto it = nuevos.begin(); it != nuevos.end();) {
    const auto m = minuto_de_clave(std::string_view(it->first).substr(0, 14));
    if (!m || *m < minuto_actual - 2 * 1440) {
      it = nuevos.erase(it);
    } else {
      ++it;
    }
  }
  if (auto g = guardar(nuevos, ultimo_, cursor_); !g) return g;
  estados_ = std::move(nuevos);
  return {};
}

Status Registro::olvidar(const std::string& clave) {
  auto nuevos = estados_;
  if (nuevos.erase(clave) == 0) return {};
  if (auto g = guardar(nuevos, ultimo_, cursor_); !g) return g;
  estados_ = std::move(nuevos);
  return {};
}

Status Registro::poner_ultimo(std::int64_t minuto) {
  if (ultimo_ == minuto) return {};
  if (auto g = guardar(estados_, minuto, cursor_); !g) return g;
  ultimo_ = minuto;
  return {};
}

Status Registro::poner_cursor(Cursor cursor) {
  if (cursor_ == cursor) return {};
  if (auto g = guardar(estados_, ultimo_, cursor); !g) return g;
  cursor_ = std::move(cursor);
  return {};
}

Status Registro::guardar(const std::map<std::string, std::string>& estados, std::optional<std::int64_t> ultimo,
                         const std::optional<Cursor>& cursor) const {
  std::string texto;
  if (ultimo) texto += fmt::format("ultimo {}\n", clave_de_minuto(*ultimo));
  if (cursor) texto += fmt::format("cursor {} {}\n", cursor->hora, cursor->indice);
  for (const auto& [clave, estado] : estados) texto += fmt::format("{} {}\n", clave, estado);
  std::error_code ec;
  fs::create_directories(ruta_.parent_path(), ec);
  return write_file_atomic(ruta_, texto);
}

}  // namespace ov::agenda
