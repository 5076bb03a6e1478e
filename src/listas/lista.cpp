/*
 * Reads and writes the playlist text, turns dropped text and folders into file paths, and formats
 * lengths for display, without any widget. Loading goes from the file's text through
 * parsear_lista, which builds one Entry per usable line; saving goes back through texto_lista,
 * whose whole output must exist before anything is written. No state is kept between calls, so
 * results depend on the arguments and the disk.
 */
#include "listas/lista.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "ovpautaje/lista_ondivo.hpp"
#include "ovpautaje/medir_duracion.hpp"

namespace ov::listas {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kExtensiones = {"flac", "mp3", "wav", "ogg", "m4a", "mp4", "mkv", "avi"};

// Whole seconds of a length or a sum: truncated, negative or NaN is 0.
std::uint64_t segundos_enteros(double s) {
  if (std::isnan(s) || s <= 0) return 0;
  // 2^64 is exact as a double, while the integer maximum would round up to it. Converting a double
  // this large is undefined behaviour, so it is capped first; infinity ends here too.
  if (s >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(s);
}

// The system's own words for a failed write: the file helpers' reason without its "(os error N)" tail.
std::string texto_del_sistema(std::string_view mensaje, const fs::path& path) {
  std::string razon = line_text::error_reason(mensaje, path.string());
  if (const size_t cola = razon.rfind(" (os error "); cola != std::string::npos && razon.ends_with(")")) {
    razon.erase(cola);
  }
  return razon;
}

}  // namespace

bool is_audio(std::string_view path) {
  const size_t barra = path.rfind('/');
  const std::string_view nombre = barra == std::string_view::npos ? path : path.substr(barra + 1);
  const size_t punto = nombre.rfind('.');
  // A dot at position 0 marks a hidden file, so ".mp3" has no extension, while "song." goes on
  // with an empty one that matches nothing in the table.
  if (punto == std::string_view::npos || punto == 0) return false;
  std::string ext(nombre.substr(punto + 1));
  if (!is_valid_utf8(ext)) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(kExtensiones.begin(), kExtensiones.end(), ext) != kExtensiones.end();
}

std::string nombre_de(std::string_view path) {
  std::string stem = line_text::file_stem(path);
  if (stem.empty() || !is_valid_utf8(stem)) return "Audio";
  return stem;
}

std::string texto_duracion(double seconds) { return player_files::queue_duration(segundos_enteros(seconds)); }

std::string texto_total(const std::vector<Entry>& entries) {
  double suma = 0;
  for (const auto& e : entries) suma += e.seconds;
  // Fractions are summed before the cut, so two tracks of 1.6 s count as 3 s and not 2. A sum of
  // 3725 s splits into 1, 2 and 5 and shows as 01:02:05.
  const std::uint64_t w = segundos_enteros(suma);
  return fmt::format("{:02}:{:02}:{:02}", w / 3600, (w % 3600) / 60, w % 60);
}

Medida probe_duration(const fs::path& path) {
  // A relative name would be read against our working folder, which is not where the operator meant it.
  if (!path.is_absolute()) return {texto_duracion(0), 0};
  // Nothing to measure in a missing file; ffprobe would only be started to say so.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {texto_duracion(0), 0};
  const double s = medir_duracion(path).value_or(0);
  return {texto_duracion(s), s};
}

std::vector<Entry> parsear_lista(std::string_view texto) {
  std::vector<Entry> out;
  size_t inicio = 0;
  // The <= gives the text after the last newline its own pass, even when it is empty: "a\n" has
  // size 2, so inicio goes 0, 2, 3 and the loop ends.
  while (inicio <= texto.size()) {
    size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    const auto linea = parsear_linea_lista(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
    if (!linea || line_text::breaks_line(linea->ruta)) continue;
    Entry e;
    e.path = linea->ruta;
    e.name = nombre_de(e.path);
    e.duration_text = linea->duracion;
    // The seconds come from the stored text, so a loaded list has its total without opening any
    // audio file. The id stays 0 here; the window sets it.
    e.seconds = segundos_de_duracion(linea->duracion, LectorDuracion::Editor);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<Entry>> leer_lista(const fs::path& path) {
  auto texto = read_text_file(path);
  if (!texto) return make_error(texto.error());
  return parsear_lista(*texto);
}

Result<std::string> texto_lista(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // A tab or line break inside a path would read back as a separator, so one such path refuses
    // the whole list.
    if (line_text::breaks_line(e.path)) return make_error("ruta inválida: " + line_text::debug_quoted(e.path));
    out += e.path;
    out += '\t';
    out += e.duration_text;
    out += '\n';
  }
  return out;
}

ResultadoGuardado save_ondivo_file(const fs::path& path, const std::vector<Entry>& entries) {
  ResultadoGuardado r;
  const std::string nombre = line_text::debug_quoted(path.string());
  auto texto = texto_lista(entries);
  Status escrito = texto ? write_file_atomic(path, *texto) : Status(make_error(texto.error()));
  if (escrito) {
    r.ok = true;
    r.linea = fmt::format("[ov-listas] Guardado: {} ({} temas)", nombre, entries.size());
  } else {
    r.linea = fmt::format("[ov-listas] Error guardando {}: {}", nombre, texto_del_sistema(escrito.error(), path));
  }
  if (r.ok) {
    output().info(r.linea);
  } else {
    output().error(r.linea);
  }
  return r;
}

fs::path forzar_extension(fs::path path) {
  if (path.extension() != ".ondivo") path.replace_extension(".ondivo");
  return path;
}

std::vector<std::string> collect_audio_from_dir(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator fin; it != fin; it.increment(ec)) {
    if (ec) break;
    // A separate error code: an entry whose type cannot be read is skipped alone, while a failed
    // step of the iterator ends the loop and keeps what was found so far.
    std::error_code ec_tipo;
    if (!it->is_regular_file(ec_tipo) || !is_audio(it->path().filename().string())) continue;
    out.push_back(it->path().string());
  }
  // All from one folder: byte order of the whole path is byte order of the names (upper case first).
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> rutas_de_texto(std::string_view texto) {
  std::vector<std::string> out;
  size_t inicio = 0;
  while (inicio <= texto.size()) {
    size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    std::string_view linea = trim_unicode(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
    std::string ruta;
    if (linea.starts_with("file://")) {
      // A URI's escapes ("My%20Song.mp3") name the file only once decoded.
      gchar* local = g_filename_from_uri(std::string(linea).c_str(), nullptr, nullptr);
      if (local != nullptr) {
        ruta = local;
        g_free(local);
      } else {
        while (linea.starts_with("file://")) linea.remove_prefix(7);
        ruta = std::string(linea);
      }
    } else {
      ruta = std::string(linea);
    }
    if (!ruta.empty()) out.push_back(std::move(ruta));
  }
  return out;
}

std::string aviso_ruta_invalida(std::string_view path) {
  return "[ov-listas] ruta inválida, no agregada: " + line_text::debug_quoted(path);
}

std::optional<OrdenesPreescucha> ordenes_preescucha(const fs::path& path) {
  std::error_code ec;
  const fs::path absoluta = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(absoluta, ec)) return std::nullopt;
  OrdenesPreescucha o;
  o.mpv = {"mpv", "--no-video", "--", absoluta.string()};
  // ffplay gets the path behind "file:", so a colon in a name is not taken for the end of a
  // protocol name.
  o.ffplay = {"ffplay", "-nodisp", "-autoexit", "-i", "file:" + absoluta.string()};
  return o;
}

Tamanio tamanio_para_monitor(int ancho_monitor, int alto_monitor) {
  // A 1920 × 1080 monitor gives 1300 × 680, both capped; 1024 × 600 gives 1004 × 510.
  return {std::clamp(ancho_monitor - 20, 600, 1300), std::clamp(alto_monitor - 90, 400, 680)};
}

}  // namespace ov::listas
