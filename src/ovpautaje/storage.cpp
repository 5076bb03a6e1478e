/*
 * Edits the schedule's slot files on disk as lists of lines. An editing call opens its slot
 * through `abrir`, which locks and reads the file into an `Archivo`, changes the lines in memory
 * and passes them to `guardar`, which writes the whole file again. Each line keeps its raw text
 * beside the parsed entry, so lines that hold no entry go back as they came, and callers' entry
 * indices are translated into line positions first. The lock lives inside the `Archivo` and so
 * covers the whole change, while the plain readers take none. `limpiar_caducados` applies the same
 * cycle to the slots it finds and collects failures per file.
 */
#include "ovpautaje/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/shared_file.hpp"

namespace ov::storage {
namespace {

namespace fs = std::filesystem;

// One line of a slot file as read: its exact bytes (without the "\n") and the entry it holds, if any.
struct Linea {
  std::string texto;
  // Empty for a line that `parsear` does not accept; such a line has no index for callers and is
  // only carried along.
  std::optional<EntradaPautaje> entrada;
};

struct Archivo {
  fs::path ruta;
  std::vector<Linea> lineas;
  // Held from the read to the write, so another program's edit of the same slot is never lost.
  std::optional<SharedFileLock> candado;

  std::vector<std::size_t> posiciones_de_entradas() const {
    std::vector<std::size_t> pos;
    for (std::size_t i = 0; i < lineas.size(); ++i) {
      if (lineas[i].entrada) pos.push_back(i);
    }
    return pos;
  }
};

// A final "\n" ends the last line and does not start an empty one: "a\n\nb\n" gives "a", "" and
// "b". `guardar` puts "\n" after every line, so such a text is restored exactly, while a last line
// without a break gains one. A "\r" stays in the line's text.
std::vector<Linea> partir_lineas(std::string_view texto) {
  std::vector<Linea> lineas;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) fin = texto.size();
    Linea l{std::string(texto.substr(pos, fin - pos)), std::nullopt};
    l.entrada = parsear(l.texto);
    lineas.push_back(std::move(l));
    pos = fin + 1;
  }
  return lineas;
}

// A missing file is an empty one; any other failure to read is an error, so the caller never writes over a
// file it could not read.
Result<std::vector<Linea>> leer_lineas(const fs::path& ruta) {
  struct stat st {};
  // Only ENOENT counts as empty; after any other failure of stat the read below is still tried,
  // and its error is what the caller gets.
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return std::vector<Linea>{};
  auto texto = read_text_file(ruta, kMaxBytesArchivo);
  if (!texto) return Error{texto.error()};
  return partir_lineas(*texto);
}

Result<Archivo> abrir_ruta(const fs::path& ruta) {
  // The lock is named after the hour folder's real location, so the folder must exist first.
  std::error_code ec;
  fs::create_directories(ruta.parent_path(), ec);
  if (ec) return make_error(ruta.parent_path().string() + ": " + ec.message());
  // The lock comes before the read: lines read earlier could already be outdated when they are
  // written back.
  auto candado = lock_shared_file(ruta);
  if (!candado) return Error{candado.error()};
  auto lineas = leer_lineas(ruta);
  if (!lineas) return Error{lineas.error()};
  return Archivo{ruta, std::move(*lineas), std::move(*candado)};
}

Result<Archivo> abrir(std::uint8_t tipo, unsigned hora, unsigned minuto) {
  auto ruta = ruta_archivo(tipo, hora, minuto);
  if (!ruta) return Error{ruta.error()};
  return abrir_ruta(*ruta);
}

// Needs an `Archivo` that still holds its lock. The size is checked before anything is written, so
// a slot that has grown too large leaves the old file in place.
Status guardar(const Archivo& archivo) {
  std::string texto;
  for (const Linea& l : archivo.lineas) {
    texto += l.texto;
    texto += '\n';
  }
  if (auto cabe = check_size_bound(archivo.ruta, texto.size(), kMaxBytesArchivo); !cabe) return cabe;
  std::error_code ec;
  // The folder existed when the slot was opened, but it may have been removed since.
  fs::create_directories(archivo.ruta.parent_path(), ec);
  if (ec) return make_error(archivo.ruta.parent_path().string() + ": " + ec.message());
  return write_file_atomic(archivo.ruta, texto);
}

