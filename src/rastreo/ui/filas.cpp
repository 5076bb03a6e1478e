/*
 * Works out the plain values the finder shows: a row's title and folder, the status text and the
 * window size. A FilaResultado computes its title and folder once, when it is made, while its
 * duration comes later through poner_duracion, which tells the bound row by signal.
 */
#include "rastreo/ui/filas.hpp"

#include <algorithm>

#include "common/line_text.hpp"
#include "common/text.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov::ui {

std::string titulo_fila(std::string_view ruta) {
  std::string stem = line_text::file_stem(ruta);
  if (stem.empty() || !is_valid_utf8(stem)) return "Audio";
  return stem;
}

std::string carpeta_fila(std::string_view ruta) {
  // Trailing separators belong to no component.
  while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
  const std::size_t barra = ruta.rfind('/');
  if (barra == std::string_view::npos) return "";
  // "/a.mp3" gives "/", while "/" alone has no parent and gives an empty text.
  if (barra == 0) return ruta.size() > 1 ? "/" : "";
  return to_valid_utf8(ruta.substr(0, barra));
}

std::string texto_estado(std::string_view plantilla, std::size_t n, std::string_view consulta) {
  return i18n::fill(plantilla, {{"{n}", std::to_string(n)}, {"{q}", to_valid_utf8(consulta)}});
}

TamanioBuscador tamanio_buscador(int ancho_monitor, int alto_monitor) {
  // A 1920 × 1080 monitor gives 950 × 680, a 640 × 480 one 620 × 400.
  return {std::min(std::max(ancho_monitor - 20, 600), 950), std::min(std::max(alto_monitor - 90, 400), 680)};
}

Glib::RefPtr<FilaResultado> FilaResultado::create(std::size_t numero, std::string ruta) {
  return Glib::make_refptr_for_instance<FilaResultado>(new FilaResultado(numero, std::move(ruta)));
}

// The title and folder are computed from ruta_, so it must stay declared before them.
FilaResultado::FilaResultado(std::size_t numero, std::string ruta)
    : Glib::ObjectBase(typeid(FilaResultado)),
      numero_(numero),
      ruta_(std::move(ruta)),
      titulo_(titulo_fila(ruta_)),
      carpeta_(carpeta_fila(ruta_)) {}

void FilaResultado::poner_duracion(std::string texto) {
  duracion_ = std::move(texto);
  // The text is stored first because handlers read duracion().
  signal_duracion_.emit();
}

}  // namespace ov::ui
