#include "agenda/registro.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

// The states and cursors, and an intent's lines: a whole slot file's (4 MiB at most) or a pass's queue lines.
constexpr size_t kMaxBytesRegistro = 8u << 20;
// The largest list or queue an intent's file may be when a restart looks in it (the queue's own bound).
constexpr size_t kMaxBytesIntento = 16u << 20;
// Two days of a slot every minute of each kind: enough to guard any repeat (a clock set back, a daylight-saving
// hour), and bounded by count, not by the clock, so one pass under a clock years ahead does not drop today's.
constexpr size_t kMaxEstados = 3 * 1440 * 2;
// Two days of grid hours.
constexpr size_t kMaxCursores = 48;

// "<text> <number>" split at the last space.
std::optional<std::pair<std::string, std::size_t>> texto_y_numero(std::string_view linea) {
  const size_t sp = linea.rfind(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::size_t n = 0;
  const auto [fin, ec] = std::from_chars(linea.data() + sp + 1, linea.data() + linea.size(), n);
  if (ec != std::errc() || fin != linea.data() + linea.size()) return std::nullopt;
  return std::pair{std::string(linea.substr(0, sp)), n};
}

// A grid hour key "<day> <hour> YYYYmmdd" in time order.
std::string orden_de_hora(const std::string& clave) {
  const size_t a = clave.find(' ');
  const size_t b = clave.rfind(' ');
  if (a == std::string::npos || b == a) return clave;
  return fmt::format("{} {:0>2}", clave.substr(b + 1), clave.substr(a + 1, b - a - 1));
}

void podar_cursores(Registro::Cursores& c) {
  while (c.size() > kMaxCursores) {
    auto menor = std::min_element(c.begin(), c.end(), [](const auto& x, const auto& y) {
      return orden_de_hora(x.first) < orden_de_hora(y.first);
    });
    c.erase(menor);
  }
}

ino_t inodo_de(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

std::function<void(const char*)>& Registro::punto_de_corte() {
  static std::function<void(const char*)> f;
  return f;
}

void corte(const char* donde) {
  if (auto& f = Registro::punto_de_corte()) f(donde);
}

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
    } else if (linea.starts_with("cursor ")) {
      if (auto c = texto_y_numero(linea.substr(7))) r.cursores_[c->first] = c->second;
    } else if (linea.starts_with("hora ")) {
      r.hora_ = std::string(linea.substr(5));
    } else if (linea.starts_with("intento ")) {
      const std::string_view resto = linea.substr(8);
      const size_t sp = resto.find(' ');
      if (sp == std::string_view::npos) continue;
      Intento i;
      i.temporal = std::string(resto.substr(0, sp));
      const std::string_view que = resto.substr(sp + 1);
      if (que.starts_with("hueco ")) {
        i.clave_hueco = std::string(que.substr(6));
      } else if (que != "cola") {
        continue;
      }
      r.intento_ = std::move(i);
    } else if (linea.starts_with("intento-cursor ")) {
      auto c = texto_y_numero(linea.substr(15));
      if (c && r.intento_) r.intento_->cursores[c->first] = c->second;
    } else if (linea.starts_with("intento-hora ")) {
      if (r.intento_) r.intento_->hora = std::string(linea.substr(13));
    } else if (linea.starts_with("intento-archivo ")) {
      if (r.intento_) r.intento_->archivo = std::string(linea.substr(16));
    } else if (linea.starts_with("intento-tras ")) {
      if (r.intento_) r.intento_->tras = std::string(linea.substr(13));
    } else if (linea.starts_with("intento-linea ")) {
      if (r.intento_) r.intento_->lineas.emplace_back(linea.substr(14));
    } else {
      const size_t sp = linea.rfind(' ');
      if (linea.size() < 16 || sp == std::string_view::npos || sp < 15) continue;
      r.estados_[std::string(linea.substr(0, sp))] = std::string(linea.substr(sp + 1));
    }
  }
  return r;
}

std::optional<std::string> Registro::estado(const std::string& clave) const {
  const auto it = estados_.find(clave);
  if (it == estados_.end()) return std::nullopt;
  return it->second;
}

