/*
 * Turns the schedule folder into display rows. `construir_filas` drives it: for each slot file it
 * gets the parsed lines, drops those not active today and turns the rest into coloured rows,
 * asking the caller's `lector` for lengths; then it appends two grid blocks. A file that cannot be
 * read adds a text to `errores` and the work goes on, so one bad file costs only its own rows. The
 * functions share only constant tables and pass everything else as arguments.
 */
#include "ovpautaje/visor_filas.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "ovpautaje/duracion_audio.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/storage.hpp"
#include "ovpautaje/ultimo_componente.hpp"

namespace ov::visor {
namespace {

namespace fs = std::filesystem;

struct Colores {
  std::string_view fondo;
  std::string_view color;
};

// The kinds in the order a slot shows them, with their colours.
struct TipoVisor {
  // Also the index into `storage::kTipos`, which gives the name of the kind's folder.
  std::uint8_t tipo;  // slot-file kind
  std::string_view cabecera;
  Colores colores_cabecera;
  Colores colores_fila;
};

constexpr std::array<TipoVisor, 3> kTiposVisor{{
    {1, "==EVENTOS", {"#b2dfdb", "#004d40"}, {"#e0f2f1", "#004d40"}},
    {0, "==COMERCIALES", {"#c8e6c9", "#1b5e20"}, {"#f1f8e9", "#1b5e20"}},
    {2, "==EVENTOS EN ESPERA", {"#e1bee7", "#4a148c"}, {"#f3e5f5", "#4a148c"}},
}};

constexpr std::int32_t kNegrita = 700;
constexpr std::int32_t kNormal = 400;

constexpr std::string_view kExtensionesAudio[] = {"mp3", "wav", "ogg", "aac", "m4a", "flac"};

// A missing file is nothing; one that exists but cannot be read, or is not UTF-8, is an error.
Result<std::optional<std::string>> leer_si_existe(const fs::path& ruta) {
  struct stat st {};
  // Only ENOENT counts as missing. After any other `stat` failure the read is still tried, so that
  // its error reaches the caller.
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>{};
  auto texto = read_text_file(ruta);
  if (!texto) return Error{texto.error()};
  return std::optional<std::string>{std::move(*texto)};
}

// Lines split at "\n"; callers trim.
std::vector<std::string_view> partir_lineas(std::string_view texto) {
  // The views point into the caller's text, which must outlive them. "a\n\nb\n" gives "a", "" and
  // "b": the final newline adds no empty line.
  std::vector<std::string_view> lineas;
  while (!texto.empty()) {
    std::size_t fin = texto.find('\n');
    if (fin == std::string_view::npos) fin = texto.size();
    lineas.push_back(texto.substr(0, fin));
    texto.remove_prefix(fin == texto.size() ? fin : fin + 1);
  }
  return lineas;
}

bool es_audio(std::string_view nombre) {
  const std::size_t punto = nombre.rfind('.');
  if (punto == std::string_view::npos || punto == 0) return false;  // ".mp3" is a hidden file, not audio
  const std::string_view ext = nombre.substr(punto + 1);
  // Compares the whole extension, folding only ASCII capitals: "x.MP3" matches, "x.mp3.bak" does
  // not.
  for (std::string_view candidata : kExtensionesAudio) {
    if (ext.size() != candidata.size()) continue;
    bool igual = true;
    for (std::size_t i = 0; i < ext.size() && igual; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      igual = c == candidata[i];
    }
    if (igual) return true;
  }
  return false;
}

bool es_abierta(std::string_view campo) { return campo.empty() || campo == "0"; }

FilaVisor fila_de(const LineaVisor& linea, const Colores& colores, const LectorDuracion& lector) {
  FilaVisor fila{
      {}, {}, linea.dias, linea.inicio, linea.fin, std::string(colores.fondo), std::string(colores.color), kNormal};
  const std::string_view ruta = linea.ruta;
  if (ruta.ends_with("/*")) {
    std::string_view carpeta = ruta;
    while (carpeta.ends_with("/*")) carpeta.remove_suffix(2);
    const auto comp = ultimo_componente(carpeta);
    const std::string_view nombre = comp && is_valid_utf8(*comp) ? *comp : carpeta;
    fila.nombre = std::string(nombre) + "-" + i18n::tr("visor.aleatorio");
    // A random folder has no length of its own, so the row shows that of its first audio file, or
    // of 0 seconds when there is none.
    const auto primero = primer_audio_de_carpeta(fs::path(std::string(carpeta)));
    fila.tiempo = formato_duracion(primero ? lector(primero->native()) : 0);
  } else if (ruta.ends_with(".ondivo")) {
    fila.nombre = nombre_display(EntradaPautaje{linea.ruta, {}, {}, {}});
    fila.tiempo = i18n::tr("visor.lista");
  } else {
    fila.nombre = nombre_display(EntradaPautaje{linea.ruta, {}, {}, {}});
    fila.tiempo = formato_duracion(lector(ruta));
  }
  return fila;
}

}  // namespace

std::optional<LineaVisor> leer_linea_visor(std::string_view texto) {
  // The strict parser goes first; its dates are formatted again for display and also kept as
  // bounds. The lenient reading below sees only the lines it refuses.
  if (auto e = parsear(texto)) {
    return LineaVisor{std::move(e->ruta),    std::move(e->dias), formato_fecha(e->inicio),
                      formato_fecha(e->fin), e->inicio,          e->fin};
  }
  if (texto.find('\0') != std::string_view::npos) return std::nullopt;  // not an entry, as for `parsear`
  // The player also plays a line whose dates are open or padded with blanks; show it as the player reads it.
  const std::string_view t = trim_unicode(texto);
  // These views point into `texto`; the strings built for `linea` copy them, so the result does
  // not depend on the caller's buffer.
  std::vector<std::string_view> campos;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t bar = t.find('|', pos);
    campos.push_back(trim_unicode(t.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos)));
    if (bar == std::string_view::npos) break;
    // A bar after the fourth field means a fifth one, so the line is refused here.
    if (campos.size() == 4) return std::nullopt;
    pos = bar + 1;
  }
  if (campos.size() != 4) return std::nullopt;
  LineaVisor linea{std::string(campos[0]), std::string(campos[1]), std::string(campos[2]),
                   std::string(campos[3]), std::nullopt,           std::nullopt};
  // Pairs each date field with the bound it fills. An open field leaves its bound unset, while a
  // date that is neither open nor readable rejects the whole line: "0" and "20250131" give no
  // start and an end on 31 January 2025.
  for (auto [campo, limite] : {std::pair{campos[2], &linea.desde}, std::pair{campos[3], &linea.hasta}}) {
    if (es_abierta(campo)) continue;
    *limite = parsear_fecha(campo);
    if (!*limite) return std::nullopt;
  }
  return linea;
}

