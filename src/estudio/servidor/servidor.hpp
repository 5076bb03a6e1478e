#pragma once
// The remote-control server: remote clients log in with the station's token and operate the player
// over TCP, one JSON object per line each way; every logged-in client is told of queue and status
// changes. One thread runs the connections on one event loop and touches no file: the server reaches
// the player only through files of the data folder, read and written on threads of their own, and the
// shared `client_origin`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "estudio/servidor/client_origin.hpp"
#include "estudio/servidor/trabajos.hpp"

namespace servidor {

struct Opciones {
  std::filesystem::path datos;  // `~/.ovtv/data`
  std::uint16_t puerto = 7777;  // 0: any free port (tests)
  std::string token;            // empty: any token logs in, and only loopback clients can reach the server
  ov::SharedClientOrigin origen;

  // Each line must arrive whole within its limit, however its bytes trickle in: the first line (the
  // login) within `plazo_primera_linea` of the connection, every later one within `plazo_inactividad`
  // of the previous one's answer. A refused connection is closed `pausa_rechazo` after its refusal.
  std::chrono::milliseconds plazo_primera_linea{15000};
  std::chrono::milliseconds plazo_inactividad{90000};
  std::chrono::milliseconds pausa_rechazo{500};
  std::chrono::milliseconds intervalo_vigilancia{500};
  std::chrono::milliseconds ventana_rechazos{60000};  // 5 refused logins within it …
  std::chrono::milliseconds bloqueo{30000};           // … shut an address out for this long
  std::chrono::milliseconds pausa_tras_error_accept{100};
  // A queue pushed to a client less than this long before one of its edits by number came may have crossed that
  // edit on the way: the edit is carried out only when the queue before the push holds the same entry at that number.
  std::chrono::milliseconds plazo_cruce{1000};
  // A queue edit by number that the file took is answered once the player's status file, written after the edit
  // landed, tells what had aired: "Ok" when the entry edited was neither on the air then nor written in the song
  // report log since the edit was asked for, an error saying that entry had already begun otherwise (the player starts
  // an entry from what it read before and takes its line out afterwards, so an edit held by a slow queue file can land
  // after its entry began). The player writes its status every 2 s on the file worker that takes the lines of its
  // starts out, in order, so that status comes after every start made before the edit landed. Without a player
  // writing its status (tests of the server alone) this stays off. An error says so when no status comes within
  // `plazo_confirmacion`.
  bool confirmar_con_estado = false;
  std::chrono::milliseconds plazo_confirmacion{60000};

  // Connections awaiting their login, from any address (this machine's too), hold at most
  // `max_sin_login` places, `max_sin_login_por_direccion` per address. A newcomer that finds no place
  // takes the one of the oldest waiting connection of its own address when that address holds all its
  // places, else of the address holding the most; only when every place is a logged-in client's is it
  // refused "Demasiadas conexiones".
  std::size_t max_conexiones = 64;
  std::size_t max_sin_login = 16;
  std::size_t max_sin_login_por_direccion = 4;
  // A longer line is answered with its error and the connection closed; nothing more of it is kept.
  std::size_t max_primera_linea = 8 * 1024;
  std::size_t max_linea = 1024 * 1024;
  std::size_t max_pendiente = 8 * 1024 * 1024;  // bytes waiting to be written to one client

  // Tests reach the server only over loopback; this makes them count as outside clients (shown in the
  // window, their refused logins counted towards a block).
  bool loopback_como_remoto = false;

  // Listings, searches, reports, durations and index rebuilds run on this many worker threads.
  std::size_t hilos_trabajo = 4;
  LimitesTrabajos limites;
};

// thread: created and destroyed on one thread; the server itself runs on its own thread.
class Servidor {
 public:
  explicit Servidor(Opciones opciones);
  ~Servidor();  // stops the thread and closes every connection
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Binds the listening socket (on the caller's thread, so a port in use is known at once) and
  // starts the server's thread.
  ov::Status arrancar();
  std::uint16_t puerto() const;   // the bound port (after `arrancar`)
  std::string direccion() const;  // the bound address, "0.0.0.0" or "127.0.0.1"
  void detener();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the player's server on `port` and returns at once; the server lives as long as the process.
// A bind failure is logged and leaves the player running without it: the error says so (the address and why), for
// the window to show.
// thread: main, once, before the window exists.
ov::Status iniciar(std::uint16_t port, std::string token, ov::SharedClientOrigin origin);

}  // namespace servidor
