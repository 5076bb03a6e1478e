/*
 * Loads and saves the button board's tabs as one JSON file. Loading reads the bytes, judges them
 * in `leer_bytes` and fills the result up with default tabs, so callers get a full set whatever
 * the file holds. `leer_bytes` tries a real JSON parse first and falls back to a search for fixed
 * key strings, marking the result as damaged. Saving validates the tabs, builds the text, backs up
 * a damaged file and only then replaces it. The text layout of `texto_de` and the key strings of
 * the tolerant reader depend on each other and must change together.
 */
#include "ovpautaje/storage_botonera.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/bak_file.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/ui_text.hpp"
#include "ovpautaje/ultimo_componente.hpp"

namespace ov::storage_botonera {
namespace {

namespace fs = std::filesystem;

// The keys as `texto_de` writes them, with no space before the colon. The tolerant reader compares
// bytes, so a file spaced differently there is not recognised by it.
constexpr std::string_view kClaveNombre = "\"nombre\":";
constexpr std::string_view kClaveBotones = "\"botones\":";
constexpr std::string_view kClaveRuta = "\"ruta\":";
// Marks the start of a tab. Buttons are written with "ruta" first, so their opening brace does not
// match; putting "nombre" first in a button would make each one look like a tab.
constexpr std::string_view kClaveTab = "{\"nombre\":";

// The last component of a path without its extension (".bashrc" keeps its name); none for "", "/" or "..".
std::optional<std::string_view> raiz_archivo(std::string_view ruta) {
  const std::optional<std::string_view> ultimo = ultimo_componente(ruta);
  if (!ultimo) return std::nullopt;
  const std::size_t punto = ultimo->rfind('.');
  if (punto == std::string_view::npos || punto == 0) return ultimo;
  return ultimo->substr(0, punto);
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly four hex digits, in either case: "00f1" gives 0xF1. The length check must come
// first, since the loop indexes without one.
std::optional<std::uint32_t> leer_u4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = valor_hex(text[pos + i]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

// Appends one code point as one to four UTF-8 bytes, with six bits in each continuation byte: 0xF1
// becomes C3 B1. It does not check for surrogates; `decodificar_u` keeps them out.
void anadir_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes a "\uXXXX" escape (with its low surrogate when it is a pair) starting at the backslash; returns how
// many bytes it used, 0 when it is not a well-formed escape.
std::size_t decodificar_u(std::string_view text, std::size_t pos, std::string& out) {
  auto alto = leer_u4(text, pos + 2);
  if (!alto) return 0;
  // A low surrogate with no high one before it is no character, and encoding it would produce
  // invalid UTF-8.
  if (*alto >= 0xDC00 && *alto <= 0xDFFF) return 0;
  if (*alto >= 0xD800 && *alto <= 0xDBFF) {
    // The length is checked before the two characters after the first escape are looked at.
    if (pos + 8 > text.size() || text[pos + 6] != '\\' || text[pos + 7] != 'u') return 0;
    auto bajo = leer_u4(text, pos + 8);
    if (!bajo || *bajo < 0xDC00 || *bajo > 0xDFFF) return 0;
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
    // result 12 is the length of two six-byte escapes.
    anadir_utf8(out, 0x10000 + ((*alto - 0xD800) << 10) + (*bajo - 0xDC00));
    return 12;
  }
  anadir_utf8(out, *alto);
  return 6;
}

// Length of a character judged by its first byte. It fits only valid UTF-8 with the position at
// the start of a character, which `leer_bytes` checks before the tolerant reader runs.
std::size_t longitud_utf8(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The tolerant reader for damaged files: searches fixed key strings instead of parsing.
std::vector<TabBotonera> leer_tolerante(std::string_view text) {
  std::vector<TabBotonera> tabs;
  std::size_t busqueda = 0;
  while (tabs.size() < kNumTabs) {
    auto h = find_str(text, kClaveTab, busqueda);
    if (!h) break;
    TabBotonera tab;
    tab.nombre = extract_string_after(text, kClaveNombre, *h).value_or("FX");
    // Every tab gets all its slots at once, so a list that is cut short leaves the rest empty.
    tab.botones.assign(kBotonesPorTab, std::nullopt);

    // Fallback position just inside the tab's brace, used when no button list is found after it.
    std::size_t pos = *h + 1;
    if (auto clave = find_str(text, kClaveBotones, *h)) {
      if (auto corchete = find_str(text, "[", *clave + kClaveBotones.size())) pos = *corchete + 1;
    }
    // Reads one value per slot, with separators skipped first. For `[null, {"ruta": "/a/b.mp3",
    // "nombre": "B"}]` slot 0 stays empty, slot 1 gets the button, and the "]" ends the tab.
    for (std::size_t ranura = 0; ranura < kBotonesPorTab; ++ranura) {
      while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r' || text[pos] == ' ' || text[pos] == ',')) {
        ++pos;
      }
      if (pos >= text.size() || text[pos] == ']') break;
      if (text.substr(pos, 4) == "null") {
        pos += 4;
      } else if (text[pos] == '{') {
        Boton b;
        b.ruta = extract_string_after(text, kClaveRuta, pos).value_or("");
        auto nombre = extract_string_after(text, kClaveNombre, pos);
        b.nombre = nombre ? std::move(*nombre) : nombre_por_defecto(b.ruta);
        tab.botones[ranura] = std::move(b);
        auto cierre = find_str(text, "}", pos + 1);
        // With no closing brace the text ends inside this button; it has already been stored, so
        // what could be read of it is kept.
        if (!cierre) break;
        pos = *cierre + 1;
      } else {
        // Steps over a whole character, so the position does not land in the middle of a
        // multi-byte one.
        pos += longitud_utf8(static_cast<unsigned char>(text[pos]));
      }
    }
    tabs.push_back(std::move(tab));
    // One past this tab's brace, otherwise the next search would find the same tab again.
    busqueda = *h + 1;
  }
  return tabs;
}

// The file as the writer lays it out, read as JSON. Nothing when it is not JSON of that shape.
std::optional<std::vector<TabBotonera>> leer_estricto(std::string_view text) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value and the
  // caller can go on to the tolerant reader.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("tabs");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::vector<TabBotonera> tabs;
  for (const auto& jt : *it) {
    // A value of the wrong type rejects the whole document instead of being skipped. That way the
    // file is marked damaged and gets a backup before it is replaced.
    if (!jt.is_object()) return std::nullopt;
    TabBotonera tab;
    tab.nombre = "FX";
    if (auto n = jt.find("nombre"); n != jt.end()) {
      if (!n->is_string()) return std::nullopt;
      tab.nombre = n->get<std::string>();
    }
    tab.botones.assign(kBotonesPorTab, std::nullopt);
    if (auto bs = jt.find("botones"); bs != jt.end()) {
      if (!bs->is_array()) return std::nullopt;
      std::size_t ranura = 0;
      for (const auto& jb : *bs) {
        if (jb.is_null()) {
          // empty slot
        } else if (jb.is_object()) {
          Boton b;
          auto r = jb.find("ruta");
          auto n = jb.find("nombre");
          if ((r != jb.end() && !r->is_string()) || (n != jb.end() && !n->is_string())) return std::nullopt;
          if (r != jb.end()) b.ruta = r->get<std::string>();
          b.nombre = n != jb.end() ? n->get<std::string>() : nombre_por_defecto(b.ruta);
          // Buttons beyond the last slot are still checked for their type but not stored.
          if (ranura < kBotonesPorTab) tab.botones[ranura] = std::move(b);
        } else {
          return std::nullopt;
        }
        // Advances for null too, so a button keeps its position on the board: `[null, {…}]` fills
        // slot 1, not slot 0.
        ++ranura;
      }
    }
    if (tabs.size() < kNumTabs) tabs.push_back(std::move(tab));
  }
  return tabs;
}

// Tabs already read keep their places and the defaults follow with the next number: after two tabs
// read, the first one added is "FX3". A list that is already full is returned unchanged.
std::vector<TabBotonera> completar(std::vector<TabBotonera> tabs) {
  while (tabs.size() < kNumTabs) tabs.push_back(tab_por_defecto(tabs.size() + 1));
  return tabs;
}

// Writes the JSON by hand to fix the key order and spacing that the tolerant reader searches for.
// Separators depend on the position, since JSON allows no comma after the last item.
std::string texto_de(const std::vector<TabBotonera>& tabs) {
  std::string out = "{\n  \"tabs\": [\n";
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    out += "    {\"nombre\": " + json_str(tabs[t].nombre) + ", \"botones\": [\n";
    const auto& botones = tabs[t].botones;
    for (std::size_t i = 0; i < botones.size(); ++i) {
      out += "      ";
      if (botones[i]) {
        out += "{\"ruta\": " + json_str(botones[i]->ruta) + ", \"nombre\": " + json_str(botones[i]->nombre) + "}";
      } else {
        out += "null";
      }
      out += i + 1 < botones.size() ? ",\n" : "\n";
    }
    out += "    ]}";
    out += t + 1 < tabs.size() ? ",\n" : "\n";
  }
  out += "  ]\n}";
  return out;
}

// Searches for a char, not a string: the literal "\0" passed as a C string would be empty and
// match everywhere.
bool tiene_nul(std::string_view texto) { return texto.find('\0') != std::string_view::npos; }

// Refuses what would not survive a round trip. A file with invalid UTF-8 loads no tabs at all, and
// a name or path with a NUL byte is dropped by `quitar_nul` on the next load.
Status validar(const std::vector<TabBotonera>& tabs) {
  for (const TabBotonera& tab : tabs) {
    if (!is_valid_utf8(tab.nombre) || tiene_nul(tab.nombre))
      return make_error(ui_text("err.boto_pestana_utf8", "el nombre de una pestaña no es UTF-8 válido"));
    for (const auto& b : tab.botones) {
      if (!b) continue;
      if (!is_valid_utf8(b->ruta) || !is_valid_utf8(b->nombre) || tiene_nul(b->ruta) || tiene_nul(b->nombre)) {
        return make_error(ui_text("err.boto_utf8", "la ruta o el nombre de un botón no es UTF-8 válido"));
      }
      // The path is handed on in line-based files (the player's button request), where a break would split it.
      if (b->ruta.find_first_of("\n\r\t") != std::string::npos) {
        return make_error(
            ui_text("err.boto_salto", "la ruta de un botón no puede llevar saltos de línea ni tabuladores: ") +
            b->ruta);
      }
    }
  }
  return {};
}

struct Lectura {
  std::vector<TabBotonera> tabs;  // as read, not filled up
  // True when the bytes were not taken over in full as strict JSON; it makes the next save keep a
  // backup.
  bool danado = false;
};

// Leaves out what holds a NUL byte: a tab's name goes back to its default, a button is emptied. True when any was.
bool quitar_nul(std::vector<TabBotonera>& tabs) {
  bool quitado = false;
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    if (tiene_nul(tabs[t].nombre)) {
      tabs[t].nombre = tab_por_defecto(t + 1).nombre;
      quitado = true;
    }
    for (auto& b : tabs[t].botones) {
      if (b && (tiene_nul(b->ruta) || tiene_nul(b->nombre))) {
        // The slot is emptied rather than removed, so the buttons after it keep their positions.
        b.reset();
        quitado = true;
      }
    }
  }
  return quitado;
}

// The one judgement of the file's bytes, for the reader and for the writer's backup alike.
Lectura leer_bytes(std::string_view bytes) {
  const std::string_view texto = without_utf8_bom(bytes);
  // Neither reader is tried on invalid UTF-8: the result has no tabs and is damaged, so the loader
  // shows defaults and the next save keeps the original bytes.
  if (!is_valid_utf8(texto)) return {{}, true};
  Lectura l;
  if (auto tabs = leer_estricto(texto)) {
    l.tabs = std::move(*tabs);
  } else {
    l.tabs = leer_tolerante(texto);
    l.danado = true;
  }
  if (quitar_nul(l.tabs)) l.danado = true;
  return l;
}

// The line of the first NUL byte, raw or escaped, for the message; none when the file holds none.
std::optional<std::size_t> linea_nul(std::string_view bytes) {
  std::size_t en = bytes.find('\0');
  // `npos` is the largest value, so this comparison also works when only one form is present, or
  // neither.
  if (const std::size_t escapado = bytes.find("\\u0000"); escapado < en) en = escapado;
  if (en == std::string_view::npos) return std::nullopt;
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(en), '\n')) + 1;
}

