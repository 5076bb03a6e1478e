/*
 * Walks the path from left to right, keeping the latest component that counts, so trailing slashes
 * change nothing.
 */
#include "ovpautaje/ultimo_componente.hpp"

namespace ov {

std::optional<std::string_view> ultimo_componente(std::string_view ruta) {
  std::optional<std::string_view> ultimo;
  std::size_t pos = 0;
  while (pos <= ruta.size()) {
    std::size_t fin = ruta.find('/', pos);
    if (fin == std::string_view::npos) fin = ruta.size();
    const std::string_view comp = ruta.substr(pos, fin - pos);
    if (!comp.empty() && comp != ".") ultimo = comp;
    pos = fin + 1;
  }
  // ".." is not resolved: "a/../b" still gives "b".
  if (ultimo && *ultimo == "..") return std::nullopt;
  return ultimo;
}

}  // namespace ov