// Relies on `serializar` ending its text with "\n"; without that, `pop_back` would cut a character
// of the entry.
Linea linea_de(const EntradaPautaje& e) {
  std::string texto = serializar(e);
  texto.pop_back();  // the "\n" is added when the file is joined
  return Linea{std::move(texto), e};
}

// The entry is validated before the slot is opened, so a bad one creates no folder and takes no
// lock. With `siempre` false, a duplicate is reported as success and nothing is written.
Status agregar(std::uint8_t tipo, unsigned hora, unsigned minuto, const EntradaPautaje& entrada, bool siempre) {
  if (auto v = validar_entrada(entrada); !v) return v;
  auto archivo = abrir(tipo, hora, minuto);
  if (!archivo) return Error{archivo.error()};
  if (!siempre) {
    const std::string nueva = serializar(entrada);
    for (const Linea& l : archivo->lineas) {
      // Compares both sides as `serializar` writes them, not the raw text, so a line that is
      // spelled differently but reads as the same entry still counts as a duplicate.
      if (l.entrada && serializar(*l.entrada) == nueva) return {};
    }
  }
  archivo->lineas.push_back(linea_de(entrada));
  return guardar(*archivo);
}

}  // namespace

Result<fs::path> directorio_base() { return data_dir(); }

// Numbers are not padded with zeros: kind 0 at 7:05 is `comerciales/7/5.com`. The kind is checked
// first because it indexes `kTipos`.
Result<fs::path> ruta_archivo(std::uint8_t tipo, unsigned hora, unsigned minuto) {
  if (tipo >= kNumTipos) return make_error("tipo de pautaje desconocido: " + std::to_string(tipo));
  auto base = directorio_base();
  if (!base) return base;
  return *base / std::string(kTipos[tipo]) / std::to_string(hora) / (std::to_string(minuto) + ".com");
}

// Takes no lock: writers replace the file atomically, so a reader gets either the old content or
// the new one, not a mixture.
Result<std::vector<EntradaPautaje>> leer_entradas(const fs::path& ruta) {
  auto lineas = leer_lineas(ruta);
  if (!lineas) return Error{lineas.error()};
  std::vector<EntradaPautaje> entradas;
  for (Linea& l : *lineas) {
    if (l.entrada) entradas.push_back(std::move(*l.entrada));
  }
  return entradas;
}

std::vector<EntradaPautaje> leer_desde(const fs::path& ruta) {
  auto entradas = leer_entradas(ruta);
  if (!entradas) return {};
  return std::move(*entradas);
}

Status escribir_entradas(std::uint8_t tipo, unsigned hora, unsigned minuto,
                         const std::vector<EntradaPautaje>& entradas) {
  // All entries are checked before the slot is opened, so one bad entry leaves the whole slot as
  // it was.
  for (const EntradaPautaje& e : entradas) {
    if (auto v = validar_entrada(e); !v) return v;
  }
  auto archivo = abrir(tipo, hora, minuto);
  if (!archivo) return Error{archivo.error()};
  // The new entries take the places of the old ones in order; the other lines do not move.
  std::vector<Linea> lineas;
  // Index of the next new entry to place. With the lines comment, A, B, the new list {X} gives
  // comment, X, and B's line is dropped; {X, Y, Z} gives comment, X, Y, and Z goes at the end.
  std::size_t siguiente = 0;
  for (std::size_t i = 0; i < archivo->lineas.size(); ++i) {
    if (!archivo->lineas[i].entrada) {
      lineas.push_back(std::move(archivo->lineas[i]));
    } else if (siguiente < entradas.size()) {
      lineas.push_back(linea_de(entradas[siguiente++]));
    }
  }
  while (siguiente < entradas.size()) lineas.push_back(linea_de(entradas[siguiente++]));
  archivo->lineas = std::move(lineas);
  return guardar(*archivo);
}

