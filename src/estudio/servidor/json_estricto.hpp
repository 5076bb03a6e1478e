#pragma once
// The strict JSON reading shared by the client-message decoder and the readers of the status and
// remote button files: one scan that refuses syntax faults, too deep nesting and (for messages) a
// bad tag as soon as it meets them, keeping every other value in document order (duplicate keys
// included, which a DOM would fold); then typed readers that fill our records from it.
// Internal to the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "estudio/servidor/decodificar.hpp"

namespace servidor::json_estricto {

inline constexpr int kProfundidadMaxima = 127;

struct Nodo {
  enum class Clase : std::uint8_t { Nulo, Logico, Entero, Natural, Real, Texto, Lista, Objeto };
  Clase clase = Clase::Nulo;
  bool logico = false;
  std::int64_t entero = 0;    // Entero: a negative integer (or -0)
  std::uint64_t natural = 0;  // Natural: a non-negative integer
  double real = 0;            // Real
  std::string clave;          // the member's key inside an object
  std::string texto;          // Texto; for Real, the number as written
  std::uint32_t fin = 0;      // index just past this node's subtree
};

// Message mode: the names of the alternatives and each one's field names.
struct Etiquetas {
  std::vector<std::string_view> nombres;
  std::vector<std::vector<std::string_view>> campos;
};

struct Documento {
  std::vector<Nodo> nodos;         // pre-order; nodos[0] is the root
  int etiqueta = -1;               // message mode: the alternative named by the tag
  std::size_t elementos_raiz = 0;  // message mode, positional form: elements after the tag
};

// Scans `texto` into `doc`. A fault met while scanning comes back at once; values under keys that
// the chosen alternative does not have are checked but not kept. Nothing after the root value is
// looked at: the caller decodes first and then calls `comprobar_resto`.
std::optional<Rechazo> analizar(std::string_view texto, const Etiquetas* etiquetas, Documento& doc,
                                std::size_t& fin_valor);

// Refuses anything but blanks (space, TAB, CR, LF) from `desde` to the end.
std::optional<Rechazo> comprobar_resto(std::string_view texto, std::size_t desde);

using Falla = std::optional<Rechazo>;

std::string describir(const Nodo& nodo);
Rechazo clase_incorrecta(const Nodo& nodo, std::string_view esperado);
Rechazo fuera_de_rango(const Nodo& nodo, std::string_view esperado);
Rechazo campo_duplicado(std::string_view campo);
Rechazo falta_campo(std::string_view campo);
Rechazo muy_corto(std::size_t dados, std::size_t esperados, std::string_view de);
Rechazo muy_largo(std::size_t dados, std::size_t esperados);

Falla leer(Documento& d, std::uint32_t i, std::string& destino);
Falla leer(Documento& d, std::uint32_t i, std::optional<std::string>& destino);
Falla leer(Documento& d, std::uint32_t i, bool& destino);
Falla leer(Documento& d, std::uint32_t i, std::uint8_t& destino);
Falla leer(Documento& d, std::uint32_t i, std::int32_t& destino);
Falla leer(Documento& d, std::uint32_t i, std::uint64_t& destino);
Falla leer(Documento& d, std::uint32_t i, double& destino);
Falla leer(Documento& d, std::uint32_t i, std::vector<std::string>& destino);
template <class R>
Falla leer(Documento& d, std::uint32_t i, std::vector<R>& destino);
template <class R>
Falla leer(Documento& d, std::uint32_t i, R& destino) requires requires {
  R::kNombre;
};

template <class T>
struct EsOpcional : std::false_type {};
template <class T>
struct EsOpcional<std::optional<T>> : std::true_type {};

template <class T>
std::size_t contar_campos() {
  T muestra{};
  std::size_t n = 0;
  T::campos(muestra, [&](std::string_view, auto&) { ++n; });
  return n;
}

// Object form: the members of node `obj` matched to `destino`'s fields by key, in document order;
// keys that are no field are ignored; a field given twice or missing is refused.
template <class T>
Falla leer_objeto(Documento& d, std::uint32_t obj, T& destino) {
  std::uint32_t vistos = 0;  // one bit per field; no record has more than 32
  for (std::uint32_t i = obj + 1; i < d.nodos[obj].fin; i = d.nodos[i].fin) {
    const std::string& clave = d.nodos[i].clave;  // keys stay; only texts are moved out
    Falla falla;
    std::uint32_t k = 0;
    T::campos(destino, [&](std::string_view nombre, auto& miembro) {
      if (!falla && nombre == clave) {
        if (vistos & (1u << k)) {
          falla = campo_duplicado(nombre);
        } else {
          vistos |= 1u << k;
          falla = leer(d, i, miembro);
        }
      }
      ++k;
    });
    if (falla) return falla;
  }
  Falla falla;
  std::uint32_t k = 0;
  T::campos(destino, [&](std::string_view nombre, auto& miembro) {
    using Miembro = std::remove_cvref_t<decltype(miembro)>;
    if (!falla && !(vistos & (1u << k)) && !EsOpcional<Miembro>::value) falla = falta_campo(nombre);
    ++k;
  });
  return falla;
}

// Positional form: the nodes from `primero` (siblings up to `fin`) are the fields in declaration
// order; `dados` is how many elements the client gave (some may not have been kept).
template <class T>
Falla leer_posicional(Documento& d, std::uint32_t primero, std::uint32_t fin, std::size_t dados, T& destino,
                      std::string_view de) {
  Falla falla;
  std::uint32_t i = primero;
  std::size_t k = 0;
  const std::size_t n = contar_campos<T>();
  T::campos(destino, [&](std::string_view, auto& miembro) {
    if (falla) return;
    if (i >= fin) {
      falla = muy_corto(dados, n, de);
      return;
    }
    falla = leer(d, i, miembro);
    i = d.nodos[i].fin;
    ++k;
  });
  if (falla) return falla;
  if (dados > n) return muy_largo(dados, n);
  return std::nullopt;
}

template <class R>
Falla leer(Documento& d, std::uint32_t i, R& destino) requires requires {
  R::kNombre;
}
{
  const Nodo& nodo = d.nodos[i];
  if (nodo.clase == Nodo::Clase::Objeto) return leer_objeto(d, i, destino);
  if (nodo.clase == Nodo::Clase::Lista) {
    std::size_t dados = 0;
    for (std::uint32_t j = i + 1; j < nodo.fin; j = d.nodos[j].fin) ++dados;
    return leer_posicional(d, i + 1, nodo.fin, dados, destino, R::kNombre);
  }
  return clase_incorrecta(nodo, "the record " + std::string(R::kNombre));
}

template <class R>
Falla leer(Documento& d, std::uint32_t i, std::vector<R>& destino) {
  const Nodo& nodo = d.nodos[i];
  if (nodo.clase != Nodo::Clase::Lista) return clase_incorrecta(nodo, "a list of " + std::string(R::kNombre));
  destino.clear();
  const std::uint32_t fin = nodo.fin;
  for (std::uint32_t j = i + 1; j < fin; j = d.nodos[j].fin) {
    R elemento{};
    if (auto falla = leer(d, j, elemento)) return falla;
    destino.push_back(std::move(elemento));
  }
  return std::nullopt;
}

}  // namespace servidor::json_estricto
