/*
 * Lists one folder or searches for audio files, and returns plain records that hold names and
 * paths as valid UTF-8. A listing reads the folder once, puts folders and audio files in two
 * groups and sorts each by a lower-cased key. A search goes through `por_indice` first and falls
 * back to `recorrer`; both feed the same `Mejores`, which bounds and orders the hits. Raw bytes
 * from the disk are used for opening and comparing paths, and are converted only for matching and
 * for the reply. The one state shared between calls is the constant set of excluded kernel trees.
 */
#include "estudio/servidor/listado.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/home.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "estudio/servidor/archivos.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

// Entries must be lower case and 3 or 4 characters long, because `es_archivo_audio` discards other
// lengths before it looks here.
constexpr std::array<std::string_view, 10> kExtensiones = {"flac", "opus", "aiff", "mp3", "wav",
                                                           "ogg",  "aac",  "m4a",  "wma", "mp2"};

// Closes a folder stream on every way out.
struct Carpeta {
  DIR* d = nullptr;
  explicit Carpeta(DIR* dir) : d(dir) {}
  ~Carpeta() {
    if (d != nullptr) ::closedir(d);
  }
  // Not copyable: two owners of one stream would close it twice.
  Carpeta(const Carpeta&) = delete;
  Carpeta& operator=(const Carpeta&) = delete;
};

bool punto_o_puntos(const char* nombre) {
  return nombre[0] == '.' && (nombre[1] == '\0' || (nombre[1] == '.' && nombre[2] == '\0'));
}

// Adds a "/" only where one is lacking, so "/" and "a" give "/a", not "//a". An empty folder also
// gives "/a".
std::string unir(std::string_view carpeta, std::string_view nombre) {
  std::string ruta(carpeta);
  if (ruta.empty() || ruta.back() != '/') ruta += '/';
  ruta += nombre;
  return ruta;
}

// The first read of a folder yields anything at all (a read error counts as something).
bool tiene_algo(int padre, const char* nombre) {
  // O_NOFOLLOW makes the open fail on a link, so a name replaced by a link since it was read is
  // reported as having nothing.
  const int fd = ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  // `fdopendir` owns the descriptor only when it succeeds; on failure it must be closed by hand.
  // From then on `closedir` closes both.
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  const Carpeta c(d);
  for (;;) {
    // `readdir` returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) return errno != 0;
    if (!punto_o_puntos(e->d_name)) return true;
  }
}

struct Listada {
  std::string clave;  // the lower-cased name
  EntradaDir entrada;
};

// Folders whose names differ only in case have equal keys and keep the order in which the disk
// gave them.
void ordenar(std::vector<Listada>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Listada& a, const Listada& b) { return a.clave < b.clave; });
}

// The kernel's own trees: walking them reads endless or blocking pseudo-files. Recognised by the
// device they live on (when mounted apart) or by the folder itself, so a link to them is caught too.
struct Excluidas {
  std::vector<dev_t> dispositivos;
  std::vector<std::pair<dev_t, ino_t>> carpetas;

  Excluidas() {
    struct stat raiz {};
    const bool hay_raiz = ::stat("/", &raiz) == 0;
    for (const char* c : {"/proc", "/sys", "/dev"}) {
      struct stat st {};
      if (::stat(c, &st) != 0) continue;
      // Only a device other than the root's may be listed. If /dev is a plain folder of the root
      // disk, adding its device would exclude the whole disk; the device and inode pair below then
      // covers just that folder.
      if (hay_raiz && st.st_dev != raiz.st_dev) dispositivos.push_back(st.st_dev);
      carpetas.emplace_back(st.st_dev, st.st_ino);
    }
  }
  bool contiene(const struct stat& st) const {
    if (std::find(dispositivos.begin(), dispositivos.end(), st.st_dev) != dispositivos.end()) return true;
    return std::find(carpetas.begin(), carpetas.end(), std::make_pair(st.st_dev, st.st_ino)) != carpetas.end();
  }
};

// Built on first use and constant afterwards, so several workers can read it without a lock.
// Mounts made later are not noticed.
const Excluidas& excluidas() {
  static const Excluidas e;
  return e;
}