// Keeps a file that did not load cleanly, so whatever the tolerant reader missed can still be recovered by hand.
Status respaldar_si_danado(const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode)) {
    return make_error(ruta.string() + (S_ISFIFO(st.st_mode) ? ": es una FIFO" : ": es una carpeta") +
                      ", no un archivo: no se escribe en su lugar");
  }
  // An existing file that cannot be read can be neither judged nor copied, so the error stops the
  // save and the file stays.
  auto bytes = read_binary_file(ruta, kMaxBytesArchivo);
  if (!bytes) return make_error("no se pudo leer el archivo de la botonera para respaldarlo: " + bytes.error());
  if (!leer_bytes(*bytes).danado) return {};
  // Gets the bytes exactly as read, including a byte-order mark, not the text the readers worked
  // on.
  if (auto w = write_bak(ruta, *bytes); !w) {
    return make_error("no se pudo respaldar el archivo dañado de la botonera: " + w.error());
  }
  return {};
}

}  // namespace

// `n` counts from 1, so the first tab is "FX1"; all its slots are empty.
TabBotonera tab_por_defecto(std::size_t n) {
  return TabBotonera{"FX" + std::to_string(n), std::vector<std::optional<Boton>>(kBotonesPorTab)};
}

Result<fs::path> ruta_config() {
  auto data = data_dir();
  if (!data) return data;
  return *data / "botonera" / "config.json";
}