bool activa_hoy(const LineaVisor& linea, const Fecha& hoy, int dia_semana) {
  const std::string_view dias = trim_unicode(linea.dias);
  // The days field is searched for the weekday's digit: "135" holds on 3 (Wednesday) but not on 2.
  // Both date bounds below are inclusive, so a line still plays on its end date.
  if (!es_abierta(dias) && dias.find(static_cast<char>('0' + dia_semana)) == std::string_view::npos) return false;
  if (linea.desde && hoy < *linea.desde) return false;
  if (linea.hasta && *linea.hasta < hoy) return false;
  return true;
}

Result<std::vector<LineaVisor>> leer_lineas_visor(const fs::path& ruta) {
  auto texto = leer_si_existe(ruta);
  if (!texto) return Error{texto.error()};
  std::vector<LineaVisor> lineas;
  if (!*texto) return lineas;
  for (std::string_view l : partir_lineas(**texto)) {
    // A line that does not parse is skipped without an error; only a failed read of the file is
    // reported.
    if (auto linea = leer_linea_visor(l)) lineas.push_back(std::move(*linea));
  }
  return lineas;
}

std::optional<fs::path> primer_audio_de_carpeta(const fs::path& carpeta) {
  // The deleter closes the folder on every way out; `fd` belongs to it and must not be closed
  // separately.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(carpeta.c_str()), &::closedir);
  if (!dir) return std::nullopt;
  const int fd = ::dirfd(dir.get());
  std::optional<std::string> primero;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view nombre = e->d_name;
    if (!es_audio(nombre)) continue;
    // A name that cannot come first is dropped before its type is checked, which saves `fstatat`
    // calls. The comparison is by bytes, so "Z.mp3" comes before "a.mp3".
    if (primero && nombre >= *primero) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // Flag 0 follows links, so a link to a regular file counts and a broken one does not.
      regular = ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) primero = std::string(nombre);
  }
  if (!primero) return std::nullopt;
  return carpeta / *primero;
}

