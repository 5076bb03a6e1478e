/*
 * Carries out one decoded client message against the data folder and builds the reply.
 * `procesar_mensaje` visits the message with a `Despachador`, whose overloads either call the
 * slot, grid, button and queue functions or leave small request files in the `tmp` folder for the
 * player; failures come back as `srv::Error`. Two helpers serve the caller around that call:
 * `ruta_por_comprobar` gives the path whose audio must be judged first, the verdict returning as
 * `audio_valido`, and `fila_de` sorts messages into three rows.
 */
#include "estudio/servidor/despachador.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"
#include "estudio/servidor/archivos.hpp"
#include "estudio/servidor/estado.hpp"
#include "estudio/servidor/texto_log.hpp"

namespace servidor {
namespace {

namespace fs = std::filesystem;

srv::Error error(std::string mensaje) { return srv::Error{std::move(mensaje)}; }

// The operation has already run when this is called: its outcome only selects between the error
// text and the prepared reply, and any value inside `r` is dropped.
template <class T>
MsgServidor o_error(const ov::Result<T>& r, MsgServidor si_ok) {
  if (!r) return error(r.error());
  return si_ok;
}

// The player looks for these names in the tmp folder; its main tick deletes each one it takes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kComandos{{
    {"play", "cmd_play"},
    {"pause", "cmd_pause"},
    {"stop", "cmd_stop"},
    {"siguiente", "cmd_siguiente"},
    {"stop_after", "cmd_stop_after"},
}};

// Replaces the file of that name if there is one, so a second order or volume overwrites the
// first. Requests that must not be overwritten go through `escribir_peticion` instead. The file's
// name is put before the error text, so the client learns which write failed.
ov::Status escribir_tmp(const fs::path& datos, std::string_view nombre, std::string_view contenido) {
  auto st = ov::write_file_atomic(datos / "tmp" / nombre, contenido);
  if (!st) return ov::make_error("no se pudo escribir " + std::string(nombre) + ": " + st.error());
  return {};
}

// `lstat` does not follow links, so a symbolic link counts as present even when its target is
// gone. Any failure of the call, not just a missing file, reads as absent.
bool existe(const fs::path& ruta) {
  struct stat st {};
  return ::lstat(ruta.c_str(), &st) == 0;
}

// One request file at a time: the player has not taken the previous one yet, and replacing it would
// silently drop a request another client was told had been accepted.
ov::Status escribir_peticion(const fs::path& datos, std::string_view nombre, std::string_view contenido) {
  if (existe(datos / "tmp" / nombre)) return ov::make_error("petición anterior pendiente");
  return escribir_tmp(datos, nombre, contenido);
}

// Checks the characters, not the form: "3:25.5" passes, "3m" is refused, and an empty text passes
// because there is no character to object to. Since TAB and line breaks are outside the set, an
// accepted duration cannot split the line it is written into.
ov::Status comprobar_duracion(std::string_view duracion) {
  if (duracion.find_first_not_of("0123456789:.") != std::string_view::npos) {
    return ov::make_error("duracion solo admite dígitos, \":\" y \".\"");
  }
  return {};
}

// A path the player cannot open as named is, for the client, audio that cannot play: it gets the
// same answer, and the log says why.
MsgServidor rechazo_audio(std::string_view tipo, const std::string& ruta, std::string_view por = {}) {
  // An empty `por` means the path was acceptable and the audio check failed; otherwise it holds
  // the reason the path was refused. Path and reason both pass through `texto_para_log` because
  // they can carry text the client chose.
  if (por.empty()) {
    ov::logger("ov_estudio::servidor")->warn("[srv] {} rechazado, audio inválido: {}", tipo, texto_para_log(ruta));
  } else {
    ov::logger("ov_estudio::servidor")
        ->warn("[srv] {} rechazado, audio inválido: {} ({})", tipo, texto_para_log(ruta), texto_para_log(por));
  }
  return error("audio inválido o corrupto");
}

