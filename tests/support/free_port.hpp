#pragma once
// A test that starts the player's remote-control server gives it a port of its own: the product's port (7777) may be
// held by a player running on the same machine, and a test must neither fail for it nor take it from that player.

#include <cstdint>
#include <string>

namespace ovtest {

// A loopback port nothing listens on right now (the kernel's choice, released at once).
std::uint16_t free_port();

// A whole settings file (`tmp/ovtv.config`) that differs from a fresh installation's only in its client port
// (line 12), its token (line 13) and its language (line 17).
std::string settings_with_port(std::uint16_t port, const std::string& token = "", const std::string& language = "");

}  // namespace ovtest
