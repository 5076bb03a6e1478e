#include "estudio/video/settings_record.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/log.hpp"

namespace fs = std::filesystem;

namespace ov {
namespace {

struct Valor {
  enum class Clase : std::uint8_t { Nulo, Logico, Negativo, Natural, Real, Texto, Compuesto };
  Clase clase = Clase::Nulo;
  bool logico = false;
  std::int64_t negativo = 0;
  std::uint64_t natural = 0;
  double real = 0;
  std::string texto;
};

// Keeps the values directly inside the root (object members or array elements); anything nested
// deeper is only checked for syntax. A key given twice at the top is a refusal: a DOM would keep one
// of the two silently.
class Recolector : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool es_lista = false;
  std::map<std::string, Valor, std::less<>> miembros;
  std::vector<Valor> elementos;

  bool null() override { return valor(Valor{}); }
  bool boolean(bool v) override {
    Valor x;
    x.clase = Valor::Clase::Logico;
    x.logico = v;
    return valor(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    Valor x;
    if (v >= 0) {
      x.clase = Valor::Clase::Natural;
      x.natural = static_cast<std::uint64_t>(v);
    } else {
      x.clase = Valor::Clase::Negativo;
      x.negativo = v;
    }
    return valor(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Valor x;
    x.clase = Valor::Clase::Natural;
    x.natural = v;
    return valor(std::move(x));
  }
  bool number_float(number_float_t v, const string_t& /*as_written*/) override {
    Valor x;
    x.clase = Valor::Clase::Real;
    x.real = v;
    return valor(std::move(x));
  }
  bool string(string_t& v) override {
    Valor x;
    x.clase = Valor::Clase::Texto;
    x.texto = std::move(v);
    return valor(std::move(x));
  }
  bool binary(binary_t& /*v*/) override { return false; }
  bool start_object(std::size_t /*n*/) override { return abrir(false); }
  bool end_object() override {
    --profundidad_;
    return true;
  }
  bool start_array(std::size_t /*n*/) override { return abrir(true); }
  bool end_array() override {
    --profundidad_;
    return true;
  }
  bool key(string_t& k) override {
    if (profundidad_ == 1) clave_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t /*pos*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*ex*/) override {
    return false;
  }

 private:
  bool abrir(bool lista) {
    if (profundidad_ == 0) {
      es_lista = lista;
    } else if (profundidad_ == 1) {
      Valor x;
      x.clase = Valor::Clase::Compuesto;
      if (!valor(std::move(x))) return false;
    }
    ++profundidad_;
    return true;
  }
  bool valor(Valor v) {
    if (profundidad_ == 0) return false;  // a bare scalar is no record
    if (profundidad_ > 1) return true;
    if (es_lista) {
      elementos.push_back(std::move(v));
      return true;
    }
    return miembros.emplace(std::move(clave_), std::move(v)).second;
  }

  int profundidad_ = 0;
  std::string clave_;
};

bool asignar(const Valor& v, std::string* destino) {
  if (v.clase != Valor::Clase::Texto) return false;
  *destino = v.texto;
  return true;
}
bool asignar(const Valor& v, bool* destino) {
  if (v.clase != Valor::Clase::Logico) return false;
  *destino = v.logico;
  return true;
}
bool asignar(const Valor& v, std::int32_t* destino) {
  if (v.clase == Valor::Clase::Negativo && v.negativo >= std::numeric_limits<std::int32_t>::min()) {
    *destino = static_cast<std::int32_t>(v.negativo);
    return true;
  }
  if (v.clase == Valor::Clase::Natural && v.natural <= std::numeric_limits<std::int32_t>::max()) {
    *destino = static_cast<std::int32_t>(v.natural);
    return true;
  }
  return false;
}
bool asignar(const Valor& v, std::uint32_t* destino) {
  if (v.clase != Valor::Clase::Natural || v.natural > std::numeric_limits<std::uint32_t>::max()) return false;
  *destino = static_cast<std::uint32_t>(v.natural);
  return true;
}
bool asignar(const Valor& v, double* destino) {
  switch (v.clase) {
    case Valor::Clase::Real:
      *destino = v.real;
      return true;
    case Valor::Clase::Natural:
      *destino = static_cast<double>(v.natural);
      return true;
    case Valor::Clase::Negativo:
      *destino = static_cast<double>(v.negativo);
      return true;
    default:
      return false;
  }
}

bool asignar_campo(const Valor& v, const CampoRegistro& campo) {
  return std::visit([&](auto* destino) { return asignar(v, destino); }, campo.destino);
}

// Files that exist but did not read, waiting for their first save to keep them as ".bak".
std::mutex& rechazados_mutex() {
  static std::mutex m;
  return m;
}
std::set<fs::path>& rechazados() {
  static std::set<fs::path> s;
  return s;
}

}  // namespace

bool leer_campos(std::string_view texto, const std::vector<CampoRegistro>& campos) {
  Recolector r;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(texto, &r, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return false;
  if (r.es_lista) {
    if (r.elementos.size() != campos.size()) return false;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (!asignar_campo(r.elementos[i], campos[i])) return false;
    }
    return true;
  }
  for (const auto& campo : campos) {
    auto it = r.miembros.find(campo.clave);
    if (it == r.miembros.end() || !asignar_campo(it->second, campo)) return false;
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

fs::path carpeta_datos_video(const fs::path& home) { return home / ".ovtv" / "data"; }

fs::path home_o_root() {
  auto home = home_dir();
  return home ? *home : fs::path("/root");
}

bool cargar_registro(const fs::path& archivo, const std::vector<CampoRegistro>& campos) {
  std::error_code ec;
  const bool existe = fs::exists(fs::symlink_status(archivo, ec));
  auto texto = read_text_file(archivo);
  const bool leido = texto && leer_campos(*texto, campos);
  std::lock_guard lock(rechazados_mutex());
  if (leido) {
    rechazados().erase(archivo);  // mended by hand since: nothing to keep
    return true;
  }
  if (existe) rechazados().insert(archivo);
  return false;
}

Status guardar_registro(const fs::path& archivo, const std::vector<CampoRegistro>& campos) {
  const std::string texto = escribir_campos(campos);
  std::error_code ec;
  fs::create_directories(archivo.parent_path(), ec);
  bool guardar_copia = false;
  {
    std::lock_guard lock(rechazados_mutex());
    guardar_copia = rechazados().contains(archivo);
  }
  if (guardar_copia) {
    fs::path copia = archivo;
    copia += ".bak";
    if (auto viejo = read_binary_file(archivo)) {
      if (auto s = write_file_atomic(copia, *viejo); !s) {
        log().error("video: no se pudo guardar la copia {}: {}", copia.string(), s.error());
        return make_error(s.error());
      }
    }
    std::lock_guard lock(rechazados_mutex());
    rechazados().erase(archivo);
  }
  if (auto s = write_file_atomic(archivo, texto); !s) {
    log().error("video: no se pudo guardar {}: {}", archivo.string(), s.error());
    return s;
  }
  return {};
}

}  // namespace ov
