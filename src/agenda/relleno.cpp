#include "agenda/relleno.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/storage_parrilla.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

constexpr size_t kMaxBytesCola = 16u << 20;
constexpr size_t kMaxBytesHistorico = 1u << 20;
// At most this many lines in one pass, and this many grid items tried, so a grid of failing items costs a bounded
// pass.
constexpr size_t kMaxLineasPorPaso = 200;
constexpr size_t kMaxIntentosPorPaso = 400;

double numero(std::string_view t) {
  t = trim_unicode(t);
  double v = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  (void)fin;
  return ec == std::errc() && std::isfinite(v) && v > 0 ? v : 0;
}

bool es_audio_al_azar(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext != ".mp3" && ext != ".wav" && ext != ".ogg" && ext != ".flac") return false;
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

double segundos_de_linea(std::string_view linea) {
  std::string_view dur;
  if (const size_t tab = linea.find('\t'); tab != std::string_view::npos) {
    dur = linea.substr(tab + 1);
  } else if (const size_t dos = linea.rfind("  "); dos != std::string_view::npos) {
    dur = linea.substr(dos + 2);
  } else {
    return 0;
  }
  std::vector<std::string_view> partes;
  while (true) {
    const size_t c = dur.find(':');
    partes.push_back(dur.substr(0, c));
    if (c == std::string_view::npos) break;
    dur.remove_prefix(c + 1);
  }
  if (partes.size() == 2) return numero(partes[0]) * 60 + numero(partes[1]);
  if (partes.size() == 3) return numero(partes[0]) * 3600 + numero(partes[1]) * 60 + numero(partes[2]);
  return 0;
}

std::string duracion_en_cola(std::uint64_t segundos) {
  return fmt::format("{:02}:{:02}.000", segundos / 60, segundos % 60);
}

Relleno::Relleno(fs::path data, std::uint32_t semilla) : data_(std::move(data)), azar_(semilla) {}

void Relleno::avisar_una_vez(const std::string& clave, const std::string& texto) {
  if (avisados_.insert(clave).second) log().warn("ov-agenda: {}", texto);
}

std::optional<std::string> Relleno::elegir_de_carpeta(const fs::path& carpeta) {
  std::vector<fs::path> archivos;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (es_audio_al_azar(it->path()) && !is_temp_file_name(it->path().filename().string())) {
      archivos.push_back(it->path());
    }
  }
  if (archivos.empty()) return std::nullopt;
  std::sort(archivos.begin(), archivos.end());
  // Recently played (the history's last lines) or queued by us: about half the folder, so a pick still has choice.
  const std::size_t recientes = archivos.size() / 2;
  std::set<std::string> evitar;
  if (recientes > 0) {
    if (auto hist = read_text_file(carpeta / ".historico.mus", kMaxBytesHistorico)) {
      auto lineas = line_text::split_lines(*hist);
      std::size_t tomadas = 0;
      for (auto it = lineas.rbegin(); it != lineas.rend() && tomadas < recientes; ++it) {
        const std::string_view nombre = trim_unicode(*it);
        if (nombre.empty()) continue;
        evitar.emplace(nombre);
        ++tomadas;
      }
    }
    auto& propios = elegidos_[carpeta];
    for (auto it = propios.rbegin();
         it != propios.rend() && static_cast<std::size_t>(it - propios.rbegin()) < recientes; ++it) {
      evitar.insert(*it);
    }
  }
  std::vector<const fs::path*> candidatos;
  for (const auto& a : archivos) {
    if (!evitar.contains(a.filename().string())) candidatos.push_back(&a);
  }
  if (candidatos.empty()) {
    for (const auto& a : archivos) candidatos.push_back(&a);
  }
  std::uniform_int_distribution<std::size_t> dist(0, candidatos.size() - 1);
  const fs::path elegido = *candidatos[dist(azar_)];
  auto& propios = elegidos_[carpeta];
  propios.push_back(elegido.filename().string());
  while (propios.size() > 64) propios.pop_front();
  return elegido.string();
}

std::optional<Relleno::Linea> Relleno::resolver(const std::string& item) {
  if (item == "Hora") return Linea{"Hora\t00:00\n", kSegundosSinDuracion};
  std::string ruta = item;
  const std::string_view sin_sufijo = line_text::strip_folder_suffix(item);
  if (item.ends_with("/*")) {
    auto elegido = elegir_de_carpeta(fs::path(std::string(sin_sufijo)));
    if (!elegido) {
      avisar_una_vez("carpeta " + item,
                     fmt::format("la carpeta {} de la parrilla no tiene audio (mp3, ogg, flac, wav); se salta",
                                 line_text::debug_quoted(sin_sufijo)));
      return std::nullopt;
    }
    ruta = *elegido;
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec) || ::access(ruta.c_str(), R_OK) != 0) {
      avisar_una_vez("archivo " + item, fmt::format("el archivo {} de la parrilla no se puede leer; se salta",
                                                    line_text::debug_quoted(item)));
      return std::nullopt;
    }
  }
  if (line_text::breaks_line(ruta)) {
    avisar_una_vez("linea " + ruta,
                   fmt::format("la ruta {} rompería la línea de la cola; se salta", line_text::debug_quoted(ruta)));
    return std::nullopt;
  }
  const std::uint64_t s = leer_duracion(ruta);
  return Linea{fmt::format("{}\t{}\n", ruta, duracion_en_cola(s)),
               s > 0 ? static_cast<double>(s) : kSegundosSinDuracion};
}

