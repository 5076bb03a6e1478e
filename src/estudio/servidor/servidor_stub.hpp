#pragma once
// Stand-in for the remote-control server: its final name and arguments, and no listening socket yet.
// The server's own module replaces this file.

#include <cstdint>
#include <string>

#include "estudio/servidor/client_origin.hpp"

namespace servidor {

// Starts the server's thread ("ov-remoto-server") on `port` and returns at once. An empty `token`
// keeps the server on loopback only.
// thread: main, before the window exists.
void iniciar(std::uint16_t port, std::string token, ov::SharedClientOrigin origin);

// How many times `iniciar` ran in this process (start-up tests check the order of the services).
int veces_iniciado();

}  // namespace servidor
