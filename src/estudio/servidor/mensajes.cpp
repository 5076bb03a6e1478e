/*
 * Writes server messages, the status and the remote buttons as JSON, and reads the last two back.
 * Each record lists its fields through a static `campos` that calls a visitor with key and member,
 * so the same list drives the writing here and the reading in json_estricto. `escribir_valor`
 * chooses the form by type at compile time and recurses into lists and records. Output is appended
 * to one string, and the order of `campos` is the order of the keys.
 */
#include "estudio/servidor/mensajes.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "estudio/servidor/json_estricto.hpp"

namespace servidor {
namespace {

template <class T>
struct EsLista : std::false_type {};
template <class T>
struct EsLista<std::vector<T>> : std::true_type {};

// 24 bytes are enough: the longest 64-bit value, -9223372036854775808, takes 20. `std::to_chars`
// ignores the locale and writes 8-bit integers as numbers, not as characters.
template <class T>
void escribir_entero(std::string& salida, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  salida.append(buf, r.ptr);
}

// Declared ahead because values and records call each other.
template <class T>
void escribir_valor(std::string& salida, const T& v);

template <class R>
void escribir_registro(std::string& salida, const R& registro) {
  salida.push_back('{');
  bool primero = true;
  R::campos(registro, [&](std::string_view clave, const auto& miembro) {
    if (!primero) salida.push_back(',');
    primero = false;
    salida.push_back('"');
    salida.append(clave);  // our own keys: nothing to escape
    salida.append("\":");
    escribir_valor(salida, miembro);
  });
  salida.push_back('}');
}

// The last branch takes whatever is left as a record, so a field type with no branch and no
// `campos`, such as an optional, fails to compile instead of being written wrongly.
template <class T>
void escribir_valor(std::string& salida, const T& v) {
  // `bool` is an integral type too, so it has to be tested before the integral branch.
  if constexpr (std::is_same_v<T, bool>) {
    salida.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::string>) {
    escribir_texto(salida, v);
  } else if constexpr (std::is_same_v<T, double>) {
    escribir_real(salida, v);
  } else if constexpr (std::is_integral_v<T>) {
    escribir_entero(salida, v);
  } else if constexpr (EsLista<T>::value) {
    salida.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) salida.push_back(',');
      escribir_valor(salida, v[i]);
    }
    salida.push_back(']');
  } else {
    escribir_registro(salida, v);
  }
}

}  // namespace

// Copies unescaped stretches whole and stops only at quotes, backslashes and control bytes. Bytes
// from 0x80 up pass through untouched, so the caller must supply valid UTF-8.
void escribir_texto(std::string& salida, std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  salida.push_back('"');
  std::size_t tramo = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // As a plain signed char, a byte of a UTF-8 sequence would be negative, fall below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    salida.append(texto.data() + tramo, i - tramo);
    tramo = i + 1;
    switch (c) {
      case '"':
        salida.append("\\\"");
        break;
      case '\\':
        salida.append("\\\\");
        break;
      case '\b':
        salida.append("\\b");
        break;
      case '\t':
        salida.append("\\t");
        break;
      case '\n':
        salida.append("\\n");
        break;
      case '\f':
        salida.append("\\f");
        break;
      case '\r':
        salida.append("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        salida.append(escape, sizeof escape);
      }
    }
  }
  // The stretch after the last escape, or the whole text when there was none.
  salida.append(texto.data() + tramo, texto.size() - tramo);
  salida.push_back('"');
}

