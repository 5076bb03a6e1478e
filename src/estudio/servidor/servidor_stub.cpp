/*
 * Counts and logs each start request and opens no socket; the counter is atomic, so threads may
 * read it freely.
 */
#include "estudio/servidor/servidor_stub.hpp"

#include <atomic>

#include "common/log.hpp"

namespace servidor {
namespace {
std::atomic<int> g_started{0};
}

void iniciar(std::uint16_t port, std::string /*token*/, ov::SharedClientOrigin /*origin*/) {
  ++g_started;
  ov::log().info("ov-remoto: servidor pendiente (puerto {})", port);
}

int veces_iniciado() { return g_started.load(); }

}  // namespace servidor