void agregar_bloque_parrilla(std::vector<FilaParrilla>& filas, const fs::path& datos, int dia, int hora,
                             std::string_view titulo, std::vector<std::string>& errores) {
  // Hour 9 is titled "09:00" but its file is "9-10.mus", without padding; hour 23 uses
  // "23-24.mus".
  filas.push_back(
      {fmt::format("══ {} {:02}:00 ══ ({}-{}.mus)", titulo, hora, hora, hora + 1), "#1565c0", "#ffffff", kNegrita});
  const fs::path ruta = datos / "parrilla" / std::to_string(dia) / fmt::format("{}-{}.mus", hora, hora + 1);
  auto texto = leer_si_existe(ruta);
  if (!texto) {
    errores.push_back(texto.error());
  } else {
    // Counts items, not lines, so a file of blank lines gets the "nothing scheduled" row just as a
    // missing file does.
    std::size_t items = 0;
    if (*texto) {
      for (std::string_view l : partir_lineas(**texto)) {
        const std::string_view item = trim_unicode(l);
        if (item.empty()) continue;
        ++items;
        if (item == "Hora") {
          filas.push_back({"  ⏰  Hora", "#fff9c4", "#e65100", kNormal});
        } else {
          filas.push_back({"  " + std::string(item), "#e3f2fd", "#0d47a1", kNormal});
        }
      }
    }
    if (items == 0) filas.push_back({"  " + i18n::tr("visor.sin_programacion"), "#f5f5f5", "#9e9e9e", kNormal});
  }
  filas.push_back({"", "#e0e0e0", "#e0e0e0", kNormal});
}

FilasVisor construir_filas(const CivilTime& ahora, const fs::path& datos, const LectorDuracion& lector) {
  const Fecha hoy{std::chrono::year{ahora.year}, std::chrono::month{static_cast<unsigned>(ahora.month)},
                  std::chrono::day{static_cast<unsigned>(ahora.day)}};
  // Day and hour both come from the one `ahora`, so the two lists agree even if the hour changes
  // during the reading.
  const int dia = ahora.weekday;
  const int hora = ahora.hour;
  FilasVisor filas;

  // 24 hours of 12 five-minute slots with 3 kinds each make 864 files to try on each refill.
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; m += 5) {
      for (const TipoVisor& tipo : kTiposVisor) {
        const fs::path ruta =
            datos / std::string(storage::kTipos[tipo.tipo]) / std::to_string(h) / (std::to_string(m) + ".com");
        auto lineas = leer_lineas_visor(ruta);
        if (!lineas) {
          filas.errores.push_back(lineas.error());
          continue;
        }
        // The header waits for the first active line, so a file whose lines are all inactive today
        // adds no rows.
        bool cabecera = false;
        for (const LineaVisor& linea : *lineas) {
          if (!activa_hoy(linea, hoy, dia)) continue;
          if (!cabecera) {
            cabecera = true;
            filas.superiores.push_back({std::string(tipo.cabecera), fmt::format("{}:{:02}", h, m),
                                        "=======", "========", "========", std::string(tipo.colores_cabecera.fondo),
                                        std::string(tipo.colores_cabecera.color), kNegrita});
          }
          filas.superiores.push_back(fila_de(linea, tipo.colores_fila, lector));
        }
      }
    }
  }

  // At 23 the next hour belongs to the following weekday: 3 becomes 4 and 7 wraps to 1, while the
  // hour wraps to 0.
  const int dia_siguiente = hora == 23 ? dia % 7 + 1 : dia;
  const int hora_siguiente = (hora + 1) % 24;
  filas.etiqueta_parrilla =
      i18n::fill(i18n::tr("visor.parrilla_header"),
                 {{"{hs}", fmt::format("{:02}", hora_siguiente)}, {"{h}", fmt::format("{:02}", hora)}});
  agregar_bloque_parrilla(filas.inferiores, datos, dia, hora, i18n::tr("visor.hora_actual"), filas.errores);
  agregar_bloque_parrilla(filas.inferiores, datos, dia_siguiente, hora_siguiente, i18n::tr("visor.hora_siguiente"),
                          filas.errores);
  return filas;
}

std::string texto_errores(const std::vector<std::string>& errores) {
  if (errores.empty()) return {};
  // The text is repaired because an error may carry bytes that are not UTF-8, such as those of a
  // file name.
  return i18n::fill(i18n::tr("visor.err_lectura"),
                    {{"{n}", std::to_string(errores.size())}, {"{error}", to_valid_utf8(errores.front())}});
}

}  // namespace ov::visor
