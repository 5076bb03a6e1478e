/*
 * Keeps one blocking TCP socket and a buffer of bytes received but not yet handed out. Reading
 * goes through `fill`, which waits for data and appends one chunk; `read_line` cuts lines off the
 * front, `read_for` takes everything, and `wait_closed` looks only at the end of the stream. Once
 * `fill` has seen that end, `eof_` makes later calls fail until `close` resets the state, which
 * `connect` does first.
 */
#include "support/line_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ovtest {

namespace {
using Clock = std::chrono::steady_clock;
}

LineClient::~LineClient() { close(); }

LineClient::LineClient(LineClient&& other) noexcept
    : fd_(other.fd_), eof_(other.eof_), buffer_(std::move(other.buffer_)) {
  // Otherwise the moved-from client's destructor would close the descriptor this one now owns.
  other.fd_ = -1;
}

bool LineClient::connect(std::uint16_t port, const std::string& host, const std::string& from) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // The local address must be bound before connecting; its port stays 0, so the kernel picks one.
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close();
      return false;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return false;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool LineClient::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test process. The call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long LineClient::fill(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || eof_) return -1;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (r == 0) return 0;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return -1;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return n;
}

std::optional<std::string> LineClient::read_line(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock or the socket, so a line already received is
    // returned even after the peer closed. With "ab\ncd" buffered this gives "ab" and keeps "cd"
    // for the next call.
    if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || fill(left) < 0) return std::nullopt;
  }
}

bool LineClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (eof_) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    if (fill(left) < 0) return true;
  }
}

std::string LineClient::read_for(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || fill(left) < 0) break;
  }
  // Empties the buffer too, so an unfinished line is handed out here and a later `read_line` will
  // not see its beginning.
  return std::exchange(buffer_, {});
}

std::optional<std::string> LineClient::login(std::string_view token) {
  std::string line = R"({"tipo":"Auth","token":")";
  line += token;
  line += "\"}";
  if (!send_line(line)) return std::nullopt;
  return read_line();
}

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  eof_ = false;
  buffer_.clear();
}

}  // namespace ovtest
