#include "agenda/huecos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agenda/minuto_civil.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/slot_line.hpp"
#include "common/text.hpp"
#include "ovpautaje/storage.hpp"

namespace fs = std::filesystem;

namespace ov::agenda {

namespace {

constexpr size_t kMaxBytesPlayedBreaks = 1u << 20;
// Further ahead than a daylight-saving hour: the record was written under a wrong clock.
constexpr std::int64_t kMinutosRelojEquivocado = 90;

bool break_tocado_a_mano(const fs::path& data, const std::string& clave_minuto) {
  const fs::path ruta = data / "tmp" / std::string(player_files::kPlayedBreaks);
  std::error_code ec;
  if (!fs::exists(ruta, ec)) return false;
  auto texto = read_text_file(ruta, kMaxBytesPlayedBreaks);
  if (!texto) return false;
  for (const std::string_view linea : line_text::split_lines(*texto)) {
    if (trim_unicode(linea) == clave_minuto) return true;
  }
  return false;
}

// A slot file unreadable at its minute: tried again at each pass within the grace.
constexpr std::string_view kReintento = "reintento";

struct Paso {
  const fs::path& data;
  const Ajustes& ajustes;
  Registro& registro;
  Avisos& avisos;
  std::int64_t ahora;

  void marcar(const std::string& clave, const std::string& estado) {
    if (auto m = registro.marcar(clave, estado, ahora); !m) {
      if (avisos.primera("registro")) log().error("ov-agenda: registro sin escribir: {}", m.error());
    } else {
      avisos.resuelta("registro");
    }
  }

  // Settles one slot: the kind `tipo` at civil minute `minuto`.
  void llenar_hueco(std::uint8_t tipo, std::int64_t minuto) {
    const std::string clave_minuto = clave_de_minuto(minuto);
    const std::string clave = fmt::format("{} {}", clave_minuto, storage::kTipos[tipo]);
    const auto estado = registro.estado(clave);
    if (estado && *estado != kReintento) return;
    const CivilTime c = civil_de_minuto(minuto);
    auto ruta = storage::ruta_archivo(tipo, static_cast<unsigned>(c.hour), static_cast<unsigned>(c.minute));
    if (!ruta) return;
    std::error_code ec;
    if (!fs::exists(*ruta, ec)) return;
    const std::int64_t retraso = ahora - minuto;
    const bool en_gracia = retraso <= ajustes.gracia_minutos;
    auto texto = read_text_file(*ruta, storage::kMaxBytesArchivo);
    if (!texto) {
      // Mended within the grace, it still fills: tried again at each pass, said once.
      if (avisos.primera("leer " + clave)) {
        log().error("ov-agenda: hueco {} sin leer, no se llena{}: {}", clave,
                    en_gracia ? " (se reintenta dentro de la gracia)" : "", texto.error());
      }
      if (!en_gracia) {
        marcar(clave, "ilegible");
      } else if (estado != kReintento) {
        marcar(clave, std::string(kReintento));
      }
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
      marcar(clave, "vacio");
      return;
    }
    if (!en_gracia) {
      log().warn("ov-agenda: hueco {} perdido ({} entradas): visto {} min tarde, gracia {} min", clave, n, retraso,
                 ajustes.gracia_minutos);
      marcar(clave, "perdido");
      return;
    }
    if (tipo == 0 && break_tocado_a_mano(data, clave_minuto)) {
      log().info("ov-agenda: tanda {} ya tocada a mano hoy; no se añade", clave_minuto);
      marcar(clave, "a-mano");
      return;
    }
    if (anadir_a_lista(tipo, clave, lineas)) {
      log().info("ov-agenda: hueco {}: {} entradas → {}{}", clave, n, ruta_lista(data, tipo).filename().string(),
                 retraso > 0 ? fmt::format(" ({} min tarde)", retraso) : "");
    }
  }