Status crear_directorios() {
  auto ruta = ruta_config();
  if (!ruta) return Error{ruta.error()};
  std::error_code ec;
  fs::create_directories(ruta->parent_path(), ec);
  if (ec) return make_error(ruta->parent_path().string() + ": " + ec.message());
  return {};
}

std::vector<TabBotonera> cargar() { return cargar_con_estado().tabs; }

Carga cargar_con_estado() {
  auto ruta = ruta_config();
  // Without a home folder there is nothing to load, which counts as plain defaults and not as an
  // error.
  if (!ruta) return {completar({}), false, std::nullopt};
  return cargar_de(*ruta);
}

// Always returns a usable board; the other two values tell whether it came from a damaged file or
// why the file was not read. Callers that show the defaults after an error need that reason, since
// the file may still hold other buttons.
Carga cargar_de(const fs::path& archivo) {
  const fs::path* ruta = &archivo;
  struct stat st {};
  if (::stat(ruta->c_str(), &st) != 0) {
    // A file that does not exist yet is normal, so the defaults come without an error.
    if (errno == ENOENT) return {completar({}), false, std::nullopt};
    return {completar({}), false, ruta->string() + ": " + std::strerror(errno)};
  }
  // Opening a FIFO for reading would wait for a writer; what is not a plain file is named for what it is.
  if (S_ISFIFO(st.st_mode)) return {completar({}), false, ruta->string() + ": es una FIFO, no un archivo"};
  if (S_ISDIR(st.st_mode)) return {completar({}), false, ruta->string() + ": es una carpeta, no un archivo"};
  // Sockets and devices end here. `stat` follows links, so a link to a regular file is accepted.
  if (!S_ISREG(st.st_mode)) return {completar({}), false, ruta->string() + ": no es un archivo regular"};
  auto bytes = read_binary_file(*ruta, kMaxBytesArchivo);
  if (!bytes) return {completar({}), false, bytes.error()};
  if (const auto linea = linea_nul(*bytes))
    log().warn("{}: línea {}: lleva un byte NUL; no se lee", ruta->string(), *linea);
  Lectura l = leer_bytes(*bytes);
  return {completar(std::move(l.tabs)), l.danado, std::nullopt};
}

