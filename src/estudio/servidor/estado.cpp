/*
 * Reads the player's status, volumes and file signatures, and answers a failed read with a default
 * or nothing instead of an error.
 */
#include "estudio/servidor/estado.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/decimal.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace servidor {
namespace {

std::uint8_t volumen_por_defecto(const std::filesystem::path& ruta) {
  const double v = leer_f64(ruta);
  // `std::clamp` lets NaN through and converting NaN to an integer is undefined, so it is caught
  // first. Otherwise 45.9 gives 45 and 250 gives 100.
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 100.0));
}

}  // namespace

double leer_f64(const std::filesystem::path& ruta) {
  auto texto = ov::read_text_file(ruta);
  if (!texto) return 0.0;
  return ov::decimal_from_text(ov::trim_unicode(*texto)).value_or(0.0);
}

EstadoRemoto leer_estado(const std::filesystem::path& datos) {
  const auto tmp = datos / "tmp";
  if (auto texto = ov::read_text_file(tmp / "estado.json")) {
    if (auto estado = decodificar_estado(*texto)) return *estado;
  }
  EstadoRemoto estado;
  estado.upvol = volumen_por_defecto(tmp / "upvol");
  estado.downvol = volumen_por_defecto(tmp / "downvol");
  return estado;
}

std::optional<FirmaArchivo> firma_de(const std::filesystem::path& ruta) {
  struct stat st {};
  // `stat` follows symbolic links, so the signature of a link is that of the file it points to.
  if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
  return FirmaArchivo{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                      static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace servidor
