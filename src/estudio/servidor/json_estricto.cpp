/*
 * Turns one JSON text into a flat, depth-first list of nodes, then reads typed values out of it,
 * refusing a value of the wrong kind instead of converting it. `analizar` drives nlohmann's event
 * reader, whose callbacks land in `Constructor`; given `Etiquetas`, it also resolves the message
 * name and skips fields that message does not have. `Cursor` and `Constructor` share one read
 * position, which lets a callback say where it stopped. Callers use the `leer` overloads by node
 * index once `analizar` has succeeded, and pass its `fin_valor` to `comprobar_resto`.
 */
#include "estudio/servidor/json_estricto.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/text.hpp"

namespace servidor::json_estricto {
namespace {

using Clase = Nodo::Clase;

// A pointer over the line that tells how far the scanner has read, so a fault found in a callback
// (which gets no position from the reader) can still say where it stands.
class Cursor {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Cursor() = default;
  Cursor(const char* p, const char** leido) : p_(p), leido_(leido) {}
  reference operator*() const { return *p_; }
  // Copies share `leido_`, so whichever copy the reader advances, the common position moves to
  // just past the byte taken.
  Cursor& operator++() {
    *leido_ = ++p_;
    return *this;
  }
  Cursor operator++(int) {
    Cursor antes = *this;
    ++*this;
    return antes;
  }
  // Only the place in the text counts; the end cursor compares equal once the reader reaches it.
  bool operator==(const Cursor& otro) const { return p_ == otro.p_; }

 private:
  const char* p_ = nullptr;
  const char** leido_ = nullptr;
};

// The four blanks JSON itself allows; other Unicode spaces count as content.
bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column (in characters) of byte `offset`, both from 1.
Posicion posicion_en(std::string_view texto, std::size_t offset) {
  offset = std::min(offset, texto.size());
  Posicion p;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (texto[i] == '\n') {
      ++p.linea;
      inicio = i + 1;
    }
  }
  for (std::size_t i = inicio; i < offset; ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) ++p.columna;
  }
  return p;
}

Rechazo con_posicion(Motivo motivo, std::string texto, std::string_view linea, std::size_t offset) {
  const Posicion p = posicion_en(linea, offset);
  texto += " at line " + std::to_string(p.linea) + ", column " + std::to_string(p.columna);
  return Rechazo{motivo, std::move(texto), p};
}

// The reader's own description without its "[json.exception…] parse error at line…:" preamble.
std::string descripcion_de(const nlohmann::detail::exception& ex) {
  std::string_view texto = ex.what();
  if (texto.starts_with("[json.exception")) {
    if (const auto cierre = texto.find("] "); cierre != std::string_view::npos) texto.remove_prefix(cierre + 2);
  }
  if (texto.starts_with("parse error")) {
    if (const auto dos_puntos = texto.find(": "); dos_puntos != std::string_view::npos) {
      texto.remove_prefix(dos_puntos + 2);
    }
  }
  return std::string(texto);
}

// Receives the reader's events in text order and appends the nodes to `doc_`. A callback that
// returns false stops the reading, having left its reason in `falla` first. Containers being
// skipped still count towards the depth, but add no nodes and do not enter `pila_`.
class Constructor {
 public:
  Constructor(std::string_view texto, const Etiquetas* etiquetas, Documento& doc, const char* const* leido)
      : texto_(texto), etiquetas_(etiquetas), doc_(doc), leido_(leido) {}

