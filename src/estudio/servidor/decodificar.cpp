/*
 * Turns one line of JSON into a client message or a refusal. A table of message names and their
 * fields, derived once from the `MsgCliente` variant itself, goes to the scanner, which leaves the
 * index of the matched tag in `doc.etiqueta`; that index then picks the variant alternative whose
 * fields are read. Text after the value is judged last, from the position `fin` set by the
 * scanner.
 */
#include "estudio/servidor/decodificar.hpp"

#include <utility>

#include "estudio/servidor/json_estricto.hpp"

namespace servidor {
namespace {

using json_estricto::Documento;
using json_estricto::Etiquetas;
using json_estricto::Falla;

template <class M>
void agregar_alternativa(Etiquetas& etiquetas) {
  // Both vectors grow together, so one index names the same message in `nombres`, in `campos` and
  // in the variant.
  etiquetas.nombres.push_back(M::kTipo);
  std::vector<std::string_view> campos;
  M muestra{};
  M::campos(muestra, [&](std::string_view clave, auto&) { campos.push_back(clave); });
  etiquetas.campos.push_back(std::move(campos));
}

template <std::size_t... I>
Etiquetas construir_etiquetas(std::index_sequence<I...>) {
  Etiquetas etiquetas;
  (agregar_alternativa<std::variant_alternative_t<I, MsgCliente>>(etiquetas), ...);
  return etiquetas;
}

const Etiquetas& etiquetas() {
  static const Etiquetas tabla = construir_etiquetas(std::make_index_sequence<std::variant_size_v<MsgCliente>>());
  return tabla;
}

template <std::size_t I>
Falla decodificar_como(Documento& doc, MsgCliente& destino) {
  using M = std::variant_alternative_t<I, MsgCliente>;
  M mensaje{};
  const auto& raiz = doc.nodos[0];
  // The tag itself is never kept, so the positional fields start right after the root.
  Falla falla = raiz.clase == json_estricto::Nodo::Clase::Objeto
                    ? json_estricto::leer_objeto(doc, 0, mensaje)
                    : json_estricto::leer_posicional(doc, 1, raiz.fin, doc.elementos_raiz, mensaje, M::kTipo);
  // `destino` changes only when every field was read; after a failure it keeps its earlier value.
  if (!falla) destino = std::move(mensaje);
  return falla;
}

template <std::size_t... I>
Falla decodificar_alternativa(Documento& doc, std::size_t indice, MsgCliente& destino, std::index_sequence<I...>) {
  // The fold tests every index but decodes for the one equal to `indice`, turning a runtime number
  // into a compile-time type.
  Falla falla;
  ((indice == I ? (void)(falla = decodificar_como<I>(doc, destino)) : void()), ...);
  return falla;
}

}  // namespace

const std::vector<std::string_view>& nombres_de_mensajes() { return etiquetas().nombres; }

Decodificado decodificar_mensaje(std::string_view linea) {
  Documento doc;
  std::size_t fin = 0;
  if (auto rechazo = json_estricto::analizar(linea, &etiquetas(), doc, fin)) return std::move(*rechazo);
  // A negative tag index must stop here, before the cast to an unsigned type.
  if (doc.etiqueta < 0) return Rechazo{Motivo::FaltaTipo, "missing field `tipo`", std::nullopt};
  MsgCliente mensaje;
  if (auto falla = decodificar_alternativa(doc, static_cast<std::size_t>(doc.etiqueta), mensaje,
                                           std::make_index_sequence<std::variant_size_v<MsgCliente>>())) {
    return std::move(*falla);
  }
  // Only a message without fault is judged for what follows it.
  if (auto rechazo = json_estricto::comprobar_resto(linea, fin)) return std::move(*rechazo);
  return mensaje;
}

}  // namespace servidor
