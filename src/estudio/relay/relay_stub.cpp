/*
 * Counts and logs every request to start the relay without opening a connection; the count is
 * atomic across threads.
 */
#include "estudio/relay/relay_stub.hpp"

#include <atomic>

#include "common/log.hpp"

namespace relay {
namespace {
std::atomic<int> g_started{0};
}

void iniciar(std::string relay_id, std::uint16_t /*client_port*/, ov::SharedClientOrigin /*origin*/) {
  ++g_started;
  ov::log().info("relay: pendiente (identificador {})", relay_id);
}

int veces_iniciado() { return g_started.load(); }

}  // namespace relay
