#include "agenda/relleno.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "agenda/huecos.hpp"
#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/storage_parrilla.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

constexpr size_t kMaxBytesCola = 16u << 20;
// At most this many lines in one pass, so a grid of very short items costs a bounded pass.
constexpr size_t kMaxLineasPorPaso = 200;
// The queue stays in the latest grid hour it took items from while the estimate falls back by at most this much;
// further back is a clock set back, and the estimate's hour holds.
constexpr std::int64_t kMinutosSinVolverAtras = 180;

bool extension_de_audio(std::string_view nombre) {
  return nombre.ends_with(".mp3") || nombre.ends_with(".wav") || nombre.ends_with(".ogg") || nombre.ends_with(".flac");
}

// A time-announcement line: "Hora" as the path the player reads, or the bare word.
bool es_hora(std::string_view linea) {
  return trim_unicode(linea) == "Hora" || player_files::queue_line_path(linea) == "Hora";
}

double segundos_en_cola(std::string_view linea) {
  const double s = player_files::queue_line_seconds(linea);
  return s > 0 ? s : kSegundosSinDuracion;
}

// The grid hour as a log names it: "día 3, 19 h".
std::string hora_de(std::int64_t minuto) {
  const CivilTime c = civil_de_minuto(minuto);
  return fmt::format("día {}, {} h", c.weekday, c.hour);
}

// The queue's text with each line in `reemplazos` (its first occurrence from where the one before was found, a line
// end of extra CRs read as the same line) replaced; the other lines keep their bytes, as the player may have taken
// lines out meanwhile.
std::string con_reemplazos(std::string_view texto, const std::vector<std::pair<std::string, std::string>>& reemplazos) {
  auto lineas = line_text::split_raw_lines(texto);
  std::size_t desde = 0;
  for (const auto& [vieja, nueva] : reemplazos) {
    for (std::size_t k = desde; k < lineas.size(); ++k) {
      if (line_text::without_trailing_cr(lineas[k].text) == vieja) {
        lineas[k].text = nueva;
        desde = k + 1;
        break;
      }
    }
  }
  return line_text::join_raw_lines(lineas);
}

}  // namespace

