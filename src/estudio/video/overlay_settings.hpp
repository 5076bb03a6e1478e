#pragma once
// The settings of the three video overlays, each in a file of its own in the data folder:
// picture-in-picture (pip.json), station logo (logo.json) and clapperboard card (claqueta.json).
// A file that does not read as its whole record gives the complete defaults, silently; every save
// replaces the file atomically. Only the player touches these files.
// thread: GTK main thread (the in-memory copies are GUI state); the pure functions anywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ov {

struct PipConfig {
  bool activo = false;
  std::string cam_device;  // "/dev/videoN"; empty = none
  std::uint32_t tamano_pct = 25;
  std::string posicion = "BR";  // "TL", "TR", "BL", "BR", "Center" or "Custom"
  std::int32_t x = 16;
  std::int32_t y = 16;
  bool operator==(const PipConfig&) const = default;
};

struct LogoConfig {
  std::string ruta;  // image file; empty = none
  std::string posicion = "TR";
  std::int32_t x = 16;
  std::int32_t y = 16;
  std::uint32_t tamano_pct = 15;
  bool activo = false;
  bool operator==(const LogoConfig&) const = default;
};

struct ClaquetaConfig {
  std::string texto;
  std::string posicion = "Bottom";  // "Top", "Center", "Bottom" or "Custom"
  std::int32_t x = 16;
  std::int32_t y = 16;
  std::int32_t ancho = 800;
  std::int32_t alto = 80;
  double radio = 12.0;
  double bg_r = 0.05;
  double bg_g = 0.05;
  double bg_b = 0.4;
  double bg_alpha = 0.75;
  double fg_r = 1.0;
  double fg_g = 1.0;
  double fg_b = 1.0;
  double font_size = 32.0;
  bool activo = false;
  bool operator==(const ClaquetaConfig&) const = default;
};

// Paths under a given home (the window's) and under the process's home ("/root" when unknown).
std::filesystem::path pip_config_path(const std::filesystem::path& home);
std::filesystem::path logo_config_path(const std::filesystem::path& home);
std::filesystem::path claqueta_config_path(const std::filesystem::path& home);
std::filesystem::path pip_config_path();
std::filesystem::path logo_config_path();
std::filesystem::path claqueta_config_path();

// The file text of a record, and the record of a file text (nullopt when it does not hold one).
std::string serializar_pip_config(const PipConfig& cfg);
std::string serializar_logo_config(const LogoConfig& cfg);
std::string serializar_claqueta_config(const ClaquetaConfig& cfg);
std::optional<PipConfig> parsear_pip_config(std::string_view texto);
std::optional<LogoConfig> parsear_logo_config(std::string_view texto);
std::optional<ClaquetaConfig> parsear_claqueta_config(std::string_view texto);

// Read a file; any failure gives the complete defaults. Never fails.
PipConfig cargar_pip_config(const std::filesystem::path& archivo);
LogoConfig cargar_logo_config(const std::filesystem::path& archivo);
ClaquetaConfig cargar_claqueta_config(const std::filesystem::path& archivo);
PipConfig cargar_pip_config();
LogoConfig cargar_logo_config();
ClaquetaConfig cargar_claqueta_config();

// Write a file (folder created, refused old file kept as ".bak", atomic replace). A failure is
// logged once and returned; the caller keeps using its in-memory record.
Status guardar_pip_config(const PipConfig& cfg, const std::filesystem::path& archivo);
Status guardar_logo_config(const LogoConfig& cfg, const std::filesystem::path& archivo);
Status guardar_claqueta_config(const ClaquetaConfig& cfg, const std::filesystem::path& archivo);
void guardar_pip_config(const PipConfig& cfg);
void guardar_logo_config(const LogoConfig& cfg);
void guardar_claqueta_config(const ClaquetaConfig& cfg);

}  // namespace ov