  bool null() { return escalar(Nodo{}); }
  bool boolean(bool v) {
    Nodo n;
    n.clase = Clase::Logico;
    n.logico = v;
    return escalar(std::move(n));
  }
  bool number_integer(std::int64_t v) {
    Nodo n;
    // The reader brings integers written with a minus sign here. "-0" arrives as 0 and becomes
    // `Natural`, so an `Entero` node built by this class is below zero.
    if (v >= 0) {
      n.clase = Clase::Natural;
      n.natural = static_cast<std::uint64_t>(v);
    } else {
      n.clase = Clase::Entero;
      n.entero = v;
    }
    return escalar(std::move(n));
  }
  bool number_unsigned(std::uint64_t v) {
    Nodo n;
    n.clase = Clase::Natural;
    n.natural = v;
    return escalar(std::move(n));
  }
  bool number_float(double v, const std::string& escrito) {
    Nodo n;
    n.clase = Clase::Real;
    n.real = v;
    // The spelling is kept so a refusal can quote 1.50 as it was written. Integers too large for
    // 64 bits also arrive here, as `Real`, and the integer readers then refuse them.
    n.texto = escrito;
    return escalar(std::move(n));
  }
  bool string(std::string& v) {
    Nodo n;
    n.clase = Clase::Texto;
    n.texto = std::move(v);
    return escalar(std::move(n));
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // JSON text never yields binary values
  bool start_object(std::size_t) { return abrir(Clase::Objeto); }
  bool start_array(std::size_t) { return abrir(Clase::Lista); }
  bool end_object() { return cerrar(); }
  bool end_array() { return cerrar(); }

  bool key(std::string& k) {
    if (omitir_nivel_ != 0) return true;
    // Only keys of the root object are filtered; keys of nested objects are stored unchecked.
    // Fields that come before `tipo` are stored whatever their name, since the message is not
    // known yet. In {"x":1,"tipo":"A","y":2}, with neither a field of A, `x` gets a node and `y`
    // does not.
    if (etiquetas_ != nullptr && profundidad_ == 1 && raiz_ == Clase::Objeto) {
      if (k == "tipo") {
        if (tipo_visto_) {
          falla = con_posicion(Motivo::TipoDuplicado, "duplicate field `tipo`", texto_, leidos() - 1);
          return false;
        }
        tipo_visto_ = true;
        // The flag is taken up by the value that follows, which `destino` sends to `etiqueta`; the
        // name itself gets no node.
        esperando_etiqueta_ = true;
        return true;
      }
      if (doc_.etiqueta >= 0) {
        const auto& campos = etiquetas_->campos[static_cast<std::size_t>(doc_.etiqueta)];
        if (std::find(campos.begin(), campos.end(), k) == campos.end()) {
          omitir_siguiente_ = true;
          return true;
        }
      }
    }
    clave_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t posicion, const std::string&, const nlohmann::detail::exception& ex) {
    // The reader quotes the bytes it last read, which may be broken UTF-8.
    std::string descripcion = ov::to_valid_utf8(descripcion_de(ex));
    if (!descripcion.starts_with("syntax error")) descripcion = "syntax error: " + descripcion;
    // The reader counts the bytes read, from 1, so one less is the offset of the byte it stopped
    // at.
    falla = con_posicion(Motivo::Sintaxis, std::move(descripcion), texto_, posicion > 0 ? posicion - 1 : 0);
    return false;
  }

  // The first fault found; it is set before a callback returns false and `analizar` hands it on.
  std::optional<Rechazo> falla;
  // Offset just past the bracket that closes the root value.
  std::size_t fin_valor = 0;

 private:
  enum class Destino { Guardar, Omitir, Etiqueta };

  std::size_t leidos() const { return static_cast<std::size_t>(*leido_ - texto_.data()); }

  // Where a value that stands directly in container level `nivel` goes.
  Destino destino(int nivel) {
    // Each value must ask only once: the answer uses up the pending flags or counts a root array
    // element.
    if (etiquetas_ == nullptr || nivel != 1) return Destino::Guardar;
    if (raiz_ == Clase::Objeto) {
      if (esperando_etiqueta_) {
        esperando_etiqueta_ = false;
        return Destino::Etiqueta;
      }
      if (omitir_siguiente_) {
        omitir_siguiente_ = false;
        return Destino::Omitir;
      }
      return Destino::Guardar;
    }
    // In the array form the first element is the message name and the rest are fields by position.
    // For a message of two fields, ["A",1,2,3] stores 1 and 2 and skips 3, but `elementos_raiz`
    // still ends at 3, so the surplus stays visible. `etiqueta` is set by then, because a bad
    // first element stops the reading.
    ++elementos_;
    if (elementos_ == 1) return Destino::Etiqueta;
    doc_.elementos_raiz = elementos_ - 1;
    const auto& campos = etiquetas_->campos[static_cast<std::size_t>(doc_.etiqueta)];
    return doc_.elementos_raiz > campos.size() ? Destino::Omitir : Destino::Guardar;
  }

  bool etiqueta(const Nodo& n) {
    if (n.clase != Clase::Texto) {
      falla = con_posicion(Motivo::TipoNoTexto, "invalid type: " + describir(n) + ", expected a message name (string)",
                           texto_, leidos() - 1);
      return false;
    }
    const auto& nombres = etiquetas_->nombres;
    const auto it = std::find(nombres.begin(), nombres.end(), n.texto);
    if (it == nombres.end()) {
      std::string lista;
      for (const auto nombre : nombres) {
        if (!lista.empty()) lista += ", ";
        lista += nombre;
      }
      std::string nombre;
      escribir_texto(nombre, n.texto);
      falla = con_posicion(Motivo::TipoDesconocido, "unknown message name " + nombre + ", expected one of " + lista,
                           texto_, leidos() - 1);
      return false;
    }
    // The position in `nombres` is also the index used for `campos`, so both lists must keep the
    // same order.
    doc_.etiqueta = static_cast<int>(it - nombres.begin());
    return true;
  }

  void guardar(Nodo&& n) {
    n.clave = std::move(clave_);
    // A moved-from string has no guaranteed content; clearing it gives array elements and the root
    // an empty key.
    clave_.clear();
    // `fin` is the index after the node's last descendant. A scalar's is final here, while a
    // container's is corrected by `cerrar`. Read without labels, [1,[2,3]] gives nodes 0 to 4 with
    // `fin` 5, 2, 5, 4 and 5.
    n.fin = static_cast<std::uint32_t>(doc_.nodos.size() + 1);
    doc_.nodos.push_back(std::move(n));
  }

  bool escalar(Nodo&& n) {
    if (omitir_nivel_ != 0) return true;
    if (profundidad_ == 0) {
      // The start is searched again from the beginning because the reader may already have gone
      // past the value: a number ends only when the byte after it has been read.
      std::size_t inicio = 0;
      while (inicio < texto_.size() && es_blanco(texto_[inicio])) ++inicio;
      falla = con_posicion(Motivo::NoEsMensaje,
                           "invalid type: " + describir(n) + ", expected " +
                               (etiquetas_ != nullptr ? "a client message (object or array)" : "an object or array"),
                           texto_, inicio);
      return false;
    }
    switch (destino(profundidad_)) {
      case Destino::Omitir:
        return true;
      case Destino::Etiqueta:
        return etiqueta(n);
      case Destino::Guardar:
        break;
    }
    guardar(std::move(n));
    return true;
  }

  bool abrir(Clase clase) {
    const int nivel = profundidad_;
    // Counted before the skip test, so the nesting limit holds inside ignored fields too.
    if (++profundidad_ > kProfundidadMaxima) {
      falla = con_posicion(Motivo::Anidamiento,
                           "nesting limit of " + std::to_string(kProfundidadMaxima) + " levels exceeded", texto_,
                           leidos() - 1);
      return false;
    }
    if (omitir_nivel_ != 0) return true;
    if (nivel == 0) {
      raiz_ = clase;
    } else {
      switch (destino(nivel)) {
        case Destino::Omitir:
          // Everything up to the matching close is dropped, nested containers included.
          omitir_nivel_ = profundidad_;
          return true;
        case Destino::Etiqueta: {
          // A container can never be a message name; this node exists only so that `etiqueta` can
          // describe it in the refusal.
          Nodo n;
          n.clase = clase;
          return etiqueta(n);
        }
        case Destino::Guardar:
          break;
      }
    }
    Nodo n;
    n.clase = clase;
    // Taken before `guardar` appends, so the size is the index the container is about to get.
    pila_.push_back(static_cast<std::uint32_t>(doc_.nodos.size()));
    guardar(std::move(n));
    return true;
  }

  bool cerrar() {
    if (omitir_nivel_ != 0) {
      // Skipping ends only at the container that began it. If that one opened at level 2, closing
      // a child at level 3 leaves the skip on. `pila_` is untouched because `abrir` pushed nothing
      // for either.
      if (profundidad_ == omitir_nivel_) omitir_nivel_ = 0;
      --profundidad_;
      return true;
    }
    --profundidad_;
    // All descendants are stored by now, so the size is the index just after the last of them.
    doc_.nodos[pila_.back()].fin = static_cast<std::uint32_t>(doc_.nodos.size());
    pila_.pop_back();
    if (profundidad_ == 0) fin_valor = leidos();
    return true;
  }

  std::string_view texto_;
  const Etiquetas* etiquetas_;
  Documento& doc_;
  const char* const* leido_;

  int profundidad_ = 0;
  int omitir_nivel_ = 0;  // level of the container being skipped; 0 when none
  Clase raiz_ = Clase::Nulo;
  std::string clave_;
  std::vector<std::uint32_t> pila_;
  bool tipo_visto_ = false;
  bool esperando_etiqueta_ = false;
  bool omitir_siguiente_ = false;
  std::size_t elementos_ = 0;
};

std::string numero(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::optional<Rechazo> analizar(std::string_view texto, const Etiquetas* etiquetas, Documento& doc,
                                std::size_t& fin_valor) {
  doc = Documento{};
  const char* leido = texto.data();
  // `leido` is shared by both cursors and the constructor, and must outlive the parse.
  Constructor constructor(texto, etiquetas, doc, &leido);
  const Cursor inicio(texto.data(), &leido);
  const Cursor fin(texto.data() + texto.size(), &leido);
  // Not strict: what follows the value is judged by the caller, after the fields, so a field
  // fault is named before trailing characters.
  const bool ok = nlohmann::json::sax_parse(inicio, fin, &constructor, nlohmann::json::input_format_t::json, false);
  // Asked before `ok`, since a callback's refusal also makes the parse return false and its reason
  // would be lost. On failure `fin_valor` is left unset and `doc` may hold part of the nodes.
  if (constructor.falla) return constructor.falla;
  if (!ok) return Rechazo{Motivo::Sintaxis, "syntax error", std::nullopt};
  fin_valor = constructor.fin_valor;
  return std::nullopt;
}

std::optional<Rechazo> comprobar_resto(std::string_view texto, std::size_t desde) {
  for (std::size_t i = desde; i < texto.size(); ++i) {
    // Blanks after the value are allowed; the first other byte is the one reported.
    if (!es_blanco(texto[i])) return con_posicion(Motivo::Sobrante, "trailing characters", texto, i);
  }
  return std::nullopt;
}

std::string describir(const Nodo& nodo) {
  switch (nodo.clase) {
    case Clase::Nulo:
      return "null";
    case Clase::Logico:
      return nodo.logico ? "boolean true" : "boolean false";
    case Clase::Entero:
      return "integer " + std::to_string(nodo.entero);
    case Clase::Natural:
      return "integer " + numero(nodo.natural);
    case Clase::Real:
      return "floating-point number " + nodo.texto;
    case Clase::Texto: {
      std::string s = "string ";
      // Text goes through `escribir_texto` instead of being pasted in raw, as `etiqueta` does with
      // an unknown name.
      escribir_texto(s, nodo.texto);
      return s;
    }
    case Clase::Lista:
      return "an array";
    case Clase::Objeto:
      return "an object";
  }
  return "a value";
}

// For a node of the wrong kind, such as text where a number belongs. This refusal and the ones
// built below carry no position.
Rechazo clase_incorrecta(const Nodo& nodo, std::string_view esperado) {
  return Rechazo{Motivo::ClaseIncorrecta, "invalid type: " + describir(nodo) + ", expected " + std::string(esperado),
                 std::nullopt};
}

// For a node of an accepted kind whose value does not fit, such as 300 for a byte.
Rechazo fuera_de_rango(const Nodo& nodo, std::string_view esperado) {
  return Rechazo{Motivo::FueraDeRango, "invalid value: " + describir(nodo) + ", expected " + std::string(esperado),
                 std::nullopt};
}

Rechazo campo_duplicado(std::string_view campo) {
  return Rechazo{Motivo::CampoDuplicado, "duplicate field `" + std::string(campo) + "`", std::nullopt};
}

Rechazo falta_campo(std::string_view campo) {
  return Rechazo{Motivo::FaltaCampo, "missing field `" + std::string(campo) + "`", std::nullopt};
}

Rechazo muy_corto(std::size_t dados, std::size_t esperados, std::string_view de) {
  // `de` names what was being read: 1 given of 2 reads "invalid length 1, expected … with 2
  // elements".
  return Rechazo{Motivo::MuyCorto,
                 "invalid length " + std::to_string(dados) + ", expected " + std::string(de) + " with " +
                     std::to_string(esperados) + (esperados == 1 ? " element" : " elements"),
                 std::nullopt};
}

Rechazo muy_largo(std::size_t dados, std::size_t esperados) {
  return Rechazo{Motivo::MuyLargo,
                 "invalid length " + std::to_string(dados) + ", expected " + std::to_string(esperados) +
                     (esperados == 1 ? " element" : " elements"),
                 std::nullopt};
}

namespace {
constexpr std::string_view kByte = "a byte (integer 0 to 255)";
constexpr std::string_view kSize = "a size (integer 0 to 18446744073709551615)";
constexpr std::string_view kI32 = "a 32-bit integer";

// A non-negative integer node's value; nothing for any other node.
std::optional<std::uint64_t> natural_de(const Nodo& n) {
  if (n.clase == Clase::Natural) return n.natural;
  if (n.clase == Clase::Entero && n.entero == 0) return 0;  // -0
  return std::nullopt;
}
}  // namespace

Falla leer(Documento& d, std::uint32_t i, std::string& destino) {
  Nodo& n = d.nodos[i];
  if (n.clase != Clase::Texto) return clase_incorrecta(n, "text");
  // The text is moved out, so a node can be read as text once. On a refusal `destino` keeps its
  // earlier value.
  destino = std::move(n.texto);
  return std::nullopt;
}

Falla leer(Documento& d, std::uint32_t i, std::optional<std::string>& destino) {
  Nodo& n = d.nodos[i];
  // An explicit null empties `destino`, whatever it held before.
  if (n.clase == Clase::Nulo) {
    destino.reset();
    return std::nullopt;
  }
  if (n.clase != Clase::Texto) return clase_incorrecta(n, "text or null");
  destino = std::move(n.texto);
  return std::nullopt;
}

Falla leer(Documento& d, std::uint32_t i, bool& destino) {
  const Nodo& n = d.nodos[i];
  if (n.clase != Clase::Logico) return clase_incorrecta(n, "a flag (true or false)");
  destino = n.logico;
  return std::nullopt;
}

Falla leer(Documento& d, std::uint32_t i, std::uint8_t& destino) {
  const Nodo& n = d.nodos[i];
  // Negative integers pass this test so that -1 is refused as out of range, not as a wrong type.
  // 3.0 is a `Real` and is refused here even though its value is whole.
  if (n.clase != Clase::Natural && n.clase != Clase::Entero) return clase_incorrecta(n, kByte);
  const auto v = natural_de(n);
  if (!v || *v > 255) return fuera_de_rango(n, kByte);
  destino = static_cast<std::uint8_t>(*v);
  return std::nullopt;
}

Falla leer(Documento& d, std::uint32_t i, std::int32_t& destino) {
  const Nodo& n = d.nodos[i];
  if (n.clase == Clase::Natural) {
    // Compared as unsigned 64-bit before narrowing; a plain cast could turn 4294967301 into 5.
    if (n.natural > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return fuera_de_rango(n, kI32);
    }
    destino = static_cast<std::int32_t>(n.natural);
    return std::nullopt;
  }
  if (n.clase == Clase::Entero) {
    // Only the lower limit needs a test, because the parser gives `Entero` to negative numbers
    // alone.
    if (n.entero < std::numeric_limits<std::int32_t>::min()) return fuera_de_rango(n, kI32);
    destino = static_cast<std::int32_t>(n.entero);
    return std::nullopt;
  }
  return clase_incorrecta(n, kI32);
}

Falla leer(Documento& d, std::uint32_t i, std::uint64_t& destino) {
  const Nodo& n = d.nodos[i];
  if (n.clase != Clase::Natural && n.clase != Clase::Entero) return clase_incorrecta(n, kSize);
  const auto v = natural_de(n);
  // Any `Natural` fits the full 64-bit range, so what fails here is a negative number.
  if (!v) return fuera_de_rango(n, kSize);
  destino = *v;
  return std::nullopt;
}

Falla leer(Documento& d, std::uint32_t i, double& destino) {
  const Nodo& n = d.nodos[i];
  switch (n.clase) {
    case Clase::Natural:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      destino = static_cast<double>(n.natural);
      return std::nullopt;
    case Clase::Entero:
      destino = static_cast<double>(n.entero);
      return std::nullopt;
    case Clase::Real:
      destino = n.real;
      return std::nullopt;
    default:
      return clase_incorrecta(n, "a number");
  }
}

Falla leer(Documento& d, std::uint32_t i, std::vector<std::string>& destino) {
  const Nodo& lista = d.nodos[i];
  if (lista.clase != Clase::Lista) return clase_incorrecta(lista, "a list of text");
  // Unlike the single-value readers, this one changes `destino` before it is done: a refusal
  // midway leaves the elements read so far.
  destino.clear();
  // Children start right after the list, and each `fin` leads to the next sibling. An empty list
  // has `fin` equal to i + 1, so the loop does not run.
  for (std::uint32_t j = i + 1; j < lista.fin; j = d.nodos[j].fin) {
    Nodo& n = d.nodos[j];
    if (n.clase != Clase::Texto) return clase_incorrecta(n, "text");
    destino.push_back(std::move(n.texto));
  }
  return std::nullopt;
}

}  // namespace servidor::json_estricto