// Compares bytes, not letters: "Zeta" comes before "alba", and names starting with an accented
// letter come after both.
bool por_nombre(const ResultadoBusqueda& a, const ResultadoBusqueda& b) { return a.nombre < b.nombre; }

// Keeps the first 500 hits by name (ties in order of discovery) without holding every hit of a query
// that matches a whole disk: past a bound the list is sorted and cut. The kept hits were all found
// before any later one, so the stable sort still breaks ties by discovery.
class Mejores {
 public:
  void agregar(ResultadoBusqueda r) {
    v_.push_back(std::move(r));
    if (v_.size() >= kCorte) recortar();
  }
  void vaciar() { v_.clear(); }
  std::vector<ResultadoBusqueda> terminar() {
    recortar();
    return std::move(v_);
  }

 private:
  // With 500 results kept, the cut happens at 4000 held; 3500 more hits must then arrive before
  // the next sort, so the cost of sorting is spread over many additions.
  static constexpr std::size_t kCorte = 8 * kMaxResultados;
  void recortar() {
    std::stable_sort(v_.begin(), v_.end(), por_nombre);
    if (v_.size() > kMaxResultados) v_.resize(kMaxResultados);
  }
  std::vector<ResultadoBusqueda> v_;
};

// The budget and outcome of one walk, shared by reference through all levels of the recursion. The
// referenced query, hits and limits must outlive it.
struct Recorrido {
  const std::string& q;
  Mejores& resultados;
  const LimitesBusqueda& limites;
  Reloj::time_point fin;
  std::size_t entradas = 0;
  bool agotado = false;
  std::string minus;  // scratch for lower-cased names

  bool seguir() {
    if (agotado) return false;
    // Counts the entry, then tests the limits. The clock is read once every 256 entries to keep
    // the check cheap, so a deadline can be overrun by up to 255 entries, while `parar` is looked
    // at on each one. Once `agotado` is set it stays set.
    if (++entradas > limites.max_entradas || (limites.parar != nullptr && limites.parar->load()) ||
        ((entradas & 255U) == 0 && Reloj::now() >= fin)) {
      agotado = true;
    }
    return !agotado;
  }
};

// Lower-cases into `salida`; plain ASCII (most names) without GLib's allocation.
void a_minusculas(std::string_view texto, std::string& salida) {
  // Non-ASCII text needs the full Unicode conversion; for ASCII, changing bytes in place gives the
  // same result and reuses the capacity of `salida`.
  if (std::all_of(texto.begin(), texto.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    salida.assign(texto);
    for (char& c : salida) c = g_ascii_tolower(c);
    return;
  }
  salida = minusculas(texto);
}

bool contiene(std::string_view texto, std::string_view q) { return q.empty() || texto.find(q) != std::string::npos; }

// `fd` is the open folder (taken over); `ruta` its path as bytes.
void buscar_recursivo(int fd, const std::string& ruta, Recorrido& r, std::uint32_t nivel) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  // Each level keeps its own stream open while its children are walked, so `e` stays valid across
  // the recursive call and at most nine folders are open at once, levels 0 to 8.
  const Carpeta c(d);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) return;
    if (punto_o_puntos(e->d_name)) continue;
    // Asked before the hidden-name test, so hidden entries also use up the budget and a folder
    // full of them cannot run without limit.
    if (!r.seguir()) return;
    if (e->d_name[0] == '.') continue;
    const std::string_view crudo(e->d_name);
    bool es_carpeta = e->d_type == DT_DIR;
    // Some file systems give no type, and a link only says that it is a link. Flag 0 follows the
    // link, so the walk enters linked folders, unlike the listing.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      es_carpeta = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (es_carpeta) {
      // The depth limit also ends loops made by links that point back to a parent folder.
      if (nivel + 1 > kNivelMaximo) continue;
      const int hijo = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (hijo < 0) continue;
      struct stat st {};
      // The check is made on the opened descriptor, so the folder tested is the very one that will
      // be walked, whatever path or link led to it.
      if (::fstat(hijo, &st) != 0 || excluidas().contiene(st)) {
        ::close(hijo);
        continue;
      }
      buscar_recursivo(hijo, unir(ruta, crudo), r, nivel + 1);
      // Without this, each parent would go on reading its own entries after the budget had run
      // out.
      if (r.agotado) return;
      continue;
    }
    if (!es_archivo_audio(crudo)) continue;
    const std::string nombre = ov::to_valid_utf8(crudo);
    // `r.minus` is overwritten for each file; it is free here because no recursive call happens
    // between filling it and testing it.
    a_minusculas(nombre, r.minus);
    if (!contiene(r.minus, r.q)) continue;
    r.resultados.agregar(ResultadoBusqueda{ov::to_valid_utf8(unir(ruta, crudo)), nombre, ""});
  }
}

