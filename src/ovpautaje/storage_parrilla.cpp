#include "ovpautaje/storage_parrilla.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "common/ui_text.hpp"

namespace ov::storage_parrilla {
namespace {

namespace fs = std::filesystem;

Result<fs::path> ruta_hora(std::uint8_t dia, std::uint8_t hora, std::string_view extension) {
  // Day and hour reach here from remote clients too; only real ones may name a file.
  if (dia < 1 || dia > 7) return make_error("día de parrilla fuera de 1…7: " + std::to_string(dia));
  if (hora > 23) return make_error("hora de parrilla fuera de 0…23: " + std::to_string(hora));
  auto base = directorio_base();
  if (!base) return base;
  return *base / std::to_string(dia) / fmt::format("{}-{}{}", hora, hora + 1, extension);
}

// A missing file reads as empty text; any other failure is an error.
Result<std::string> leer_si_existe(const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  return read_text_file(ruta, kMaxBytesArchivo);
}

Status crear_carpeta(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(dir.string() + ": " + ec.message());
  return {};
}

// A file we could not read (not UTF-8, a FIFO, a link loop, no access) may hold someone's grid: it is never
// replaced or removed.
Status se_puede_reemplazar(const fs::path& ruta) {
  auto actual = leer_si_existe(ruta);
  if (!actual) return Error{actual.error()};
  return {};
}

}  // namespace

Result<fs::path> directorio_base() {
  auto data = data_dir();
  if (!data) return data;
  return *data / "parrilla";
}

Result<fs::path> ruta_archivo(std::uint8_t dia, std::uint8_t hora) { return ruta_hora(dia, hora, ".mus"); }

Result<fs::path> ruta_pisador(std::uint8_t dia, std::uint8_t hora) { return ruta_hora(dia, hora, ".pisador"); }

Result<std::vector<std::string>> leer_items(std::uint8_t dia, std::uint8_t hora) {
  auto ruta = ruta_archivo(dia, hora);
  if (!ruta) return Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return Error{texto.error()};
  std::vector<std::string> items;
  std::string_view resto = *texto;
  while (!resto.empty()) {
    std::size_t fin = resto.find('\n');
    if (fin == std::string_view::npos) fin = resto.size();
    const std::string_view item = trim_unicode(resto.substr(0, fin));
    if (!item.empty()) items.emplace_back(item);
    resto.remove_prefix(fin == resto.size() ? fin : fin + 1);
  }
  return items;
}

Status escribir_items(std::uint8_t dia, std::uint8_t hora, const std::vector<std::string>& items) {
  auto ruta = ruta_archivo(dia, hora);
  if (!ruta) return Error{ruta.error()};
  return escribir_items_en(*ruta, items);
}

Status escribir_items_en(const fs::path& archivo, const std::vector<std::string>& items) {
  std::string texto;
  for (const std::string& item : items) {
    // A TAB would split the queue line the scheduler builds from the item.
    if (item.find_first_of("\n\r\t") != std::string::npos) {
      return make_error(ui_text("err.parr_item_salto",
                                "un elemento de la parrilla no puede llevar saltos de línea ni tabuladores: ") +
                        to_valid_utf8(item));
    }
    // One item in another encoding would make the whole hour unreadable.
    if (!is_valid_utf8(item)) {
      return make_error(ui_text("err.parr_item_utf8", "un elemento de la parrilla no es UTF-8 válido: ") +
                        to_valid_utf8(item));
    }
    texto += item;
    texto += '\n';
  }
  if (items.empty()) texto.push_back('\n');  // an empty list is a single line feed
  if (auto c = crear_carpeta(archivo.parent_path()); !c) return c;
  auto candado = lock_shared_file(archivo);
  if (!candado) return Error{candado.error()};
  if (auto r = se_puede_reemplazar(archivo); !r) return r;
  return write_file_atomic(archivo, texto);
}

Result<std::string> leer_pisador_dir(std::uint8_t dia, std::uint8_t hora) {
  auto ruta = ruta_pisador(dia, hora);
  if (!ruta) return Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return texto;
  return std::string(trim_unicode(*texto));
}

Status escribir_pisador_dir(std::uint8_t dia, std::uint8_t hora, std::string_view carpeta) {
  auto ruta = ruta_pisador(dia, hora);
  if (!ruta) return Error{ruta.error()};
  const std::string_view limpia = trim_unicode(carpeta);
  if (limpia.empty()) {
    if (auto r = se_puede_reemplazar(*ruta); !r) return r;
    if (::unlink(ruta->c_str()) != 0 && errno != ENOENT) {
      return make_error(ruta->string() + ": " + std::strerror(errno));
    }
    return {};
  }
  if (limpia.find_first_of("\n\r\t") != std::string_view::npos) {
    return make_error(
        ui_text("err.pisador_salto", "la carpeta de pisadores no puede llevar saltos de línea ni tabuladores"));
  }
  if (!is_valid_utf8(limpia))
    return make_error(ui_text("err.pisador_utf8", "la carpeta de pisadores no es UTF-8 válido"));
  // The day folder may not exist yet when the sweeper is set before any list of that day.
  if (auto c = crear_carpeta(ruta->parent_path()); !c) return c;
  auto candado = lock_shared_file(*ruta);
  if (!candado) return Error{candado.error()};
  if (auto r = se_puede_reemplazar(*ruta); !r) return r;
  return write_file_atomic(*ruta, limpia);
}

Status crear_directorios() {
  auto base = directorio_base();
  if (!base) return Error{base.error()};
  for (int d = 1; d <= 7; ++d) {
    if (auto c = crear_carpeta(*base / std::to_string(d)); !c) return c;
  }
  return {};
}

Status copiar_hora(std::uint8_t dia_origen, std::uint8_t hora_origen, std::uint8_t dia_destino,
                   std::uint8_t hora_destino) {
  // Both halves of the source are read before anything is written, so an unreadable source never empties the
  // target.
  auto items = leer_items(dia_origen, hora_origen);
  if (!items) return Error{items.error()};
  auto pisador = leer_pisador_dir(dia_origen, hora_origen);
  if (!pisador) return Error{pisador.error()};
  if (auto w = escribir_items(dia_destino, hora_destino, *items); !w) return w;
  return escribir_pisador_dir(dia_destino, hora_destino, *pisador);
}

Status copiar_dia(std::uint8_t dia_origen, std::uint8_t dia_destino) {
  std::string errores;
  for (std::uint8_t h = 0; h < 24; ++h) {
    if (auto c = copiar_hora(dia_origen, h, dia_destino, h); !c) {
      if (!errores.empty()) errores += "; ";
      errores += fmt::format("{}-{}: {}", h, h + 1, c.error());
    }
  }
  if (!errores.empty()) return make_error("no se copiaron todas las horas: " + errores);
  return {};
}

}  // namespace ov::storage_parrilla