std::vector<std::string> ultimas_lineas(const fs::path& ruta, std::size_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  // Chunks from the end until n + 1 line feeds are held (the first line may be cut) or the start is reached.
  constexpr off_t kTrozo = 8 * 1024;
  std::string cola;
  off_t pos = st.st_size;
  while (pos > 0 && static_cast<std::size_t>(std::count(cola.begin(), cola.end(), '\n')) <= n) {
    const off_t desde = std::max<off_t>(0, pos - kTrozo);
    std::string trozo(static_cast<std::size_t>(pos - desde), '\0');
    const ssize_t leidos = ::pread(fd, trozo.data(), trozo.size(), desde);
    if (leidos < 0 || static_cast<std::size_t>(leidos) != trozo.size()) break;
    cola.insert(0, trozo);
    pos = desde;
  }
  ::close(fd);
  std::vector<std::string_view> lineas = line_text::split_lines(cola);
  if (pos > 0 && !lineas.empty()) lineas.erase(lineas.begin());  // cut by the chunk
  for (auto it = lineas.rbegin(); it != lineas.rend() && out.size() < n; ++it) {
    const std::string_view l = trim_unicode(*it);
    if (l.empty() || !is_valid_utf8(l)) continue;
    out.emplace_back(l);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Relleno::Relleno(fs::path data, std::uint32_t semilla) : data_(std::move(data)), azar_(semilla) {}

const Relleno::Listado& Relleno::listar(const fs::path& carpeta) {
  struct stat st {};
  Listado l;
  if (::stat(carpeta.c_str(), &st) != 0) {
    l.error = errno == ENOENT ? "no existe" : fmt::format("no se puede leer: {}", std::strerror(errno));
    return listados_[carpeta] = std::move(l);
  }
  if (!S_ISDIR(st.st_mode)) {
    l.error = "no es una carpeta";
    return listados_[carpeta] = std::move(l);
  }
  // The change time moves with every file added, removed or renamed, and with the folder's permissions.
  const auto it = listados_.find(carpeta);
  if (it != listados_.end() && it->second.cambio.tv_sec == st.st_ctim.tv_sec &&
      it->second.cambio.tv_nsec == st.st_ctim.tv_nsec) {
    return it->second;
  }
  l.cambio = st.st_ctim;
  std::error_code ec;
  for (fs::directory_iterator d(carpeta, ec), fin; !ec && d != fin; d.increment(ec)) {
    const std::string nombre = d->path().filename().string();
    if (!extension_de_audio(nombre) || is_temp_file_name(nombre)) continue;
    std::error_code ec2;
    if (d->is_regular_file(ec2)) l.audio.push_back(nombre);
  }
  if (ec) {
    l.error = fmt::format("no se puede leer: {}", ec.message());
    l.audio.clear();
  }
  std::sort(l.audio.begin(), l.audio.end());
  return listados_[carpeta] = std::move(l);
}

std::optional<std::string> Relleno::elegir_de_carpeta(const fs::path& carpeta, const std::set<std::string>& vecinos,
                                                      std::string& motivo) {
  const Listado& l = listar(carpeta);
  if (!l.error.empty()) {
    motivo = l.error;
    return std::nullopt;
  }
  if (l.audio.empty()) {
    motivo = "no tiene audio (mp3, ogg, flac, wav)";
    return std::nullopt;
  }
  const std::size_t recientes = std::min(l.audio.size() / 2, kMaxRecientes);
  std::set<std::string> evitar;
  if (recientes > 0) {
    for (auto& nombre : ultimas_lineas(carpeta / ".historico.mus", recientes)) evitar.insert(std::move(nombre));
    const auto& propios = elegidos_[carpeta];
    for (auto it = propios.rbegin();
         it != propios.rend() && static_cast<std::size_t>(it - propios.rbegin()) < recientes; ++it) {
      evitar.insert(*it);
    }
  }
  std::vector<const std::string*> candidatos;
  for (int vuelta = 0; vuelta < 3 && candidatos.empty(); ++vuelta) {
    for (const auto& a : l.audio) {
      const bool vecino = vecinos.contains((carpeta / a).string());
      if ((vuelta == 0 && (vecino || evitar.contains(a))) || (vuelta == 1 && vecino)) continue;
      candidatos.push_back(&a);
    }
  }
  std::uniform_int_distribution<std::size_t> dist(0, candidatos.size() - 1);
  const std::string elegido = *candidatos[dist(azar_)];
  auto& propios = elegidos_[carpeta];
  propios.push_back(elegido);
  while (propios.size() > kMaxRecientes) propios.pop_front();
  return (carpeta / elegido).string();
}

std::optional<Relleno::Linea> Relleno::resolver(const std::string& item, const std::set<std::string>& vecinos,
                                                std::string& motivo) {
  std::string ruta = item;
  if (item.ends_with("/*")) {
    auto elegido = elegir_de_carpeta(fs::path(std::string(line_text::strip_folder_suffix(item))), vecinos, motivo);
    if (!elegido) return std::nullopt;
    ruta = *elegido;
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec) || ::access(ruta.c_str(), R_OK) != 0) {
      motivo = "no existe o no se puede leer";
      return std::nullopt;
    }
  }
  if (line_text::breaks_line(ruta)) {
    motivo = "rompería la línea de la cola";
    return std::nullopt;
  }
  const std::uint64_t s = leer_duracion(ruta);
  return Linea{fmt::format("{}\t{}\n", ruta, player_files::queue_duration(s)),
               s > 0 ? static_cast<double>(s) : kSegundosSinDuracion};
}

// What one pass reads of the queue and plans for it.
struct Relleno::Pasada {
  double ahora_s = 0;   // civil seconds
  double restante = 0;  // what is left of the song on air
  // Read: the queue's lines (without their line ends), the music they hold, and those of a folder that is gone.
  std::vector<std::string> en_espera;
  double en_cola = 0;
  std::vector<std::size_t> sin_carpeta;
  // Planned: the lines replaced in place (queued line, its new line; in queue order) and the lines appended.
  std::vector<std::pair<std::string, std::string>> reemplazos;
  std::string nuevas;
  std::size_t n = 0;
  std::string hasta;  // "HH:MM" the queue then holds music to
  Registro::Cursores cursores;
  std::optional<std::int64_t> hora_min;                      // the latest grid hour the queue took items from
  std::map<std::string, std::vector<std::string>> rejillas;  // read once a pass
  std::set<std::string> fallidos;                            // items that gave nothing in this pass
};

