#include "estudio/video/settings_record.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/bak_file.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

using nlohmann::json;

bool asignar(const json& v, std::string* destino) {
  if (!v.is_string()) return false;
  *destino = v.get<std::string>();
  return true;
}
bool asignar(const json& v, bool* destino) {
  if (!v.is_boolean()) return false;
  *destino = v.get<bool>();
  return true;
}
// A whole number as written (fractions and exponents are real numbers, refused by the integer fields); "-0"
// is zero. Nothing for what no integer field can hold.
std::optional<std::int64_t> entero(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}
bool asignar(const json& v, std::int32_t* destino) {
  const auto n = entero(v);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return false;
  *destino = static_cast<std::int32_t>(*n);
  return true;
}
bool asignar(const json& v, std::uint32_t* destino) {
  const auto n = entero(v);
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return false;
  *destino = static_cast<std::uint32_t>(*n);
  return true;
}
bool asignar(const json& v, double* destino) {
  if (!v.is_number()) return false;
  *destino = v.get<double>();
  return true;
}

bool asignar_campo(const json& v, const CampoRegistro& campo) {
  return std::visit([&](auto* destino) { return asignar(v, destino); }, campo.destino);
}

}  // namespace

bool leer_campos(std::string_view texto, const std::vector<CampoRegistro>& campos) {
  // A key given twice is a refusal: one of the two would be dropped silently.
  const auto doc = parse_json_strict(texto);
  if (!doc) return false;
  if (doc->is_array()) {
    if (doc->size() != campos.size()) return false;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (!asignar_campo((*doc)[i], campos[i])) return false;
    }
    return true;
  }
  if (!doc->is_object()) return false;  // a bare scalar is no record
  for (const auto& campo : campos) {
    const auto it = doc->find(std::string(campo.clave));
    if (it == doc->end() || !asignar_campo(*it, campo)) return false;
  }
  return true;
}

std::string escribir_campos(const std::vector<CampoRegistro>& campos) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& campo : campos) {
    std::visit([&](auto* origen) { j[std::string(campo.clave)] = *origen; }, campo.destino);
  }
  // Texts from widgets are UTF-8 already; a stray byte must not make the save throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool cargar_registro(const fs::path& archivo, const std::vector<CampoRegistro>& campos) {
  std::error_code ec;
  const bool existe = fs::exists(fs::symlink_status(archivo, ec));
  auto texto = read_text_file(archivo);
  const bool leido = texto && leer_campos(*texto, campos);
  // Read (mended by hand since a refusal: nothing to keep) or missing forgets the note.
  note_file_read(archivo, !leido && existe);
  return leido;
}

Status guardar_registro(const fs::path& archivo, const std::vector<CampoRegistro>& campos) {
  const std::string texto = escribir_campos(campos);
  std::error_code ec;
  fs::create_directories(archivo.parent_path(), ec);
  if (auto s = keep_unusable_as_bak(archivo); !s) {
    log().error("video: no se pudo guardar la copia {}: {}", bak_path(archivo).string(), s.error());
    return s;
  }
  if (auto s = write_file_atomic(archivo, texto); !s) {
    log().error("video: no se pudo guardar {}: {}", archivo.string(), s.error());
    return s;
  }
  return {};
}

}  // namespace ov