// The path check comes first: the audio check never looks at a path the player would not open as named.
std::optional<MsgServidor> rechazo_de_ruta(std::string_view tipo, const std::string& ruta, bool audio_valido) {
  if (auto st = comprobar_ruta_cliente(ruta); !st) return rechazo_audio(tipo, ruta, st.error());
  if (!audio_valido) return rechazo_audio(tipo, ruta);
  return std::nullopt;
}

// Emptying a list that does not exist leaves it empty: nothing to do and nothing failed.
MsgServidor vaciar(const fs::path& datos, const std::string& tipo_cola) {
  auto ruta = ruta_cola(datos, tipo_cola);
  if (!ruta) return error(ruta.error());
  // Without the folder there is no list to empty, so locking and writing are skipped and the read
  // below answers with an empty list.
  if (existe(ruta->parent_path())) {
    // The lock is held to the end of this block, covering the write, so an edit that takes the
    // same lock cannot interleave with it.
    auto cerrojo = ov::lock_shared_file(*ruta);
    if (!cerrojo) return error(cerrojo.error());
    if (auto st = ov::write_file_atomic(*ruta, ""); !st) return error(st.error());
  }
  // The reply is read back from the file rather than assumed empty: an item added just after the
  // write is shown to the client.
  auto items = leer_cola(datos, tipo_cola);
  if (!items) return error(items.error());
  return srv::ColaObtenida{tipo_cola, std::move(*items)};
}

// The list's name goes back spelled as the client sent it, so "eventos-espera" is answered as
// "eventos-espera" although "eventos_espera" names the same list.
MsgServidor cola(const fs::path& datos, const std::string& tipo_cola) {
  auto items = leer_cola(datos, tipo_cola);
  if (!items) return error(items.error());
  return srv::ColaObtenida{tipo_cola, std::move(*items)};
}

// One overload per alternative of `MsgCliente`: `std::visit` does not compile if a message is left
// without one. The members are references and a borrowed pointer, so the object must not outlive
// the arguments of `procesar_mensaje`.
struct Despachador {
  const fs::path& datos;
  bool audio_valido;
  const VistaCola& vista;
  const VistaLista& lista;
  std::string* ruta_editada;

  // No token is examined here; an `Auth` that gets this far is answered as a repeated one.
  MsgServidor operator()(const cli::Auth&) const { return error("Auth duplicado"); }
  MsgServidor operator()(const cli::Ping&) const { return srv::Pong{}; }
  // These read folders or run outside programs: the server hands them to `Trabajos` on its worker pool.
  MsgServidor operator()(const cli::ListarDir&) const { return no_disponible(); }
  MsgServidor operator()(const cli::Buscar&) const { return no_disponible(); }
  MsgServidor operator()(const cli::ObtenerReportes&) const { return no_disponible(); }
  MsgServidor operator()(const cli::InfoAudio&) const { return no_disponible(); }
  MsgServidor operator()(const cli::ActualizarIndice&) const { return no_disponible(); }

