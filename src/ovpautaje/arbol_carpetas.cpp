#include "ovpautaje/arbol_carpetas.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "common/text.hpp"

namespace ov::arbol {
namespace {

namespace fs = std::filesystem;

using Directorio = std::unique_ptr<DIR, int (*)(DIR*)>;

Result<Directorio> abrir(const fs::path& carpeta) {
  Directorio dir(::opendir(carpeta.c_str()), &::closedir);
  if (!dir) return make_error(to_valid_utf8(carpeta.string()) + ": " + std::strerror(errno));
  return dir;
}

bool es_punto(std::string_view nombre) { return nombre == "." || nombre == ".."; }

// The entry's type with links followed: from the listing when it says, else from the file system. Nothing when
// the entry cannot be looked at (a dangling link, no access).
std::optional<unsigned char> tipo(int fd, const dirent& e) {
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return e.d_type;
  struct stat st {};
  if (::fstatat(fd, e.d_name, &st, 0) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

bool extension_aceptada(std::string_view nombre, std::span<const std::string_view> extensiones) {
  const std::size_t punto = nombre.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (punto == std::string_view::npos || punto == 0) return false;
  const std::string_view ext = nombre.substr(punto + 1);
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  std::string minusculas(ext);
  for (char& c : minusculas) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(extensiones.begin(), extensiones.end(), minusculas) != extensiones.end();
}

// Layout of a getdents64 record (struct linux_dirent64): inode and offset (8 bytes each), record length (2),
// type (1), then the name with its NUL.
constexpr std::size_t kLargoEn = 16;
constexpr std::size_t kTipoEn = 18;
constexpr std::size_t kNombreEn = 19;

// Probes a folder opened relative to `padre`: reads its entries in blocks on the stack (no DIR buffer per
// folder, which matters when thousands of subfolders are probed) and stops at the first directory.
bool tiene_subcarpetas_en(int padre, const char* nombre) {
  const int fd = ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char bloque[4096];
  bool hallada = false;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, bloque, sizeof bloque);
    if (n <= 0) break;
    for (long pos = 0; pos < n && !hallada;) {
      const char* registro = bloque + pos;
      unsigned short largo = 0;
      std::memcpy(&largo, registro + kLargoEn, sizeof largo);
      pos += largo;
      const char* nombre_hijo = registro + kNombreEn;
      if (es_punto(nombre_hijo)) continue;
      auto t = static_cast<unsigned char>(registro[kTipoEn]);
      if (t == DT_LNK || t == DT_UNKNOWN) {
        struct stat st {};
        t = ::fstatat(fd, nombre_hijo, &st, 0) == 0 && S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      hallada = t == DT_DIR;
    }
    if (hallada) break;
  }
  ::close(fd);
  return hallada;
}

}  // namespace

bool tiene_subcarpetas(const fs::path& carpeta) { return tiene_subcarpetas_en(AT_FDCWD, carpeta.c_str()); }

Result<std::vector<Subcarpeta>> listar_subcarpetas(const fs::path& carpeta) {
  auto dir = abrir(carpeta);
  if (!dir) return Error{dir.error()};
  const int fd = ::dirfd(dir->get());
  std::vector<Subcarpeta> out;
  while (const dirent* e = ::readdir(dir->get())) {
    const std::string_view nombre = e->d_name;
    if (nombre.starts_with('.') || !is_valid_utf8(nombre)) continue;
    if (tipo(fd, *e) != DT_DIR) continue;
    out.push_back(Subcarpeta{{}, std::string(nombre), tiene_subcarpetas_en(fd, e->d_name)});
  }
  std::sort(out.begin(), out.end(), [](const Subcarpeta& a, const Subcarpeta& b) { return a.nombre < b.nombre; });
  std::string base = carpeta.string();
  if (base.empty() || base.back() != '/') base += '/';
  for (Subcarpeta& s : out) s.ruta = base + s.nombre;
  return out;
}

Result<std::vector<ArchivoListado>> listar_archivos(const fs::path& carpeta,
                                                    std::span<const std::string_view> extensiones) {
  auto dir = abrir(carpeta);
  if (!dir) return Error{dir.error()};
  const int fd = ::dirfd(dir->get());
  std::vector<std::string> nombres;
  while (const dirent* e = ::readdir(dir->get())) {
    const std::string_view nombre = e->d_name;
    if (es_punto(nombre) || !extension_aceptada(nombre, extensiones)) continue;
    if (tipo(fd, *e) != DT_REG) continue;
    nombres.emplace_back(nombre);
  }
  std::sort(nombres.begin(), nombres.end());
  std::vector<ArchivoListado> out;
  out.reserve(nombres.size());
  std::string base = carpeta.string();
  if (base.empty() || base.back() != '/') base += '/';
  for (std::string& n : nombres) {
    const bool valido = is_valid_utf8(n);
    std::string ruta = base + n;
    out.push_back(ArchivoListado{std::move(ruta), valido ? std::move(n) : std::string("?"), valido});
  }
  return out;
}

}  // namespace ov::arbol
