#include "ovpautaje/storage_parrilla.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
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

// The text of a music list; an item that would break the file's lines is refused.
Result<std::string> texto_de_items(const std::vector<std::string>& items) {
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
  return texto;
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
  for (const std::string_view linea : line_text::split_lines(*texto)) {
    const std::string_view item = trim_unicode(linea);
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

Status escribir_items(std::uint8_t dia, std::uint8_t hora, const std::vector<std::string>& items) {
  auto ruta = ruta_archivo(dia, hora);
  if (!ruta) return Error{ruta.error()};
  return escribir_items_en(*ruta, items);
}

Status escribir_items_en(const fs::path& archivo, const std::vector<std::string>& items) {
  auto texto = texto_de_items(items);
  if (!texto) return Error{texto.error()};
  if (auto cabe = check_size_bound(archivo, texto->size(), kMaxBytesArchivo); !cabe) return cabe;
  if (auto c = crear_carpeta(archivo.parent_path()); !c) return c;
  auto candado = lock_shared_file(archivo);
  if (!candado) return Error{candado.error()};
  if (auto r = se_puede_reemplazar(archivo); !r) return r;
  return write_file_atomic(archivo, *texto);
}

Result<std::string> leer_pisador_dir(std::uint8_t dia, std::uint8_t hora) {
  auto ruta = ruta_pisador(dia, hora);
  if (!ruta) return Error{ruta.error()};
  auto texto = leer_si_existe(*ruta);
  if (!texto) return texto;
  // Cut at its NUL byte, the folder would be another one.
  if (const auto nul = line_text::lines_with_nul(*texto); !nul.empty()) return Error{nul_line_message(*ruta, nul[0])};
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
  if (auto cabe = check_size_bound(*ruta, limpia.size(), kMaxBytesArchivo); !cabe) return cabe;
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

namespace {

// A copy of hours is staged whole in `tmp/copia-parrilla/` (each target hour's "<h>.mus" and "<h>.pisador", an
// empty sweeper file standing for "remove the target's"), then committed by writing the journal
// `tmp/copia-parrilla.dia` (the target day), then moved into place file by file. A copy stopped before the journal is
// undone at the next start (the staging folder is dropped); one stopped after it is finished (what is still staged is
// moved in).
struct RutasCopia {
  fs::path preparacion;
  fs::path diario;
};

Result<RutasCopia> rutas_copia() {
  auto datos = data_dir();
  if (!datos) return Error{datos.error()};
  const fs::path tmp = *datos / "tmp";
  return RutasCopia{tmp / "copia-parrilla", tmp / "copia-parrilla.dia"};
}

// Every target file of the day, locked in one order (hours, then music before sweeper) so two copies never wait on
// each other crosswise.
Result<std::vector<SharedFileLock>> bloquear_dia(std::uint8_t dia) {
  std::vector<SharedFileLock> candados;
  for (std::uint8_t h = 0; h < 24; ++h) {
    for (auto ruta : {ruta_archivo(dia, h), ruta_pisador(dia, h)}) {
      if (!ruta) return Error{ruta.error()};
      if (auto c = crear_carpeta(ruta->parent_path()); !c) return Error{c.error()};
      auto candado = lock_shared_file(*ruta);
      if (!candado) return Error{candado.error()};
      candados.push_back(std::move(*candado));
    }
  }
  return candados;
}

Status quitar_preparacion(const RutasCopia& rutas) {
  std::error_code ec;
  fs::remove_all(rutas.preparacion, ec);
  if (ec) return make_error(rutas.preparacion.string() + ": " + ec.message());
  return {};
}

// Moves what is still staged into the journal's day. Each step can be repeated: a staged file that is gone was
// moved already.
Status aplicar_copia(const RutasCopia& rutas, std::uint8_t dia) {
  for (std::uint8_t h = 0; h < 24; ++h) {
    for (const bool pisador : {false, true}) {
      const fs::path preparado = rutas.preparacion / fmt::format("{}.{}", h, pisador ? "pisador" : "mus");
      auto destino = pisador ? ruta_pisador(dia, h) : ruta_archivo(dia, h);
      if (!destino) return Error{destino.error()};
      struct stat st {};
      if (::stat(preparado.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return make_error(preparado.string() + ": " + std::strerror(errno));
      }
      if (pisador && st.st_size == 0) {
        if (::unlink(destino->c_str()) != 0 && errno != ENOENT) {
          return make_error(destino->string() + ": " + std::strerror(errno));
        }
        if (::unlink(preparado.c_str()) != 0) return make_error(preparado.string() + ": " + std::strerror(errno));
      } else if (::rename(preparado.c_str(), destino->c_str()) != 0) {
        return make_error(destino->string() + ": " + std::strerror(errno));
      }
      if (detail::tras_paso_de_copia) detail::tras_paso_de_copia(true);
    }
  }
  if (auto base = directorio_base(); base) {
    // The renames must outlive a power cut before the journal that would repeat them goes.
    const int fd = ::open((*base / std::to_string(dia)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  if (::unlink(rutas.diario.c_str()) != 0 && errno != ENOENT) {
    return make_error(rutas.diario.string() + ": " + std::strerror(errno));
  }
  return quitar_preparacion(rutas);
}

Result<std::uint8_t> dia_del_diario(const fs::path& diario) {
  auto texto = read_text_file(diario, 16);
  if (!texto) return Error{texto.error()};
  const std::string_view dia = trim_unicode(*texto);
  if (dia.size() != 1 || dia[0] < '1' || dia[0] > '7') {
    return make_error(diario.string() + ": día de parrilla no válido: " + to_valid_utf8(dia));
  }
  return static_cast<std::uint8_t>(dia[0] - '0');
}

}  // namespace

namespace {

// One source hour and the target hour it replaces.
struct ParHoras {
  std::uint8_t origen;
  std::uint8_t destino;
};

Status copiar_horas(std::uint8_t dia_origen, std::uint8_t dia_destino, const std::vector<ParHoras>& pares,
                    std::string_view que) {
  auto rutas = rutas_copia();
  if (!rutas) return Error{rutas.error()};
  // A copy left unfinished goes first: its files would otherwise be taken for this one's.
  if (auto previa = terminar_copia_interrumpida(); !previa) return previa;
  for (const ParHoras& p : pares) {
    if (auto origen = ruta_archivo(dia_origen, p.origen); !origen) return Error{origen.error()};
    if (auto destino = ruta_archivo(dia_destino, p.destino); !destino) return Error{destino.error()};
  }
  auto candados = bloquear_dia(dia_destino);
  if (!candados) return Error{candados.error()};

  // Every source read and every target checked before anything is staged: one hour that cannot be copied leaves
  // every target as it was.
  struct Hora {
    std::string items;
    std::string pisador;
  };
  std::vector<Hora> horas(pares.size());
  std::string errores;
  auto anotar = [&errores](std::uint8_t h, const std::string& error) {
    if (!errores.empty()) errores += "; ";
    errores += fmt::format("{}-{}: {}", h, h + 1, error);
  };
  for (std::size_t i = 0; i < pares.size(); ++i) {
    const std::uint8_t h = pares[i].origen;
    const std::uint8_t hd = pares[i].destino;
    auto items = leer_items(dia_origen, h);
    auto pisador = leer_pisador_dir(dia_origen, h);
    auto texto = items ? texto_de_items(*items) : Result<std::string>(Error{items.error()});
    if (!texto) {
      anotar(h, texto.error());
      continue;
    }
    if (!pisador) {
      anotar(h, pisador.error());
      continue;
    }
    if (pisador->find_first_of("\n\r\t") != std::string::npos) {
      anotar(h, ui_text("err.pisador_salto", "la carpeta de pisadores no puede llevar saltos de línea ni tabuladores"));
      continue;
    }
    auto destino_mus = ruta_archivo(dia_destino, hd);
    if (auto cabe = check_size_bound(*destino_mus, texto->size(), kMaxBytesArchivo); !cabe) {
      anotar(h, cabe.error());
      continue;
    }
    horas[i] = {std::move(*texto), std::move(*pisador)};
    for (auto destino : {ruta_archivo(dia_destino, hd), ruta_pisador(dia_destino, hd)}) {
      if (auto r = se_puede_reemplazar(*destino); !r) anotar(h, r.error());
    }
  }
  if (!errores.empty()) return make_error(std::string(que) + errores);

  if (auto q = quitar_preparacion(*rutas); !q) return q;
  if (auto c = crear_carpeta(rutas->preparacion); !c) return c;
  for (std::size_t i = 0; i < pares.size(); ++i) {
    const std::uint8_t hd = pares[i].destino;
    Status escrito = write_file_atomic(rutas->preparacion / fmt::format("{}.mus", hd), horas[i].items);
    if (escrito) escrito = write_file_atomic(rutas->preparacion / fmt::format("{}.pisador", hd), horas[i].pisador);
    if (!escrito) {
      (void)quitar_preparacion(*rutas);
      return make_error(std::string(que) + escrito.error());
    }
    if (detail::tras_paso_de_copia) detail::tras_paso_de_copia(false);
  }
  // From here on the copy is decided: the journal makes an interrupted one finish at the next start.
  if (auto d = write_file_atomic(rutas->diario, std::to_string(dia_destino) + "\n"); !d) {
    (void)quitar_preparacion(*rutas);
    return make_error(std::string(que) + d.error());
  }
  if (detail::tras_paso_de_copia) detail::tras_paso_de_copia(true);
  return aplicar_copia(*rutas, dia_destino);
}

}  // namespace

Status copiar_hora(std::uint8_t dia_origen, std::uint8_t hora_origen, std::uint8_t dia_destino,
                   std::uint8_t hora_destino) {
  return copiar_horas(dia_origen, dia_destino, {ParHoras{hora_origen, hora_destino}}, "no se copió la hora: ");
}

Status copiar_dia(std::uint8_t dia_origen, std::uint8_t dia_destino) {
  std::vector<ParHoras> pares;
  for (std::uint8_t h = 0; h < 24; ++h) pares.push_back({h, h});
  return copiar_horas(dia_origen, dia_destino, pares, "no se copió el día: ");
}

Status terminar_copia_interrumpida() {
  auto rutas = rutas_copia();
  if (!rutas) return Error{rutas.error()};
  struct stat st {};
  if (::stat(rutas->diario.c_str(), &st) != 0) {
    if (errno != ENOENT) return make_error(rutas->diario.string() + ": " + std::strerror(errno));
    // Staged but never committed: undone.
    return quitar_preparacion(*rutas);
  }
  auto dia = dia_del_diario(rutas->diario);
  if (!dia) return Error{dia.error()};
  auto candados = bloquear_dia(*dia);
  if (!candados) return Error{candados.error()};
  return aplicar_copia(*rutas, *dia);
}

}  // namespace ov::storage_parrilla