  MsgServidor operator()(const cli::ObtenerPautaje& m) const {
    auto entradas = leer_pautaje(datos, m.tipo_p, m.hora, m.minuto);
    if (!entradas) return error(entradas.error());
    // The slot is echoed beside its entries, so the reply says by itself which hour and minute it
    // belongs to.
    return srv::PautajeObtenido{m.tipo_p, m.hora, m.minuto, std::move(*entradas)};
  }
  MsgServidor operator()(const cli::GuardarPautaje& m) const {
    // escribir_pautaje checks every entry's path with the rest of the entry.
    return o_error(escribir_pautaje(datos, m.tipo_p, m.hora, m.minuto, m.entradas), srv::PautajeGuardado{});
  }
  MsgServidor operator()(const cli::ObtenerParrilla& m) const {
    auto items = leer_parrilla(datos, m.dia, m.hora);
    if (!items) return error(items.error());
    return srv::ParrillaObtenida{m.dia, m.hora, std::move(*items)};
  }
  MsgServidor operator()(const cli::GuardarParrilla& m) const {
    // Only what a client sends: a copied hour keeps its items as the grid editor wrote them.
    if (auto st = comprobar_items_parrilla(m.items); !st) return error(st.error());
    return o_error(escribir_parrilla(datos, m.dia, m.hora, m.items), srv::ParrillaGuardada{});
  }
  MsgServidor operator()(const cli::CopiarHoraParrilla& m) const {
    return o_error(copiar_hora_parrilla(datos, m.dia_orig, m.hora_orig, m.dia_dest, m.hora_dest),
                   srv::ParrillaGuardada{});
  }
  MsgServidor operator()(const cli::ObtenerBotonera&) const {
    auto botones = leer_botonera(datos);
    if (!botones) return error(botones.error());
    return srv::BotoneraObtenida{std::move(*botones)};
  }
  MsgServidor operator()(const cli::GuardarBotonera& m) const {
    return o_error(escribir_botonera(datos, m.botones), srv::BotoneraGuardada{});
  }
  MsgServidor operator()(const cli::ObtenerPlaylist&) const {
    auto tracks = leer_playlist(datos);
    if (!tracks) return error(tracks.error());
    return srv::PlaylistObtenida{std::move(*tracks)};
  }
  // The state has no error branch: whatever `leer_estado` returns is sent.
  MsgServidor operator()(const cli::ObtenerEstado&) const { return srv::EstadoObtenido{leer_estado(datos)}; }
  MsgServidor operator()(const cli::ComandoPlayer& m) const {
    return o_error(ejecutar_comando_player(datos, m.cmd), srv::Ok{});
  }
  MsgServidor operator()(const cli::SetVolumen& m) const {
    // An 8-bit value has at most three digits ("255"), so the conversion always fits. `to_chars`
    // adds no terminating NUL, which is why the length is taken from `fin`.
    char texto[4];
    const auto fin = std::to_chars(texto, texto + sizeof texto, unsigned{m.upvol}).ptr;
    return o_error(escribir_tmp(datos, "upvol", std::string_view(texto, static_cast<std::size_t>(fin - texto))),
                   srv::Ok{});
  }
  MsgServidor operator()(const cli::ReproducirAhora& m) const {
    if (auto r = rechazo_de_ruta("ReproducirAhora", m.ruta, audio_valido)) return *r;
    return o_error(escribir_peticion(datos, "botonera_now", m.ruta), srv::Ok{});
  }
  MsgServidor operator()(const cli::AgregarAlPlaylist& m) const {
    if (auto r = rechazo_de_ruta("AgregarAlPlaylist", m.ruta, audio_valido)) return *r;
    return o_error(agregar_al_playlist(datos, m.ruta, m.duracion), srv::Ok{});
  }
  MsgServidor operator()(const cli::EliminarDePlaylist& m) const {
    // With a view, `indice` counts in the queue the client was shown, not in the file as it now
    // stands; an empty `vista` makes it count in the file.
    return o_error(eliminar_de_playlist(datos, m.indice, vista, ruta_editada), srv::Ok{});
  }
  MsgServidor operator()(const cli::MoverEnPlaylist& m) const {
    return o_error(mover_en_playlist(datos, m.indice, m.arriba, vista, ruta_editada), srv::Ok{});
  }
  MsgServidor operator()(const cli::PlaylistPlayAhora& m) const {
    if (auto r = rechazo_de_ruta("PlaylistPlayAhora", m.ruta, audio_valido)) return *r;
    // `escribir_peticion` writes what it is given, so the duration has to be checked before the
    // line is built.
    if (auto st = comprobar_duracion(m.duracion); !st) return error(st.error());
    // The path check has already refused any TAB, so the first TAB in the request is the
    // separator: "/m/a.mp3", TAB, "3:20", with no line end.
    return o_error(escribir_peticion(datos, "play_now", m.ruta + '\t' + m.duracion), srv::Ok{});
  }
  MsgServidor operator()(const cli::StopGeneral&) const {
    return o_error(escribir_tmp(datos, "cmd_stop_general", "1"), srv::Ok{});
  }
  MsgServidor operator()(const cli::VaciarComerciales&) const { return vaciar(datos, "comerciales"); }
  MsgServidor operator()(const cli::VaciarEventos&) const { return vaciar(datos, "eventos"); }
  MsgServidor operator()(const cli::VaciarEventosEspera&) const { return vaciar(datos, "eventos_espera"); }
  MsgServidor operator()(const cli::ObtenerCola& m) const { return cola(datos, m.tipo_cola); }
  MsgServidor operator()(const cli::EliminarDeCola& m) const {
    // After the removal the list is read again, so the client gets the positions that now hold for
    // its next edit.
    if (auto st = eliminar_de_cola(datos, m.tipo_cola, m.indice, lista); !st) return error(st.error());
    return cola(datos, m.tipo_cola);
  }

