#include "informes/exportar_csv.hpp"

#include <glib.h>

#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

std::string slug_categoria(std::string_view categoria) {
  if (categoria.empty()) return {};  // an empty view may carry no pointer at all, which GLib refuses
  gchar* bajo = g_utf8_strdown(categoria.data(), static_cast<gssize>(categoria.size()));
  std::string slug(bajo);
  g_free(bajo);
  for (char& c : slug) {
    if (c == ' ') c = '-';
  }
  return slug;
}

void agregar_celda(std::string& salida, std::string_view celda) {
  // A spreadsheet also runs a formula after a leading TAB or CR.
  const bool formula = !celda.empty() && std::string_view("=+-@\t\r").find(celda.front()) != std::string_view::npos;
  const bool comillas = celda.find_first_of("\",\r\n") != std::string_view::npos;
  if (!formula && !comillas) {
    salida += celda;
    return;
  }
  if (comillas) salida += '"';
  if (formula) salida += '\'';
  for (const char c : celda) {
    if (c == '"') salida += '"';
    salida += c;
  }
  if (comillas) salida += '"';
}

}  // namespace

Result<fs::path> ruta_exportacion(std::string_view categoria, std::string_view desde, std::string_view hasta,
                                  std::string_view extension) {
  auto home = home_dir();
  if (!home) return Error{home.error()};
  fs::path carpeta = *home;
  std::error_code ec;
  // Any entry named Downloads is the place, even one that is not a folder: the write then fails with the
  // system's reason instead of quietly landing somewhere else.
  if (fs::exists(fs::symlink_status(carpeta / "Downloads", ec))) carpeta /= "Downloads";
  std::string nombre = "OV6-reporte-";
  nombre += slug_categoria(categoria);
  nombre += '-';
  nombre += desde;
  nombre += '_';
  nombre += hasta;
  nombre += extension;
  return carpeta / nombre;
}

std::string texto_csv(const std::vector<Entrada>& entradas) {
  std::string salida = "Archivo,Fecha,Hora,Duracion_seg\n";
  salida.reserve(salida.size() + entradas.size() * 64);
  for (const Entrada& entrada : entradas) {
    agregar_celda(salida, entrada.nombre);
    salida += ',';
    agregar_celda(salida, entrada.fecha);
    salida += ',';
    agregar_celda(salida, entrada.hora);
    salida += ',';
    salida += std::to_string(entrada.segundos);
    salida += '\n';
  }
  return salida;
}

Status exportar_csv(const std::vector<Entrada>& entradas, const fs::path& ruta) {
  return write_file_atomic(ruta, texto_csv(entradas));
}

std::string accion_exportar_csv(std::string_view categoria, std::string_view desde, std::string_view hasta,
                                const std::vector<Entrada>& entradas) {
  const auto ruta = ruta_exportacion(categoria, desde, hasta, ".csv");
  Status estado = ruta ? exportar_csv(entradas, *ruta) : Status(Error{ruta.error()});
  if (!estado) return i18n::fill(i18n::tr("rep.status_csv_err"), "{err}", estado.error());
  return i18n::fill(i18n::tr("rep.status_csv_ok"), "{path}", ruta->string());
}

}  // namespace ov