namespace {

void podar_estados(std::map<std::string, std::string>& estados, std::int64_t minuto_actual) {
  for (auto it = estados.begin(); it != estados.end();) {
    const auto m = minuto_de_clave(std::string_view(it->first).substr(0, 14));
    // Far ahead of the clock: written under a clock that was wrong, and it would keep those slots from ever filling.
    if (!m || *m > minuto_actual + 2 * 1440) {
      it = estados.erase(it);
    } else {
      ++it;
    }
  }
  while (estados.size() > kMaxEstados) estados.erase(estados.begin());  // the keys sort by date: the oldest go
}

}  // namespace

Status Registro::marcar(const std::string& clave, const std::string& estado, std::int64_t minuto_actual) {
  Datos d = datos();
  d.estados[clave] = estado;
  podar_estados(d.estados, minuto_actual);
  return guardar(std::move(d));
}

Status Registro::poner_ultimo(std::int64_t minuto) {
  if (ultimo_ == minuto) return {};
  Datos d = datos();
  d.ultimo = minuto;
  return guardar(std::move(d));
}

Status Registro::empezar(Intento intento) {
  Datos d = datos();
  d.intento = std::move(intento);
  return guardar(std::move(d));
}

Status Registro::asentar(std::int64_t minuto_actual) {
  if (!intento_) return {};
  Datos d = datos();
  if (!intento_->clave_hueco.empty()) {
    d.estados[intento_->clave_hueco] = "lleno";
    podar_estados(d.estados, minuto_actual);
  } else {
    for (const auto& [hora, indice] : intento_->cursores) {
      auto& c = d.cursores[hora];
      c = std::max(c, indice);  // a cursor never moves back
    }
    podar_cursores(d.cursores);
    if (intento_->hora) d.hora = intento_->hora;
  }
  d.intento.reset();
  return guardar(std::move(d));
}

Status Registro::abandonar() {
  if (!intento_) return {};
  Datos d = datos();
  d.intento.reset();
  auto g = guardar(std::move(d));
  // The file still names the intent; this run must not take its missing temporary for a rename.
  abandono_pendiente_ = !g;
  return g;
}

Status Registro::resolver_intento(const fs::path& carpeta_tmp, std::int64_t minuto_actual) {
  if (!intento_) return {};
  if (abandono_pendiente_) return abandonar();
  // A write that appended nothing (it only put new lines in place of lines whose folder went) moves no cursor: what
  // it replaced, if it did not land, the next pass replaces again.
  if (!intento_->archivo.empty() && intento_->lineas.empty()) return asentar(minuto_actual);
  if (intento_->archivo.empty() || intento_->archivo.find('/') != std::string::npos) {
    // Left by a scheduler that did not record its lines: its temporary, still there, is all that can tell.
    const fs::path temporal = carpeta_tmp / intento_->temporal;
    std::error_code ec;
    const bool sigue = intento_->temporal.find('/') == std::string::npos && fs::exists(temporal, ec);
    if (ec) return Error{fmt::format("{}: {}", temporal.string(), ec.message())};
    return sigue ? abandonar() : asentar(minuto_actual);
  }
  // What the file holds now decides: the lines are there (the rename happened) or they are not. A temporary can be
  // gone without a rename (an earlier start removed it), and be there after one never made.
  const fs::path archivo = carpeta_tmp / intento_->archivo;
  std::error_code ec;
  std::string texto;
  if (fs::exists(archivo, ec)) {
    auto leido = read_text_file(archivo, kMaxBytesIntento);
    if (!leido) return Error{leido.error()};
    texto = std::move(*leido);
  } else if (ec) {
    return Error{fmt::format("{}: {}", archivo.string(), ec.message())};
  }
  if (lineas_escritas(texto, intento_->tras, intento_->lineas)) return asentar(minuto_actual);
  return abandonar();
}

std::optional<std::string> ultima_linea(std::string_view texto) {
  const auto lineas = line_text::split_lines(texto);
  for (auto it = lineas.rbegin(); it != lineas.rend(); ++it) {
    const std::string_view l = trim_unicode(*it);
    if (!l.empty()) return std::string(l);
  }
  return std::nullopt;
}