  static MsgServidor no_disponible() { return error("no disponible"); }
};

}  // namespace

// The three messages named here are the ones whose handlers read `audio_valido`; a new message
// that relies on it must be added here too. Nothing is returned for other messages or for a
// refused path, which `procesar_mensaje` turns down before it looks at the audio verdict.
std::optional<std::string> ruta_por_comprobar(const MsgCliente& mensaje) {
  auto absoluta = [](const std::string& ruta) -> std::optional<std::string> {
    if (!comprobar_ruta_cliente(ruta)) return std::nullopt;  // refused before anything looks at the file
    return ruta;
  };
  if (const auto* m = std::get_if<cli::ReproducirAhora>(&mensaje)) return absoluta(m->ruta);
  if (const auto* m = std::get_if<cli::AgregarAlPlaylist>(&mensaje)) return absoluta(m->ruta);
  if (const auto* m = std::get_if<cli::PlaylistPlayAhora>(&mensaje)) return absoluta(m->ruta);
  return std::nullopt;
}

// The word must match exactly, case included: "stop_after" writes "1" to `cmd_stop_after`, while
// "Stop" matches nothing and is refused with no file written.
ov::Status ejecutar_comando_player(const fs::path& datos, const std::string& cmd) {
  for (const auto& [palabra, archivo] : kComandos) {
    if (cmd == palabra) return escribir_tmp(datos, archivo, "1");
  }
  return ov::make_error("comando desconocido: " + cmd);
}

// Orders that leave request files for the player go to `Ordenes` and the four messages that read
// or edit the playlist file go to `Cola`. The rest fall to `Archivos`, and that includes the
// pending lists: `ObtenerCola` and `EliminarDeCola` are not in the row called `Cola`.
Fila fila_de(const MsgCliente& mensaje) {
  if (std::holds_alternative<cli::ComandoPlayer>(mensaje) || std::holds_alternative<cli::SetVolumen>(mensaje) ||
      std::holds_alternative<cli::StopGeneral>(mensaje) || std::holds_alternative<cli::ReproducirAhora>(mensaje) ||
      std::holds_alternative<cli::PlaylistPlayAhora>(mensaje)) {
    return Fila::Ordenes;
  }
  if (std::holds_alternative<cli::ObtenerPlaylist>(mensaje) ||
      std::holds_alternative<cli::AgregarAlPlaylist>(mensaje) ||
      std::holds_alternative<cli::EliminarDePlaylist>(mensaje) ||
      std::holds_alternative<cli::MoverEnPlaylist>(mensaje)) {
    return Fila::Cola;
  }
  return Fila::Archivos;
}

// `audio_valido` matters only for messages that `ruta_por_comprobar` picks out, `vista` and
// `ruta_editada` only for removing or moving a playlist entry, and `lista` only for
// `EliminarDeCola`.
MsgServidor procesar_mensaje(const fs::path& datos, const MsgCliente& mensaje, bool audio_valido,
                             const VistaCola& vista, const VistaLista& lista, std::string* ruta_editada) {
  return std::visit(Despachador{datos, audio_valido, vista, lista, ruta_editada}, mensaje);
}

}  // namespace servidor
