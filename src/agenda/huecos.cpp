#include "agenda/huecos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/slot_line.hpp"
#include "common/text.hpp"
#include "ovpautaje/storage.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

constexpr std::string_view kListas[] = {"comercialeslist4", "eventoslist", "eventos-esperalist"};
constexpr size_t kMaxBytesPlayedBreaks = 1u << 20;

bool break_tocado_a_mano(const fs::path& data, const std::string& clave_minuto) {
  const fs::path ruta = data / "tmp" / "played_breaks";
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return false;
  auto texto = read_text_file(ruta, kMaxBytesPlayedBreaks);
  if (!texto) return false;
  for (const std::string_view linea : line_text::split_lines(*texto)) {
    if (trim_unicode(linea) == clave_minuto) return true;
  }
  return false;
}

// Settles one slot: the kind `tipo` at civil minute `minuto`, seen at civil minute `ahora`.
void llenar_hueco(const fs::path& data, const Ajustes& ajustes, Registro& registro, std::uint8_t tipo,
                  std::int64_t minuto, std::int64_t ahora) {
  const std::string clave_minuto = clave_de_minuto(minuto);
  const std::string clave = fmt::format("{} {}", clave_minuto, storage::kTipos[tipo]);
  if (registro.estado(clave)) return;
  const CivilTime c = civil_de_minuto(minuto);
  auto ruta = storage::ruta_archivo(tipo, static_cast<unsigned>(c.hour), static_cast<unsigned>(c.minute));
  if (!ruta) return;
  std::error_code ec;
  if (!fs::exists(*ruta, ec)) return;
  auto marcar = [&](const std::string& estado) {
    if (auto m = registro.marcar(clave, estado, ahora); !m)
      log().error("ov-agenda: registro sin escribir: {}", m.error());
  };
  auto texto = read_text_file(*ruta, storage::kMaxBytesArchivo);
  if (!texto) {
    log().error("ov-agenda: hueco {} sin leer, no se llena: {}", clave, texto.error());
    marcar("ilegible");
    return;
  }
  std::string lineas;
  std::size_t n = 0;
  for (const std::string_view bruta : line_text::split_lines(*texto)) {
    const std::string_view linea = trim_unicode(bruta);
    if (linea.empty() || !slot_line::active_on(linea, c.weekday, c.date_compact())) continue;
    lineas += linea_pendiente(linea);
    lineas += '\n';
    ++n;
  }
  if (n == 0) {
    marcar("vacio");
    return;
  }
  const std::int64_t retraso = ahora - minuto;
  if (retraso > ajustes.gracia_minutos) {
    log().warn("ov-agenda: hueco {} perdido ({} entradas): visto {} min tarde, gracia {} min", clave, n, retraso,
               ajustes.gracia_minutos);
    marcar("perdido");
    return;
  }
  if (tipo == 0 && break_tocado_a_mano(data, clave_minuto)) {
    log().info("ov-agenda: tanda {} ya tocada a mano hoy; no se añade", clave_minuto);
    marcar("a-mano");
    return;
  }
  const fs::path lista = ruta_lista(data, tipo);
  fs::create_directories(lista.parent_path(), ec);
  bool marcado = false;
  // The record is written under the list's lock, just before the list is replaced: a crash between the two loses
  // the slot (logged as filled) rather than filling it twice.
  const Status hecho = edit_shared_file(lista, [&](std::optional<std::string>& actual) -> Result<bool> {
    std::string nuevo = actual.value_or("");
    if (!nuevo.empty() && nuevo.back() != '\n') nuevo += '\n';
    nuevo += lineas;
    if (auto cabe = check_size_bound(lista, nuevo.size(), storage::kMaxBytesArchivo); !cabe) return Error{cabe.error()};
    if (auto m = registro.marcar(clave, "lleno", ahora); !m) return Error{m.error()};
    marcado = true;
    actual = std::move(nuevo);
    return true;
  });
  if (!hecho) {
    log().error("ov-agenda: hueco {} sin añadir a {}: {}", clave, lista.string(), hecho.error());
    // Not on the list: forget the mark so the next pass tries again within the grace.
    if (marcado) (void)registro.olvidar(clave);
    return;
  }
  log().info("ov-agenda: hueco {}: {} entradas → {}{}", clave, n, lista.filename().string(),
             retraso > 0 ? fmt::format(" ({} min tarde)", retraso) : "");
}

}  // namespace

fs::path ruta_lista(const fs::path& data, std::uint8_t tipo) { return data / "tmp" / std::string(kListas[tipo]); }

std::string linea_pendiente(std::string_view linea_hueco) {
  const slot_line::Fields f = slot_line::split_fields(linea_hueco);
  if (line_text::is_stream_address(f.path)) return std::string(f.path);
  return std::string(trim_unicode(linea_hueco));
}

void llenar_huecos(const fs::path& data, const Ajustes& ajustes, Registro& registro, const CivilTime& ahora_civil) {
  const std::int64_t ahora = minuto_de(ahora_civil);
  const auto ultimo = registro.ultimo();
  std::int64_t desde = ultimo ? *ultimo + 1 : ahora - ajustes.gracia_minutos;
  desde = std::max(desde, ahora - 1440);
  if (desde > ahora) desde = ahora;  // a clock set back: only the minute it shows now
  for (std::int64_t m = desde; m <= ahora; ++m) {
    for (std::uint8_t tipo = 0; tipo < storage::kNumTipos; ++tipo)
      llenar_hueco(data, ajustes, registro, tipo, m, ahora);
  }
  if (!ultimo || ahora > *ultimo) {
    if (auto u = registro.poner_ultimo(ahora); !u) log().error("ov-agenda: registro sin escribir: {}", u.error());
  }
}

}  // namespace ov::agenda