// Cuts only the last extension: "/audio/risa.final.mp3" gives "risa.final". When there is no
// usable component, or it is not valid UTF-8, the path itself becomes the name.
std::string nombre_por_defecto(const std::string& ruta) {
  auto raiz = raiz_archivo(ruta);
  if (raiz && is_valid_utf8(*raiz)) return std::string(*raiz);
  return ruta;
}

// The order matters: validation comes before any folder is created, the size check before the
// backup, so a save refused for either leaves no new backup, and the backup before the write,
// which would destroy the damaged original. Any failure returns before the file is replaced.
Status guardar(const std::vector<TabBotonera>& tabs) {
  if (auto v = validar(tabs); !v) return v;
  auto ruta = ruta_config();
  if (!ruta) return Error{ruta.error()};
  if (auto d = crear_directorios(); !d) return d;
  const std::string texto = texto_de(tabs);
  if (auto cabe = check_size_bound(*ruta, texto.size(), kMaxBytesArchivo); !cabe) return cabe;
  if (auto b = respaldar_si_danado(*ruta); !b) return b;
  return write_file_atomic(*ruta, texto);
}

// Returns the text with its surrounding quotes. Bytes from 0x20 up, including those of UTF-8
// characters, are copied unchanged, so the input must already be valid UTF-8 for the result to be
// valid JSON.
std::string json_str(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // `char` may be signed; without the cast, the bytes of an accented letter would be negative,
    // pass the test below 0x20 and be escaped as control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Turns `npos` into an empty optional, so no caller can do arithmetic on it by mistake. A start
// past the end finds nothing.
std::optional<std::size_t> find_str(std::string_view text, std::string_view needle, std::size_t start) {
  if (start > text.size()) return std::nullopt;
  const std::size_t pos = text.find(needle, start);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

// Finds the key, then the next quote, and decodes up to the closing one. A string that is never
// closed gives what was read up to the end of the text, which lets the tolerant reader keep part
// of a truncated file.
std::optional<std::string> extract_string_after(std::string_view text, std::string_view key, std::size_t start) {
  auto k = find_str(text, key, start);
  if (!k) return std::nullopt;
  auto comilla = find_str(text, "\"", *k + key.size());
  if (!comilla) return std::nullopt;
  std::string out;
  std::size_t pos = *comilla + 1;
  while (pos < text.size() && text[pos] != '"') {
    if (text[pos] != '\\') {
      out += text[pos++];
      continue;
    }
    if (pos + 1 >= text.size()) break;  // a lone backslash at the very end is dropped
    const char e = text[pos + 1];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        // The escape has its own length, 6 or 12 bytes, so it moves the position itself and skips
        // the common step of two.
        if (const std::size_t usado = decodificar_u(text, pos, out); usado > 0) {
          pos += usado;
          continue;
        }
        // A malformed escape is kept as text: only the backslash and the "u" are consumed here,
        // and the characters after them are copied by the next rounds.
        out += "\\u";
        break;
      default:
        // An unknown escape keeps its backslash, so "\q" stays as those two characters and nothing
        // is lost.
        out += '\\';
        out += e;
    }
    pos += 2;
  }
  return out;
}

}  // namespace ov::storage_botonera