void Relleno::paso(const CivilTime& ahora, const Ajustes& ajustes, Registro& registro) {
  const fs::path tmp = data_ / "tmp";
  if (registro.intento()) {
    // The last queue or list write is not settled yet: the cursors may be behind what the queue holds.
    (void)registro.resolver_intento(tmp, minuto_de(ahora));
    if (registro.intento()) return;
  }
  if (en_pausa(tmp)) return;
  Pasada p;
  p.ahora_s = static_cast<double>(minuto_de(ahora) * 60 + ahora.second);
  if (!leer_cola(tmp / std::string(player_files::kQueue), p)) return;
  seguir_aire(p);
  buscar_sin_carpeta(p);
  const double objetivo = ajustes.anticipacion_minutos * 60.0;
  if (p.en_cola >= objetivo && p.sin_carpeta.empty()) return;

  p.cursores = registro.cursores();
  if (registro.hora()) p.hora_min = minuto_de_clave(*registro.hora());
  replanear(p);
  rellenar(p, objetivo);
  if (p.n == 0 && p.reemplazos.empty()) return;

  escribir(p, tmp / std::string(player_files::kQueue), ahora, registro);
}

bool Relleno::en_pausa(const fs::path& tmp) {
  std::error_code ec;
  const bool pausa = fs::exists(tmp / std::string(player_files::kPauseRefill), ec);
  if (pausa != en_pausa_) {
    en_pausa_ = pausa;
    log().info(pausa ? "ov-agenda: relleno de la cola en pausa (tmp/pause_refill)"
                     : "ov-agenda: relleno de la cola reanudado");
  }
  return pausa;
}

bool Relleno::leer_cola(const fs::path& cola, Pasada& p) {
  std::error_code ec;
  if (!fs::exists(cola, ec)) return true;
  auto texto = read_text_file(cola, kMaxBytesCola);
  if (!texto) {
    if (avisos_.primera("leer cola"))
      log().error("ov-agenda: la cola no se puede leer; no se rellena: {}", texto.error());
    return false;
  }
  avisos_.resuelta("leer cola");
  for (const std::string_view linea : line_text::split_lines(*texto)) {
    if (trim_unicode(linea).empty()) continue;
    p.en_espera.emplace_back(linea);
    p.en_cola += segundos_en_cola(linea);
    if (!cola_vista_ && !es_hora(linea)) {
      // A restarted scheduler still avoids what it queued before.
      const fs::path ruta(player_files::queue_line_path(linea));
      if (!ruta.empty()) elegidos_[ruta.parent_path()].push_back(ruta.filename().string());
    }
  }
  return true;
}

void Relleno::seguir_aire(Pasada& p) {
  std::optional<std::string> primera;
  if (!p.en_espera.empty()) primera = p.en_espera.front();
  // The queue's first line leaves it when it starts: from then on it is the song on air.
  if (cola_vista_ && cabeza_ && primera != cabeza_ && !es_hora(*cabeza_)) {
    en_aire_ = EnAire{*cabeza_, segundos_en_cola(*cabeza_), p.ahora_s};
  }
  cabeza_ = primera;
  cola_vista_ = true;
  if (en_aire_) {
    p.restante = std::max(0.0, en_aire_->segundos - (p.ahora_s - en_aire_->desde));
    if (p.restante == 0) en_aire_.reset();
  }
}