  // Appends the slot `clave`'s lines to the kind's pending list and settles the slot; false when the list does not
  // hold them (the next pass tries again within the grace).
  bool anadir_a_lista(std::uint8_t tipo, const std::string& clave, const std::string& lineas) {
    const fs::path lista = ruta_lista(data, tipo);
    // What a restart looks for in the list to tell whether this write landed.
    Registro::Intento intento;
    intento.clave_hueco = clave;
    const Escritura escrita =
        escribir_con_intento(registro, std::move(intento), lista, lineas, storage::kMaxBytesArchivo, "lista");
    const std::string causa = "escribir " + lista.filename().string();
    // A folder sync that failed after the rename: the list holds the slot all the same.
    if (!escrita.hecho && escrita.en_archivo) {
      log().error("ov-agenda: hueco {} añadido a {}, pero: {}", clave, lista.string(), escrita.hecho.error());
    } else if (!escrita.hecho) {
      if (avisos.primera(causa)) {
        log().error("ov-agenda: hueco {} sin añadir a {} (se reintenta dentro de la gracia): {}", clave, lista.string(),
                    escrita.hecho.error());
      }
      return false;
    } else {
      avisos.resuelta(causa);
    }
    corte("lista: renombrada");
    if (auto a = registro.asentar(ahora); !a) {
      // The list holds it; the intent left in the record settles it at the next start.
      if (avisos.primera("registro")) log().error("ov-agenda: registro sin escribir: {}", a.error());
    }
    return true;
  }
};

}  // namespace

fs::path ruta_lista(const fs::path& data, std::uint8_t tipo) {
  return data / "tmp" / std::string(player_files::kPendingLists.at(tipo));
}

std::string linea_pendiente(std::string_view linea_hueco) {
  const slot_line::Fields f = slot_line::split_fields(linea_hueco);
  if (line_text::is_stream_address(f.path)) return std::string(f.path);
  // Judged here for the slot's own day: in the list it is active on any day, so a break that starts after midnight
  // still airs it, and it never waits there for some later day its days or dates would allow.
  return fmt::format("{}|0|0|0", f.path);
}

void llenar_huecos(const fs::path& data, const Ajustes& ajustes, Registro& registro, const CivilTime& ahora_civil,
                   Avisos& avisos) {
  const std::int64_t ahora = minuto_de(ahora_civil);
  const auto ultimo = registro.ultimo();
  std::int64_t desde = ahora - ajustes.gracia_minutos;
  if (ultimo && *ultimo < ahora) {
    desde = *ultimo + 1;
  } else if (ultimo && *ultimo > ahora + kMinutosRelojEquivocado) {
    log().error(
        "ov-agenda: el registro llega hasta {} y el reloj dice {}: un reloj equivocado; se sigue desde la "
        "hora de ahora con la gracia de {} min",
        clave_de_minuto(*ultimo), clave_de_minuto(ahora), ajustes.gracia_minutos);
  }
  desde = std::max(desde, ahora - 1440);
  Paso paso{data, ajustes, registro, avisos, ahora};
  if (registro.intento()) {
    // A write the last pass could not settle: settled (or dropped) before anything else is filled.
    if (auto r = registro.resolver_intento(data / "tmp", ahora); !r && avisos.primera("registro")) {
      log().error("ov-agenda: registro sin escribir: {}", r.error());
    }
    if (registro.intento()) return;
  }
  // Slots left to try again: up to a minute past the grace, so one given up is settled and said.
  for (std::int64_t m = std::max(ahora - ajustes.gracia_minutos - 1, ahora - 1440); m < desde; ++m) {
    for (std::uint8_t tipo = 0; tipo < storage::kNumTipos; ++tipo) {
      if (registro.estado(fmt::format("{} {}", clave_de_minuto(m), storage::kTipos[tipo])) == kReintento) {
        paso.llenar_hueco(tipo, m);
      }
    }
  }
  for (std::int64_t m = desde; m <= ahora; ++m) {
    for (std::uint8_t tipo = 0; tipo < storage::kNumTipos; ++tipo) paso.llenar_hueco(tipo, m);
  }
  // Lowered too: a record left ahead by a wrong clock would otherwise keep the grace from walking.
  if (ultimo != ahora) {
    if (auto u = registro.poner_ultimo(ahora); !u && avisos.primera("registro")) {
      log().error("ov-agenda: registro sin escribir: {}", u.error());
    }
  }
}

}  // namespace ov::agenda