bool lineas_escritas(std::string_view texto, const std::optional<std::string>& tras,
                     const std::vector<std::string>& lineas) {
  std::vector<std::string_view> buscadas;
  for (const auto& l : lineas) {
    if (const std::string_view t = trim_unicode(l); !t.empty()) buscadas.push_back(t);
  }
  if (buscadas.empty()) return true;
  std::vector<std::string_view> hay;
  for (const std::string_view l : line_text::split_lines(texto)) {
    if (const std::string_view t = trim_unicode(l); !t.empty()) hay.push_back(t);
  }
  const std::optional<std::string_view> antes =
      tras ? std::optional<std::string_view>(trim_unicode(*tras)) : std::nullopt;
  const bool antes_sigue = antes && std::find(hay.begin(), hay.end(), *antes) != hay.end();
  for (std::size_t i = 0; i + buscadas.size() <= hay.size(); ++i) {
    if (!std::equal(buscadas.begin(), buscadas.end(), hay.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    // Right after the line they were appended to; with that line gone (aired) wherever they stand.
    if (!antes || !antes_sigue || (i > 0 && hay[i - 1] == *antes)) return true;
  }
  return false;
}

Escritura escribir_con_intento(Registro& registro, Registro::Intento intento, const fs::path& ruta,
                               const std::string& lineas, std::size_t max_bytes, std::string_view donde,
                               const std::function<std::string(std::string)>& antes) {
  intento.archivo = ruta.filename().string();
  for (const std::string_view l : line_text::split_lines(lineas)) intento.lineas.emplace_back(l);
  std::error_code ec;
  fs::create_directories(ruta.parent_path(), ec);
  bool empezado = false;
  ino_t inodo = 0;
  const std::string punto = fmt::format("{}: antes de renombrar", donde);
  AtomicWriteOptions opciones;
  opciones.temp_tag = kEtiquetaTemporal;
  opciones.before_rename = [&](const fs::path& temporal) -> Status {
    intento.temporal = temporal.filename().string();
    if (auto e = registro.empezar(intento); !e) return e;
    empezado = true;
    inodo = inodo_de(temporal);
    corte(punto.c_str());
    return {};
  };
  Escritura escrita;
  escrita.hecho = edit_shared_file(
      ruta,
      [&](std::optional<std::string>& actual) -> Result<bool> {
        std::string texto = actual.value_or("");
        if (antes) texto = antes(std::move(texto));
        intento.tras = ultima_linea(texto);
        if (!texto.empty() && texto.back() != '\n') texto += '\n';
        texto += lineas;
        if (auto cabe = check_size_bound(ruta, texto.size(), max_bytes); !cabe) return Error{cabe.error()};
        actual = std::move(texto);
        return true;
      },
      opciones);
  escrita.en_archivo = escrita.hecho || (empezado && inodo != 0 && inodo_de(ruta) == inodo);
  // Not in the file: the intent goes, so a later pass tries again.
  if (!escrita.en_archivo && empezado) (void)registro.abandonar();
  return escrita;
}

Status Registro::guardar(Datos d) {
  std::string texto;
  if (d.ultimo) texto += fmt::format("ultimo {}\n", clave_de_minuto(*d.ultimo));
  if (d.hora) texto += fmt::format("hora {}\n", *d.hora);
  for (const auto& [hora, indice] : d.cursores) texto += fmt::format("cursor {} {}\n", hora, indice);
  if (d.intento) {
    texto += d.intento->clave_hueco.empty()
                 ? fmt::format("intento {} cola\n", d.intento->temporal)
                 : fmt::format("intento {} hueco {}\n", d.intento->temporal, d.intento->clave_hueco);
    for (const auto& [hora, indice] : d.intento->cursores) texto += fmt::format("intento-cursor {} {}\n", hora, indice);
    if (d.intento->hora) texto += fmt::format("intento-hora {}\n", *d.intento->hora);
    if (!d.intento->archivo.empty()) texto += fmt::format("intento-archivo {}\n", d.intento->archivo);
    if (d.intento->tras) texto += fmt::format("intento-tras {}\n", *d.intento->tras);
    for (const auto& l : d.intento->lineas) texto += fmt::format("intento-linea {}\n", l);
  }
  for (const auto& [clave, estado] : d.estados) texto += fmt::format("{} {}\n", clave, estado);
  std::error_code ec;
  fs::create_directories(ruta_.parent_path(), ec);
  AtomicWriteOptions opciones;
  opciones.before_rename = [](const fs::path&) -> Status {
    corte("registro: antes de renombrar");
    return {};
  };
  if (auto g = write_file_atomic(ruta_, texto, opciones); !g) return g;
  corte("registro: renombrado");
  estados_ = std::move(d.estados);
  ultimo_ = d.ultimo;
  cursores_ = std::move(d.cursores);
  hora_ = std::move(d.hora);
  intento_ = std::move(d.intento);
  return {};
}

}  // namespace ov::agenda
