#pragma once
// Stand-in for the relay client: its final name and arguments, and no connection yet. The relay's own
// module replaces this file.

#include <cstdint>
#include <string>

#include "estudio/servidor/client_origin.hpp"

namespace relay {

// Starts the relay's thread ("ondivo-relay") for station `relay_id`, bridging to the player's own
// server on 127.0.0.1:`client_port`, and returns at once.
// thread: main, before the window exists.
void iniciar(std::string relay_id, std::uint16_t client_port, ov::SharedClientOrigin origin);

// How many times `iniciar` ran in this process (start-up tests check the relay rule).
int veces_iniciado();

}  // namespace relay
