#include "ovpautaje/arbol_carpetas.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace

bool tiene_subcarpetas(const fs::path& carpeta) {
  auto dir = abrir(carpeta);
  if (!dir) return false;
  const int fd = ::dirfd(dir->get());
  while (const dirent* e = ::readdir(dir->get())) {
    if (es_punto(e->d_name)) continue;
    if (tipo(fd, *e) == DT_DIR) return true;
  }
  return false;
}

Result<std::vector<Subcarpeta>> listar_subcarpetas(const fs::path& carpeta) {
  auto dir = abrir(carpeta);
  if (!dir) return Error{dir.error()};
  const int fd = ::dirfd(dir->get());
  std::vector<Subcarpeta> out;
  while (const dirent* e = ::readdir(dir->get())) {
    const std::string_view nombre = e->d_name;
    if (nombre.starts_with('.') || !is_valid_utf8(nombre)) continue;
    if (tipo(fd, *e) != DT_DIR) continue;
    out.push_back(Subcarpeta{carpeta / nombre, std::string(nombre), false});
  }
  std::sort(out.begin(), out.end(), [](const Subcarpeta& a, const Subcarpeta& b) { return a.nombre < b.nombre; });
  for (Subcarpeta& s : out) s.tiene_subcarpetas = tiene_subcarpetas(s.ruta);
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
  for (std::string& n : nombres) {
    const bool valido = is_valid_utf8(n);
    fs::path ruta = carpeta / n;
    out.push_back(ArchivoListado{std::move(ruta), valido ? std::move(n) : std::string("?"), valido});
  }
  return out;
}

}  // namespace ov::arbol