void escribir_real(std::string& salida, double valor) {
  // JSON has no way to write NaN or infinity.
  if (!std::isfinite(valor)) {
    salida.append("null");
    return;
  }
  // The shortest digits that read back to the same value, then our own layout around them.
  char buf[40];
  // Fits easily: the longest results, such as -1.7976931348623157e+308, take 24 characters.
  const auto r = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific);
  const std::string_view cientifico(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = cientifico.find('e');
  std::string_view mantisa = cientifico.substr(0, e);
  if (mantisa.starts_with('-')) {
    salida.push_back('-');
    mantisa.remove_prefix(1);
  }
  // The digits without the point; the value is d.ddd times ten to `exponente`. So 1234.5 arrives
  // as 1.2345e+03 and leaves "12345" and 3.
  std::string digitos;
  for (const char c : mantisa) {
    if (c != '.') digitos.push_back(c);
  }
  int exponente = 0;
  std::string_view exp_texto = cientifico.substr(e + 1);
  // `std::from_chars` rejects a leading "+" and would leave the exponent at 0.
  if (exp_texto.starts_with('+')) exp_texto.remove_prefix(1);
  std::from_chars(exp_texto.data(), exp_texto.data() + exp_texto.size(), exponente);

  // Plain notation from 0.00001 up to values below 1e16; outside that range the exponent form is
  // used.
  if (exponente >= -5 && exponente <= 15) {
    if (exponente >= 0) {
      const auto enteros = static_cast<std::size_t>(exponente) + 1;
      // A whole number: 100 has the digit "1" and three integer places, so two zeros are added.
      // The ".0" keeps it a real for readers that tell integers apart, and zero comes out as 0.0.
      if (digitos.size() <= enteros) {
        salida.append(digitos);
        salida.append(enteros - digitos.size(), '0');
        salida.append(".0");
      } else {
        // 1234.5 has four integer places: "1234", the point, "5".
        salida.append(digitos, 0, enteros);
        salida.push_back('.');
        salida.append(digitos, enteros, std::string::npos);
      }
    } else {
      salida.append("0.");
      // 0.00012 has exponent -4, so three zeros go between the point and "12".
      salida.append(static_cast<std::size_t>(-exponente - 1), '0');
      salida.append(digitos);
    }
    return;
  }
  salida.push_back(digitos[0]);
  if (digitos.size() > 1) {
    salida.push_back('.');
    salida.append(digitos, 1, std::string::npos);
  }
  salida.push_back('e');
  // The sign is always written and the exponent is not padded: 1e+16, 1e-7.
  salida.push_back(exponente < 0 ? '-' : '+');
  escribir_entero(salida, std::abs(exponente));
}

// The tag goes first, so each field can start with a comma without a test for the first one, and a
// message with no fields is still a complete object.
std::string codificar(const MsgServidor& mensaje) {
  std::string salida;
  salida.reserve(64);
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        salida.append("{\"tipo\":");
        escribir_texto(salida, M::kTipo);
        M::campos(m, [&](std::string_view clave, const auto& miembro) {
          salida.append(",\"");
          salida.append(clave);
          salida.append("\":");
          escribir_valor(salida, miembro);
        });
        salida.push_back('}');
      },
      mensaje);
  return salida;
}

std::string codificar_estado(const EstadoRemoto& estado) {
  std::string salida;
  salida.reserve(320);
  escribir_registro(salida, estado);
  return salida;
}

// Laid out over several lines with two-space steps. Values inside a button go through
// `escribir_valor` and stay compact.
std::string codificar_botonera(const std::vector<BotonRemoto>& botones) {
  // The loop below would leave an empty line between the brackets.
  if (botones.empty()) return "[]";
  std::string salida = "[\n";
  for (std::size_t i = 0; i < botones.size(); ++i) {
    if (i > 0) salida.append(",\n");
    salida.append("  {\n");
    bool primero = true;
    BotonRemoto::campos(botones[i], [&](std::string_view clave, const auto& miembro) {
      if (!primero) salida.append(",\n");
      primero = false;
      salida.append("    \"");
      salida.append(clave);
      salida.append("\": ");
      escribir_valor(salida, miembro);
    });
    salida.append("\n  }");
  }
  salida.append("\n]");
  return salida;
}

namespace {

// Runs the strict reader's three steps in order, each only if the one before passed: scan, fill
// the value from the root node, then refuse text after it. A wrong field is therefore reported
// ahead of trailing text. The first fault is returned with `que` in front, and the partly filled
// value is dropped.
template <class T>
ov::Result<T> decodificar_texto_entero(std::string_view texto, std::string_view que) {
  json_estricto::Documento doc;
  std::size_t fin = 0;
  // Null labels: these texts carry no tag that names an alternative.
  auto falla = json_estricto::analizar(texto, nullptr, doc, fin);
  T valor{};
  if (!falla) falla = json_estricto::leer(doc, 0, valor);
  if (!falla) falla = json_estricto::comprobar_resto(texto, fin);
  if (falla) return ov::make_error(std::string(que) + ": " + falla->texto);
  return valor;
}

}  // namespace

// Accepts an object, where unknown keys are ignored and a repeated or missing required field is
// refused, or a list with the fields in declaration order.
ov::Result<EstadoRemoto> decodificar_estado(std::string_view texto) {
  return decodificar_texto_entero<EstadoRemoto>(texto, "estado");
}

// The root must be a list. One bad button refuses the whole text; an empty list is valid and gives
// no buttons.
ov::Result<std::vector<BotonRemoto>> decodificar_botonera(std::string_view texto) {
  return decodificar_texto_entero<std::vector<BotonRemoto>>(texto, "botonera");
}

}  // namespace servidor