void Relleno::buscar_sin_carpeta(Pasada& p) {
  for (std::size_t k = 0; k < p.en_espera.size(); ++k) {
    if (es_hora(p.en_espera[k]) || line_text::is_stream_address(p.en_espera[k])) continue;
    const fs::path ruta(player_files::queue_line_path(p.en_espera[k]));
    struct stat st {};
    if (ruta.is_absolute() && (::stat(ruta.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      p.sin_carpeta.push_back(k);
    }
  }
}

const std::vector<std::string>* Relleno::items_de(Pasada& p, const CivilTime& c, std::string& clave, bool avisar) {
  clave = fmt::format("{} {} {}", c.weekday, c.hour, c.date_compact());
  auto it = p.rejillas.find(clave);
  if (it == p.rejillas.end()) {
    std::vector<std::string> items;
    auto leidos = storage_parrilla::leer_items(static_cast<std::uint8_t>(c.weekday), static_cast<std::uint8_t>(c.hour));
    if (!leidos) {
      if (avisos_.primera("parrilla " + clave)) {
        log().error("ov-agenda: parrilla del día {} a las {} h sin leer; se salta: {}", c.weekday, c.hour,
                    leidos.error());
      }
    } else {
      for (auto& i : *leidos) {
        if (!i.starts_with('#')) items.push_back(std::move(i));
      }
      if (items.empty() && avisar && avisos_.primera("parrilla " + clave)) {
        log().warn("ov-agenda: no hay parrilla para el día {} a las {} h ({}/{}-{}.mus); se pasa a la hora siguiente",
                   c.weekday, c.hour, c.weekday, c.hour, c.hour + 1);
      }
    }
    it = p.rejillas.emplace(clave, std::move(items)).first;
  }
  return it->second.empty() ? nullptr : &it->second;
}

const std::vector<std::string>* Relleno::rejilla_en(Pasada& p, double segundos,
                                                    const std::optional<std::int64_t>& hora_min, std::int64_t& hora0,
                                                    std::int64_t& hora_rejilla, std::string& clave) {
  const auto minuto = static_cast<std::int64_t>(std::floor((p.ahora_s + p.restante + segundos) / 60));
  hora0 = minuto - civil_de_minuto(minuto).minute;
  if (hora_min && *hora_min > hora0 && *hora_min - hora0 <= kMinutosSinVolverAtras) hora0 = *hora_min;
  const std::vector<std::string>* items = nullptr;
  for (int h = 0; h < 24 && items == nullptr; ++h) {
    hora_rejilla = hora0 + h * 60;
    items = items_de(p, civil_de_minuto(hora_rejilla), clave, h == 0);
  }
  return items;
}

std::optional<Relleno::Linea> Relleno::probar(Pasada& p, const std::string& item, const std::string& hora,
                                              const std::set<std::string>& vecinos) {
  if (item == "Hora" || p.fallidos.contains(item)) return std::nullopt;
  std::string motivo;
  auto linea = resolver(item, vecinos, motivo);
  if (linea) {
    avisos_.resuelta("item " + item);
    return linea;
  }
  p.fallidos.insert(item);
  if (avisos_.primera("item " + item)) {
    log().error("ov-agenda: el elemento {} de la parrilla ({}) {}; se pone música de otro elemento",
                line_text::debug_quoted(item), hora, motivo);
  }
  return std::nullopt;
}

std::optional<Relleno::Linea> Relleno::sustituir(Pasada& p, const std::vector<std::string>& items, std::size_t i,
                                                 std::int64_t hora_rejilla, const std::set<std::string>& vecinos) {
  for (int ronda = 0; ronda < 2; ++ronda) {
    auto tomar = [&](const std::string& item, std::int64_t hora) -> std::optional<Linea> {
      if (ronda == 0 && vecinos.contains(item)) return std::nullopt;
      return probar(p, item, hora_de(hora), vecinos);
    };
    for (std::size_t k = 1; k <= items.size(); ++k) {
      if (auto l = tomar(items[(i + k) % items.size()], hora_rejilla)) return l;
    }
    for (int h = 1; h <= 24; ++h) {
      std::string clave;
      const auto* antes = items_de(p, civil_de_minuto(hora_rejilla - h * 60), clave, false);
      if (antes == nullptr) continue;
      const std::size_t desde = sustitucion_++;
      for (std::size_t k = 0; k < antes->size(); ++k) {
        if (auto l = tomar((*antes)[(desde + k) % antes->size()], hora_rejilla - h * 60)) return l;
      }
    }
  }
  return std::nullopt;
}

void Relleno::replanear(Pasada& p) {
  double antes = 0;
  std::size_t siguiente_muerta = 0;
  for (std::size_t k = 0; k < p.en_espera.size(); ++k) {
    if (siguiente_muerta < p.sin_carpeta.size() && p.sin_carpeta[siguiente_muerta] == k) {
      ++siguiente_muerta;
      if (auto nueva = replanear_linea(p, k, antes)) {
        const std::string texto = nueva->texto.substr(0, nueva->texto.size() - 1);
        p.en_cola += nueva->segundos - segundos_en_cola(p.en_espera[k]);
        p.reemplazos.emplace_back(p.en_espera[k], texto);
        p.en_espera[k] = texto;
      }
    }
    antes += segundos_en_cola(p.en_espera[k]);
  }
}

std::optional<Relleno::Linea> Relleno::replanear_linea(Pasada& p, std::size_t k, double antes) {
  std::int64_t hora0 = 0;
  std::int64_t hora_en = 0;
  std::string clave;
  const auto* en_hora = rejilla_en(p, antes, p.hora_min, hora0, hora_en, clave);
  // Only a pick of a grid folder item: the folder in the grid of the hour it airs in, or of an hour beside it
  // (the estimate drifts); a line queued by someone else stays as it was written.
  const std::string carpeta = fs::path(player_files::queue_line_path(p.en_espera[k])).parent_path().string();
  const std::vector<std::string>* items = nullptr;
  std::int64_t hora_rejilla = hora_en;
  std::size_t i = 0;
  for (const std::int64_t desvio : {0, -60, 60}) {
    std::string otra;
    const auto* cerca = desvio == 0 ? en_hora : items_de(p, civil_de_minuto(hora_en + desvio), otra, false);
    if (en_hora == nullptr || cerca == nullptr) continue;
    for (std::size_t j = 0; j < cerca->size() && items == nullptr; ++j) {
      if ((*cerca)[j].ends_with("/*") && line_text::strip_folder_suffix((*cerca)[j]) == carpeta) {
        items = cerca;
        hora_rejilla = hora_en + desvio;
        i = j;
      }
    }
    if (items != nullptr) break;
  }
  if (items == nullptr) return std::nullopt;
  std::set<std::string> vecinos;
  if (k > 0) {
    vecinos.emplace(player_files::queue_line_path(p.en_espera[k - 1]));
  } else if (en_aire_) {
    vecinos.emplace(player_files::queue_line_path(en_aire_->linea));
  }
  if (k + 1 < p.en_espera.size()) vecinos.emplace(player_files::queue_line_path(p.en_espera[k + 1]));
  // The grid's own next item, not yet queued, takes the place and the grid moves past it: any other song of the grid
  // would be queued again when the grid reaches it, minutes later or right after this line.
  std::size_t& cursor = p.cursores[clave];
  const std::string& proximo = (*en_hora)[cursor % en_hora->size()];
  std::optional<Linea> nueva;
  if (proximo != "Hora" && !vecinos.contains(proximo)) nueva = probar(p, proximo, hora_de(hora_en), vecinos);
  if (nueva) {
    ++cursor;
    return nueva;
  }
  // Otherwise planned as the grid goes on after that folder's item.
  return sustituir(p, *items, i, hora_rejilla, vecinos);
}

void Relleno::rellenar(Pasada& p, double objetivo) {
  std::string ultima = p.en_espera.empty() ? std::string() : p.en_espera.back();
  bool anterior_musica = !ultima.empty() && !es_hora(ultima);
  double total = p.en_cola;
  while (total < objetivo && p.n < kMaxLineasPorPaso) {
    // The hour in which this item will air, never one before the latest hour the queue took items from; an hour
    // without a grid lends the next hour that has one.
    std::int64_t hora0 = 0;
    std::int64_t hora_rejilla = 0;
    std::string clave;
    const std::vector<std::string>* items = rejilla_en(p, total, p.hora_min, hora0, hora_rejilla, clave);
    if (items == nullptr) {
      sin_mas_musica(p, total, "sin parrilla", "no hay parrilla en las próximas 24 horas");
      break;
    }
    musica_resuelta("sin parrilla");
    p.hora_min = hora0;
    std::size_t& cursor = p.cursores[clave];
    const std::size_t i = cursor % items->size();
    const std::string& item = (*items)[i];
    const std::string& siguiente = (*items)[(i + 1) % items->size()];
    std::set<std::string> vecinos;
    if (!ultima.empty()) vecinos.emplace(player_files::queue_line_path(ultima));
    if (siguiente != "Hora" && !siguiente.ends_with("/*")) vecinos.insert(siguiente);
    std::optional<Linea> linea;
    if (item == "Hora") {
      if (anterior_musica) linea = Linea{std::string(kLineaHora) + "\n", kSegundosSinDuracion};
    } else {
      linea = probar(p, item, hora_de(hora_rejilla), vecinos);
    }
    if (!linea) linea = sustituir(p, *items, i, hora_rejilla, vecinos);
    if (!linea) {
      sin_mas_musica(p, total, "sin musica",
                     fmt::format("la parrilla ({}) y las horas anteriores no dan música", hora_de(hora_rejilla)));
      break;
    }
    musica_resuelta("sin musica");
    ++cursor;
    p.nuevas += linea->texto;
    total += linea->segundos;
    ++p.n;
    ultima = linea->texto.substr(0, linea->texto.size() - 1);
    anterior_musica = !es_hora(ultima);
    const auto fin = civil_de_minuto(static_cast<std::int64_t>(std::floor((p.ahora_s + p.restante + total) / 60)));
    p.hasta = fmt::format("{:02}:{:02}", fin.hour, fin.minute);
  }
}

// Said as an error only when the air is about to run out: while the queue still holds music it is a warning that
// says until when.
void Relleno::sin_mas_musica(const Pasada& p, double total, const std::string& causa, const std::string& por_que) {
  if (total > 0) {
    const CivilTime fin = civil_de_minuto(static_cast<std::int64_t>(std::floor((p.ahora_s + p.restante + total) / 60)));
    if (avisos_.primera(causa)) {
      log().warn("ov-agenda: {}; la cola tiene música hasta ~{:02}:{:02} y no se rellena más", por_que, fin.hour,
                 fin.minute);
    }
  } else if (avisos_.primera(causa + " vacía")) {
    log().error("ov-agenda: {}; la cola está vacía y no se rellena: el aire se queda sin música", por_que);
  }
}

void Relleno::musica_resuelta(const std::string& causa) {
  avisos_.resuelta(causa);
  avisos_.resuelta(causa + " vacía");
}

void Relleno::escribir(const Pasada& p, const fs::path& cola, const CivilTime& ahora, Registro& registro) {
  Registro::Intento intento;
  for (const auto& [hora, indice] : p.cursores) {
    const auto it = registro.cursores().find(hora);
    if (it == registro.cursores().end() || it->second != indice) intento.cursores[hora] = indice;
  }
  if (p.hora_min) intento.hora = clave_de_minuto(*p.hora_min);
  // The lines planned again in place are replaced in the queue as it stands when written.
  const auto reemplazar = [&](std::string texto) {
    return p.reemplazos.empty() ? texto : con_reemplazos(texto, p.reemplazos);
  };
  const Escritura escrita =
      escribir_con_intento(registro, std::move(intento), cola, p.nuevas, kMaxBytesCola, "cola", reemplazar);
  if (!escrita.en_archivo) {
    if (avisos_.primera("escribir cola")) {
      log().error("ov-agenda: la cola no se pudo rellenar: {}", escrita.hecho.error());
    }
    return;
  }
  avisos_.resuelta("escribir cola");
  // The head this write left: a queue filled from empty had none to follow, and the player may start it before the
  // next pass, which must then still know that song is on the air. A head planned again in place is followed as such.
  if (!p.en_espera.empty()) {
    cabeza_ = p.en_espera.front();
  } else if (!p.nuevas.empty()) {
    cabeza_ = p.nuevas.substr(0, p.nuevas.find('\n'));
  }
  corte("cola: renombrada");
  if (auto a = registro.asentar(minuto_de(ahora)); !a && avisos_.primera("registro")) {
    log().error("ov-agenda: el registro no se pudo escribir: {}", a.error());
  }
  for (const auto& [vieja, nueva] : p.reemplazos) {
    log().info("ov-agenda: cola: {} ya no tiene carpeta; en su lugar {}", line_text::debug_quoted(vieja),
               line_text::debug_quoted(nueva));
  }
  for (const std::string_view l : line_text::split_lines(p.nuevas)) log().debug("ov-agenda: cola + {}", l);
  if (p.n > 0) log().info("ov-agenda: cola +{} temas de la parrilla (música hasta ~{})", p.n, p.hasta);
}

}  // namespace ov::agenda
