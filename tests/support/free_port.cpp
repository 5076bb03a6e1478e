/*
 * Asks the kernel for an unused loopback port, and builds settings text that can carry it.
 */
#include "support/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovtest {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0, left by the zeroed `addr`, lets the kernel choose; getsockname then writes the choice
  // into `addr`, so it must run before the close.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

std::string settings_with_port(std::uint16_t port, const std::string& token, const std::string& language) {
  // Lines 1–11 as a fresh installation leaves them, without its folders.
  return "\n\nOndivo\n3\n0\n\n5\n\n5.0\n\n\n" + std::to_string(port) + "\n" + token + "\n0\n\n3\n" + language + "\n";
}

}  // namespace ovtest
