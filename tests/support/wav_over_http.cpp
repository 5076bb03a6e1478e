/*
 * Serves one fixed body from a background thread, one connection at a time, until the destructor
 * stops it.
 */
#include "support/wav_over_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace ovtest {

WavOverHttp::WavOverHttp(std::string body) : body_(std::move(body)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The port was left at zero, so bind picks a free one and getsockname reads it back.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 8);
  thread_ = std::thread([this] {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      // One read, its content ignored: any request gets the same reply.
      char buf[4096];
      (void)::read(c, buf, sizeof buf);
      const std::string head =
          "HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\n\r\n";
      (void)!::write(c, head.data(), head.size());
      (void)!::write(c, body_.data(), body_.size());
      ::close(c);
    }
  });
}

// Shutdown comes first because on Linux close alone doesn't wake a blocked accept; the failed
// accept ends the loop, so join can return.
WavOverHttp::~WavOverHttp() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

}  // namespace ovtest