void recorrer(const std::string& inicio, const std::string& q, Mejores& resultados, const LimitesBusqueda& limites) {
  const int fd = ::open(inicio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || excluidas().contiene(st)) {
    ::close(fd);
    return;
  }
  Recorrido r{q, resultados, limites, Reloj::now() + limites.plazo_recorrido, 0, false, {}};
  buscar_recursivo(fd, inicio, r, 0);
}

// The last path component ("" when the line ends in "/").
std::string_view ultimo_componente(std::string_view linea) {
  const auto barra = linea.rfind('/');
  return barra == std::string_view::npos ? linea : linea.substr(barra + 1);
}

// The character after the prefix must be a "/": for "/musica", "/musica/a.mp3" passes and
// "/musica2/a.mp3" does not. A folder already ending in "/", such as the root, needs no further
// test.
bool bajo_carpeta(std::string_view linea, std::string_view carpeta) {
  if (!linea.starts_with(carpeta)) return false;
  if (carpeta.ends_with('/')) return true;
  return linea.size() > carpeta.size() && linea[carpeta.size()] == '/';
}

enum class Locate { Hecho, SinPrograma };

Locate por_indice(const std::string& consulta, const std::string& q, const std::optional<std::string>& ruta,
                  const fs::path& indice, const LimitesBusqueda& limites, Mejores& resultados) {
  std::string minus;
  ov::RunOptions op;
  op.timeout = limites.plazo_locate;
  op.cancel = limites.parar;
  // Line by line: an empty query prints the whole index, which is never held at once.
  op.on_line = [&](std::string_view crudo) {
    if (crudo.ends_with('\r')) crudo.remove_suffix(1);
    if (!es_archivo_audio(crudo)) return;
    // Compared as raw bytes, before the conversion to UTF-8 could alter the path.
    if (ruta && !bajo_carpeta(crudo, *ruta)) return;
    std::string linea = ov::to_valid_utf8(crudo);
    a_minusculas(linea, minus);
    // Tested again with our own lower-casing, and against the whole path, so a folder's name can
    // produce a hit here while the walk looks at file names alone.
    if (!contiene(minus, q)) return;
    std::string nombre(ultimo_componente(linea));
    resultados.agregar(ResultadoBusqueda{std::move(linea), std::move(nombre), ""});
  };
  // "--" keeps a query that starts with "-" from being read as an option. The callback refers to
  // locals of this function, which outlive the call. The exit status is not consulted, since
  // `locate` also exits with an error when nothing matches.
  auto fin = ov::run_capture({"locate", "-d", indice.string(), "-i", "--", consulta}, std::move(op));
  if (!fin) return Locate::SinPrograma;
  // A `locate` that hangs gives nothing rather than a partial list that looks complete.
  if (fin->timed_out) resultados.vaciar();
  return Locate::Hecho;
}

std::string carpeta_inicial() {
  auto hogar = ov::home_dir();
  return hogar ? hogar->string() : std::string("/");
}

}  // namespace