Status agregar_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, const EntradaPautaje& entrada) {
  return agregar(tipo, hora, minuto, entrada, false);
}

Status agregar_entrada_siempre(std::uint8_t tipo, unsigned hora, unsigned minuto, const EntradaPautaje& entrada) {
  return agregar(tipo, hora, minuto, entrada, true);
}

Status eliminar_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t indice) {
  auto archivo = abrir(tipo, hora, minuto);
  if (!archivo) return Error{archivo.error()};
  const auto pos = archivo->posiciones_de_entradas();
  if (indice >= pos.size()) return {};
  archivo->lineas.erase(archivo->lineas.begin() + static_cast<std::ptrdiff_t>(pos[indice]));
  return guardar(*archivo);
}

Status mover_entrada(std::uint8_t tipo, unsigned hora, unsigned minuto, std::size_t indice, bool arriba) {
  auto archivo = abrir(tipo, hora, minuto);
  if (!archivo) return Error{archivo.error()};
  const auto pos = archivo->posiciones_de_entradas();
  if (indice >= pos.size()) return {};
  // `indice` is below `pos.size()` here, so neither the subtraction nor the addition that follows
  // can leave the list.
  if (arriba ? indice == 0 : indice + 1 >= pos.size()) return {};
  const std::size_t otro = arriba ? indice - 1 : indice + 1;
  std::swap(archivo->lineas[pos[indice]], archivo->lineas[pos[otro]]);
  return guardar(*archivo);
}

Status crear_directorios() {
  auto base = directorio_base();
  if (!base) return Error{base.error()};
  for (std::string_view tipo : kTipos) {
    for (int h = 0; h < 24; ++h) {
      const fs::path dir = *base / std::string(tipo) / std::to_string(h);
      std::error_code ec;
      // A folder that is already there is no error, so the call can be repeated; the first real
      // failure stops it.
      fs::create_directories(dir, ec);
      if (ec) return make_error(dir.string() + ": " + ec.message());
    }
  }
  return {};
}

Result<Limpieza> limpiar_caducados(const Fecha& hoy) {
  auto base = directorio_base();
  if (!base) return Error{base.error()};
  Limpieza resultado;
  for (std::uint8_t tipo = 0; tipo < kNumTipos; ++tipo) {
    for (unsigned h = 0; h < 24; ++h) {
      for (unsigned m = 0; m < 60; m += 5) {
        const fs::path ruta = *base / std::string(kTipos[tipo]) / std::to_string(h) / (std::to_string(m) + ".com");
        struct stat st {};
        // Only a missing slot is skipped; one that cannot be looked at (a link loop, no access) is reported.
        if (::stat(ruta.c_str(), &st) != 0) {
          // Skipping here also matters because `abrir_ruta` would create the hour folder of a slot
          // that does not exist.
          if (errno == ENOENT) continue;
          resultado.errores.push_back(ruta.string() + ": " + std::strerror(errno));
          continue;
        }
        auto archivo = abrir_ruta(ruta);
        if (!archivo) {
          resultado.errores.push_back(archivo.error());
          continue;
        }
        std::vector<Linea> quedan;
        std::size_t caducadas = 0;
        for (Linea& l : archivo->lineas) {
          // An entry whose last day is `hoy` stays; it goes the day after. Lines without an entry
          // have no end date and stay too.
          if (l.entrada && l.entrada->fin < hoy) {
            ++caducadas;
          } else {
            quedan.push_back(std::move(l));
          }
        }
        if (caducadas == 0) continue;
        archivo->lineas = std::move(quedan);
        if (auto w = guardar(*archivo); !w) {
          resultado.errores.push_back(w.error());
          continue;
        }
        // Counted only after the write succeeded, so a file that could not be rewritten adds an
        // error and no removals.
        resultado.eliminadas += caducadas;
      }
    }
  }
  return resultado;
}

}  // namespace ov::storage
