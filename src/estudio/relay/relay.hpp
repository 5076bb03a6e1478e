#pragma once
// The relay client: remote clients outside the station reach the player's own remote-control server
// through a relay service. The player keeps a verified TLS WebSocket connection to that service,
// registers under its eight-digit identifier, and gives every remote client the service announces a
// fresh connection of its own to the server on 127.0.0.1. One thread runs it all on one event loop;
// the only memory it shares with the player is `client_origin`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "estudio/relay/relay_texto.hpp"
#include "estudio/servidor/client_origin.hpp"

namespace relay {

struct Opciones {
  std::string id;  // eight ASCII digits; the only credential towards the relay service
  std::uint16_t puerto_local = 7777;
  ov::SharedClientOrigin origen;
  UrlRelay url;

  std::chrono::milliseconds pausa_ordenada{1000};   // after a relay connection that ended in order
  std::chrono::milliseconds pausa_error{30000};     // after one that failed
  std::chrono::milliseconds plazo_conexion{15000};  // TCP, TLS and WebSocket handshakes together
  std::chrono::milliseconds plazo_registro{15000};
  std::chrono::milliseconds plazo_inactividad{90000};  // no frame at all from the relay service
  std::chrono::milliseconds periodo_ping_ws{45000};
  std::chrono::milliseconds periodo_ping_local{60000};  // below the server's 90 s idle limit

  std::size_t max_mensaje = 1024 * 1024;        // one WebSocket message from the relay service
  std::size_t max_pendiente = 8 * 1024 * 1024;  // server lines waiting for the relay service
};

// thread: created and destroyed on one thread; the client runs on its own thread ("ondivo-relay").
class Cliente {
 public:
  explicit Cliente(Opciones opciones);
  ~Cliente();  // stops the thread; the local connections close with it
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Starts the thread, which reconnects for as long as the client lives. Throws std::system_error
  // when no thread can be made.
  void arrancar();
  void detener();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The player's start-up: starts the relay for station `relay_id`, bridging to our server on
// 127.0.0.1:`client_port`, and returns at once; the relay lives as long as the process. Without a
// usable relay address it logs an error and starts nothing.
// thread: main, once, before the window exists.
void iniciar(std::string relay_id, std::uint16_t client_port, ov::SharedClientOrigin origin);

}  // namespace relay