void Relleno::paso(const CivilTime& ahora, const Ajustes& ajustes, Registro& registro) {
  if (!cursor_leido_) {
    cursor_ = registro.cursor();
    cursor_leido_ = true;
  }
  const fs::path tmp = data_ / "tmp";
  std::error_code ec;
  const bool pausa = fs::exists(tmp / "pause_refill", ec);
  if (pausa != en_pausa_) {
    en_pausa_ = pausa;
    log().info(pausa ? "ov-agenda: relleno de la cola en pausa (tmp/pause_refill)"
                     : "ov-agenda: relleno de la cola reanudado");
  }
  if (pausa) return;
  const fs::path cola = tmp / "playlist4";
  double en_cola = 0;
  if (fs::exists(cola, ec)) {
    auto texto = read_text_file(cola, kMaxBytesCola);
    if (!texto) {
      avisar_una_vez("cola", fmt::format("la cola no se puede leer; no se rellena: {}", texto.error()));
      return;
    }
    avisados_.erase("cola");
    for (const std::string_view linea : line_text::split_lines(*texto)) {
      if (trim_unicode(linea).empty()) continue;
      const double s = segundos_de_linea(linea);
      en_cola += s > 0 ? s : kSegundosSinDuracion;
    }
  }
  const double objetivo = ajustes.anticipacion_minutos * 60.0;
  if (en_cola >= objetivo) return;

  const double ahora_s = static_cast<double>(minuto_de(ahora) * 60 + ahora.second);
  std::map<std::string, std::vector<std::string>> rejillas;  // read once a pass
  auto items_de = [&](const CivilTime& c, std::string& clave, bool avisar) -> const std::vector<std::string>* {
    clave = fmt::format("{} {} {}", c.weekday, c.hour, c.date_compact());
    auto it = rejillas.find(clave);
    if (it == rejillas.end()) {
      std::vector<std::string> items;
      auto leidos =
          storage_parrilla::leer_items(static_cast<std::uint8_t>(c.weekday), static_cast<std::uint8_t>(c.hour));
      if (!leidos) {
        avisar_una_vez("parrilla " + clave, fmt::format("parrilla del día {} a las {} h sin leer; se salta: {}",
                                                        c.weekday, c.hour, leidos.error()));
      } else {
        for (auto& i : *leidos) {
          if (!i.starts_with('#')) items.push_back(std::move(i));
        }
        if (items.empty() && avisar) {
          avisar_una_vez("parrilla " + clave,
                         fmt::format("no hay parrilla para el día {} a las {} h ({}/{}-{}.mus); se pasa a la hora "
                                     "siguiente",
                                     c.weekday, c.hour, c.weekday, c.hour, c.hour + 1));
        }
      }
      it = rejillas.emplace(clave, std::move(items)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
  };

  std::optional<Registro::Cursor> cursor = cursor_;
  std::string nuevas;
  std::size_t n = 0;
  double total = en_cola;
  std::string hasta;
  for (std::size_t intentos = 0; total < objetivo && n < kMaxLineasPorPaso && intentos < kMaxIntentosPorPaso;
       ++intentos) {
    // The hour in which this item will air; an hour without a grid lends the next hour that has one.
    const auto minuto = static_cast<std::int64_t>(std::floor((ahora_s + total) / 60));
    const std::int64_t hora0 = minuto - (civil_de_minuto(minuto).minute);
    const std::vector<std::string>* items = nullptr;
    std::string clave;
    for (int h = 0; h < 24 && items == nullptr; ++h) items = items_de(civil_de_minuto(hora0 + h * 60), clave, h == 0);
    if (items == nullptr) {
      avisar_una_vez("sin parrilla", "no hay parrilla en las próximas 24 horas; la cola no se rellena");
      break;
    }
    avisados_.erase("sin parrilla");
    if (!cursor || cursor->hora != clave) cursor = Registro::Cursor{clave, 0};
    const std::string& item = (*items)[cursor->indice % items->size()];
    ++cursor->indice;
    auto linea = resolver(item);
    if (!linea) continue;
    nuevas += linea->texto;
    total += linea->segundos;
    ++n;
    const CivilTime fin = civil_de_minuto(static_cast<std::int64_t>(std::floor((ahora_s + total) / 60)));
    hasta = fmt::format("{:02}:{:02}", fin.hour, fin.minute);
  }
  if (n == 0) {
    cursor_ = cursor;  // items tried and skipped stay skipped
    return;
  }
  fs::create_directories(tmp, ec);
  const Status hecho = edit_shared_file(cola, [&](std::optional<std::string>& actual) -> Result<bool> {
    std::string texto = actual.value_or("");
    if (!texto.empty() && texto.back() != '\n') texto += '\n';
    texto += nuevas;
    if (auto cabe = check_size_bound(cola, texto.size(), kMaxBytesCola); !cabe) return Error{cabe.error()};
    actual = std::move(texto);
    return true;
  });
  if (!hecho) {
    avisar_una_vez("escribir cola", fmt::format("la cola no se pudo rellenar: {}", hecho.error()));
    return;
  }
  avisados_.erase("escribir cola");
  cursor_ = cursor;
  if (auto c = registro.poner_cursor(*cursor); !c) {
    avisar_una_vez("registro", fmt::format("el registro no se pudo escribir: {}", c.error()));
  }
  for (const std::string_view l : line_text::split_lines(nuevas)) log().debug("ov-agenda: cola + {}", l);
  log().info("ov-agenda: cola +{} temas de la parrilla (música hasta ~{})", n, hasta);
}

}  // namespace ov::agenda