bool es_archivo_audio(std::string_view nombre) {
  const auto punto = nombre.rfind('.');
  const std::string_view ext = punto == std::string_view::npos ? nombre : nombre.substr(punto + 1);
  // Keeps the copy below within the four bytes of `baja`. "Tema.FLAC" gives "flac" and matches;
  // "notas.c" stops here.
  if (ext.size() < 3 || ext.size() > 4) return false;
  char baja[4];
  for (std::size_t i = 0; i < ext.size(); ++i) baja[i] = g_ascii_tolower(ext[i]);
  const std::string_view e(baja, ext.size());
  return std::find(kExtensiones.begin(), kExtensiones.end(), e) != kExtensiones.end();
}

bool ruta_cliente_valida(std::string_view ruta) { return comprobar_ruta_cliente(ruta).ok(); }

std::string minusculas(std::string_view texto) {
  const std::string valido = ov::to_valid_utf8(texto);
  // GLib expects valid UTF-8, hence the conversion first. The result is a new allocation that must
  // go back through `g_free`; its length may differ from the input's.
  gchar* baja = g_utf8_strdown(valido.data(), static_cast<gssize>(valido.size()));
  std::string out(baja);
  g_free(baja);
  return out;
}

MsgServidor listar_directorio(const std::string& ruta) {
  if (!ruta_cliente_valida(ruta)) return srv::Error{"ruta no válida: " + ov::to_valid_utf8(ruta)};
  struct stat st {};
  // `stat` follows links, so the requested path itself may be a link to a folder.
  if (::stat(ruta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return srv::Error{"No es un directorio: " + ruta};
  DIR* d = ::opendir(ruta.c_str());
  if (d == nullptr) return srv::Error{"No se pudo leer: " + ruta};
  const Carpeta c(d);

  std::vector<Listada> carpetas;
  std::vector<Listada> audios;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    std::string nombre = ov::to_valid_utf8(e->d_name);
    unsigned char tipo = e->d_type;
    if (tipo == DT_UNKNOWN) {
      struct stat propio {};
      // Looks at the entry itself without following it, to agree with what `d_type` reports
      // elsewhere: a link to a folder is not listed as a folder.
      if (::fstatat(::dirfd(d), e->d_name, &propio, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(propio.st_mode)) {
        tipo = DT_DIR;
      }
    }
    Listada l;
    l.entrada.ruta = ov::to_valid_utf8(unir(ruta, e->d_name));
    if (tipo == DT_DIR) {
      l.entrada.es_dir = true;
      // Costs one extra open per sub-folder. Hidden and non-audio entries count too, so the flag
      // can be true for a folder whose own listing turns out empty.
      l.entrada.tiene_hijos = tiene_algo(::dirfd(d), e->d_name);
    } else if (es_archivo_audio(nombre)) {
      l.entrada.es_audio = true;
    } else {
      continue;
    }
    // The key is computed once per entry, not at every comparison, and before `nombre` is moved
    // away on the next line.
    l.clave = minusculas(nombre);
    l.entrada.nombre = std::move(nombre);
    (l.entrada.es_dir ? carpetas : audios).push_back(std::move(l));
  }
  ordenar(carpetas);
  ordenar(audios);
  srv::DirectorioListado listado{ruta, {}};
  listado.entradas.reserve(carpetas.size() + audios.size());
  for (auto* grupo : {&carpetas, &audios}) {
    for (auto& l : *grupo) listado.entradas.push_back(std::move(l.entrada));
  }
  return listado;
}

std::vector<ResultadoBusqueda> buscar_audio(const std::string& consulta, const std::optional<std::string>& ruta,
                                            const fs::path& indice, const LimitesBusqueda& limites) {
  const std::string q = minusculas(consulta);
  Mejores resultados;
  struct stat st {};
  const bool con_indice = ::lstat(indice.c_str(), &st) == 0;
  // The walk replaces the index only when there is no index or `locate` did not start. An index
  // that finds nothing, or a `locate` that ran out of time, gives an empty list without walking.
  if (!con_indice || por_indice(consulta, q, ruta, indice, limites, resultados) == Locate::SinPrograma) {
    resultados.vaciar();
    recorrer(ruta ? *ruta : carpeta_inicial(), q, resultados, limites);
  }
  return resultados.terminar();
}

}  // namespace servidor
