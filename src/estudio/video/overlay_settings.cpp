/*
 * Turns the three overlay records into file text and back through one shared set of templates.
 * Each record type has a `campos` overload that pairs the file's keys with pointers to the
 * record's members, and the generic read and write helpers work on that list alone. The public
 * functions only choose the record type and, in the overloads without a path, the default file. No
 * state is kept between calls.
 */
#include "estudio/video/overlay_settings.hpp"

#include <vector>

#include "common/home.hpp"
#include "estudio/video/settings_record.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

// The pointers lead into `c`, so the list must not outlive the record it was built from. A member
// missing here would be neither saved nor loaded, and the compiler would not notice; a new setting
// therefore needs a line here as well as in the struct.
std::vector<CampoRegistro> campos(PipConfig& c) {
  return {{"activo", &c.activo},
          {"cam_device", &c.cam_device},
          {"tamano_pct", &c.tamano_pct},
          {"posicion", &c.posicion},
          {"x", &c.x},
          {"y", &c.y}};
}

std::vector<CampoRegistro> campos(LogoConfig& c) {
  return {{"ruta", &c.ruta}, {"posicion", &c.posicion},     {"x", &c.x},
          {"y", &c.y},       {"tamano_pct", &c.tamano_pct}, {"activo", &c.activo}};
}

std::vector<CampoRegistro> campos(ClaquetaConfig& c) {
  return {{"texto", &c.texto},  {"posicion", &c.posicion}, {"x", &c.x},
          {"y", &c.y},          {"ancho", &c.ancho},       {"alto", &c.alto},
          {"radio", &c.radio},  {"bg_r", &c.bg_r},         {"bg_g", &c.bg_g},
          {"bg_b", &c.bg_b},    {"bg_alpha", &c.bg_alpha}, {"fg_r", &c.fg_r},
          {"fg_g", &c.fg_g},    {"fg_b", &c.fg_b},         {"font_size", &c.font_size},
          {"activo", &c.activo}};
}

// `campos` needs a mutable record because the same list also serves reading, so a const one is
// copied first. The copy is a named local so that the pointers stay valid while the text is built.
template <class R>
std::string serializar(const R& cfg) {
  R copia = cfg;
  return escribir_campos(campos(copia));
}

// Reading starts from a default record and fills it in place; on failure that record is dropped
// whole, so a half-filled one never reaches the caller.
template <class R>
std::optional<R> parsear(std::string_view texto) {
  R r;
  if (!leer_campos(texto, campos(r))) return std::nullopt;
  return r;
}

template <class R>
R cargar(const fs::path& archivo) {
  R r;
  // A fresh record is returned instead of `r`, since a failed read might already have changed some
  // members of `r`. The caller thus gets either the file's settings or the pure defaults, not a
  // mix.
  if (!cargar_registro(archivo, campos(r))) return R{};
  return r;
}

template <class R>
Status guardar(const R& cfg, const fs::path& archivo) {
  R copia = cfg;
  return guardar_registro(archivo, campos(copia));
}

}  // namespace

fs::path pip_config_path(const fs::path& home) { return data_folder(home) / "pip.json"; }
fs::path logo_config_path(const fs::path& home) { return data_folder(home) / "logo.json"; }
fs::path claqueta_config_path(const fs::path& home) { return data_folder(home) / "claqueta.json"; }
// The home folder is looked up on every call and not cached here.
fs::path pip_config_path() { return pip_config_path(home_dir_or_root()); }
fs::path logo_config_path() { return logo_config_path(home_dir_or_root()); }
fs::path claqueta_config_path() { return claqueta_config_path(home_dir_or_root()); }

std::string serializar_pip_config(const PipConfig& cfg) { return serializar(cfg); }
std::string serializar_logo_config(const LogoConfig& cfg) { return serializar(cfg); }
std::string serializar_claqueta_config(const ClaquetaConfig& cfg) { return serializar(cfg); }
// The record type must be named, because it appears only in the return type and cannot be deduced
// from the text.
std::optional<PipConfig> parsear_pip_config(std::string_view texto) { return parsear<PipConfig>(texto); }
std::optional<LogoConfig> parsear_logo_config(std::string_view texto) { return parsear<LogoConfig>(texto); }
std::optional<ClaquetaConfig> parsear_claqueta_config(std::string_view texto) { return parsear<ClaquetaConfig>(texto); }

PipConfig cargar_pip_config(const fs::path& archivo) { return cargar<PipConfig>(archivo); }
LogoConfig cargar_logo_config(const fs::path& archivo) { return cargar<LogoConfig>(archivo); }
ClaquetaConfig cargar_claqueta_config(const fs::path& archivo) { return cargar<ClaquetaConfig>(archivo); }
PipConfig cargar_pip_config() { return cargar_pip_config(pip_config_path()); }
LogoConfig cargar_logo_config() { return cargar_logo_config(logo_config_path()); }
ClaquetaConfig cargar_claqueta_config() { return cargar_claqueta_config(claqueta_config_path()); }

Status guardar_pip_config(const PipConfig& cfg, const fs::path& archivo) { return guardar(cfg, archivo); }
Status guardar_logo_config(const LogoConfig& cfg, const fs::path& archivo) { return guardar(cfg, archivo); }
Status guardar_claqueta_config(const ClaquetaConfig& cfg, const fs::path& archivo) { return guardar(cfg, archivo); }
// The status is dropped on purpose in these overloads; a caller that has to know whether the save
// worked must use the ones taking a path.
void guardar_pip_config(const PipConfig& cfg) { (void)guardar_pip_config(cfg, pip_config_path()); }
void guardar_logo_config(const LogoConfig& cfg) { (void)guardar_logo_config(cfg, logo_config_path()); }
void guardar_claqueta_config(const ClaquetaConfig& cfg) { (void)guardar_claqueta_config(cfg, claqueta_config_path()); }

}  // namespace ov
