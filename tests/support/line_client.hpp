#pragma once
// A real TCP client of the remote-control server for tests: connects on loopback, sends raw bytes
// or lines, and reads lines with a time limit (never waiting longer than asked).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovtest {

class LineClient {
 public:
  LineClient() = default;
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  LineClient(LineClient&& other) noexcept;

  // `from`, when given, is the local address to connect from (127.0.0.2, say: another client address
  // on loopback).
  bool connect(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& from = "");
  bool connected() const { return fd_ >= 0; }
  // Sends everything (blocking); false when the peer is gone.
  bool send_raw(std::string_view bytes);
  bool send_line(std::string_view line) { return send_raw(std::string(line) + "\n"); }
  // The next line without its "\n"; nothing on time-out or when the peer closed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True when the peer closes (EOF or reset) within `timeout`; lines still arriving are dropped.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Bytes that arrive within `timeout` (already buffered ones included).
  std::string read_for(std::chrono::milliseconds timeout);
  // Logs in with `token` and returns the server's answer line.
  std::optional<std::string> login(std::string_view token);
  void close();

 private:
  // Reads once, waiting at most `timeout`; 0 on time-out, -1 on close or error.
  long fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool eof_ = false;
  std::string buffer_;
};

}  // namespace ovtest
