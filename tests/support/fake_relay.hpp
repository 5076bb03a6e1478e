#pragma once
// A stand-in for the relay service: a secure WebSocket server on 127.0.0.1 (any free port) with a
// certificate for `localhost` (or another name) signed by a test CA made at first use with the
// `openssl` program. It records what the player sends and can answer with texts, Ping and Close
// frames, a binary message, stop reading, or drop the TCP connection.
// The player trusts the test CA only through OpenSSL's `SSL_CERT_FILE` (see `ca_file`).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ovtest {

class FakeRelay {
 public:
  // `certificate_name`: the DNS name the server certificate is made for.
  explicit FakeRelay(const std::string& certificate_name = "localhost");
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;
  // "wss://<host>:<port>/ws".
  std::string url(const std::string& host = "localhost") const;
  // The test CA's certificate (PEM), made once per process.
  static std::string ca_file();

  // The next text message the player sent (over any connection), in order.
  std::optional<std::string> text(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Skips texts until one starts with `prefix`.
  std::optional<std::string> text_starting(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The next Ping frame the player sent.
  bool ping(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // WebSocket connections accepted so far; waits until there are at least `n`.
  int connections() const;
  bool wait_connections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Connections that have ended (the player closed them or one of the actions below did).
  int ended() const;
  bool wait_ended(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Actions on the latest connection, done in the order asked.
  void send(std::string text);
  void send_binary(std::string bytes);
  void send_ping();
  void send_close();
  // Keeps the connection open and never reads from it again (so never answers a Ping either).
  void stop_reading();
  // Closes the TCP connection without any WebSocket or TLS goodbye.
  void drop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovtest
