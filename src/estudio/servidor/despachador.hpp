#pragma once
// What the server does with each message of a logged-in client: one reply per message, an `Error`
// naming the reason whenever the request cannot be carried out. It acts on the player only through
// files of the data folder; the player's main tick takes the command and request files.
// thread: any; the server carries out the messages of one `Fila` one at a time, never on its loop.

#include <filesystem>
#include <optional>
#include <string>

#include "estudio/servidor/archivos.hpp"
#include "estudio/servidor/decodificar.hpp"
#include "estudio/servidor/mensajes.hpp"

namespace servidor {

// The path whose audio must be checked before the message is carried out (`ReproducirAhora`,
// `AgregarAlPlaylist`, `PlaylistPlayAhora`); nothing for every other message, nor for a path that
// `comprobar_ruta_cliente` refuses (`procesar_mensaje` answers it as audio that cannot play). The
// server runs the check off its loop and hands the answer to `procesar_mensaje`.
std::optional<std::string> ruta_por_comprobar(const MsgCliente& mensaje);

// The files a message touches, by which the server keeps it apart from the others: a slow file holds only
// the messages of its own row. The messages of one row are carried out one at a time, so a request file
// checked for and then written is never written twice.
enum class Fila {
  Ordenes,   // the player's command and request files (`cmd_*`, `upvol`, `botonera_now`, `play_now`)
  Cola,      // the queue file
  Archivos,  // the pending lists, slot files, grid hours, button files and the status file
};
Fila fila_de(const MsgCliente& mensaje);

// The reply to `mensaje`. `audio_valido` is the audio check's answer for the messages that need one. `vista` is
// the queue as the sending client was shown it when the message came (nothing before the first time), against which
// `EliminarDePlaylist` and `MoverEnPlaylist` name their entry (`eliminar_de_playlist`); `lista`, the pending list
// `EliminarDeCola` names as that client was last sent it (`eliminar_de_cola`). `ruta_editada`, when given, takes the
// path of the queue entry an `EliminarDePlaylist` or `MoverEnPlaylist` carried out acted on.
// The messages of `es_trabajo_de_fondo` (trabajos.hpp) are answered by `Trabajos`, off the loop.
MsgServidor procesar_mensaje(const std::filesystem::path& datos, const MsgCliente& mensaje, bool audio_valido = false,
                             const VistaCola& vista = {}, const VistaLista& lista = {},
                             std::string* ruta_editada = nullptr);

// Writes "1" into the command file of one of the player's five command words.
ov::Status ejecutar_comando_player(const std::filesystem::path& datos, const std::string& cmd);

}  // namespace servidor
