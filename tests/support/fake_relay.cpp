/*
 * Runs a TLS WebSocket server on a loopback port with one io_context thread, while the test thread
 * drives it through blocking calls. The accept loop spawns a serving coroutine per connection;
 * after both handshakes that one reads messages and spawns a writer, which carries out queued
 * actions. What arrives goes into texts and counters guarded by a mutex, and a condition variable
 * wakes the waiting test. Actions travel the other way: they are posted to the io thread, so
 * connection state needs no lock. Certificates come from the openssl program and are shared by the
 * servers of the process.
 */
#include "support/fake_relay.hpp"

// g++ 12 needs <utility> ahead of Boost.Asio 1.74's coroutine headers.
#include <utility>
//
#include <stdlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/process.hpp"

namespace ovtest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The test CA and the server certificates, made once per process in a folder removed at exit.
class Certificates {
 public:
  ~Certificates() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string ca() {
    std::lock_guard lock(mutex_);
    make_ca();
    return (dir_ / "ca.pem").string();
  }

  // {certificate, key} for `name`.
  std::pair<std::string, std::string> server(const std::string& name) {
    // Held through the openssl runs, so a second thread asking for the same name waits and then
    // finds the finished certificate instead of making it twice.
    std::lock_guard lock(mutex_);
    make_ca();
    const fs::path cert = dir_ / (name + ".pem");
    const fs::path key = dir_ / (name + ".key");
    if (!fs::exists(cert)) {
      const fs::path csr = dir_ / (name + ".csr");
      openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               key.string(), "-out", csr.string(), "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name});
      // Without `-copy_extensions copy`, `x509 -req` leaves out the request's extensions, and the
      // certificate would lose its subjectAltName, which clients match the host against.
      openssl({"x509", "-req", "-in", csr.string(), "-CA", (dir_ / "ca.pem").string(), "-CAkey",
               (dir_ / "ca.key").string(), "-CAcreateserial", "-days", "2", "-copy_extensions", "copy", "-out",
               cert.string()});
    }
    return {cert.string(), key.string()};
  }

 private:
  // The caller holds `mutex_`. A non-empty `dir_` marks the CA as made.
  void make_ca() {
    if (!dir_.empty()) return;
    std::string tmpl = (fs::temp_directory_path() / "ov-relay-ca-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards `tmpl` holds the real folder name.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir_ / "ca.key").string(), "-out", (dir_ / "ca.pem").string(), "-days", "2", "-subj",
             "/CN=Ondivo test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }

  static void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ov::RunOptions options;
    options.keep_stderr = true;
    auto out = ov::run_capture(args, options);
    // After the insertion `args[1]` is the subcommand, so a failed request reads "openssl req
    // failed".
    if (!out || out->exit_code != 0) throw std::runtime_error("openssl " + args[1] + " failed");
  }

  std::mutex mutex_;
  fs::path dir_;
};

Certificates& certificates() {
  static Certificates c;
  return c;
}

enum class Kind { Text, Binary, Ping, Close, StopReading, Drop };

struct Action {
  Kind kind;
  std::string bytes;
};

// Shared by the serving coroutine, the writer and `latest`, and lives until the last of them lets
// go. `wake` takes its executor from `ws`, so `ws` must stay declared before it.
struct Connection {
  Connection(tcp::socket s, ssl::context& tls) : ws(std::move(s), tls), wake(ws.get_executor()) {}
  websocket::stream<ssl::stream<beast::tcp_stream>> ws;
  asio::steady_timer wake;
  std::deque<Action> actions;
  std::optional<tcp::socket> frozen;  // the socket kept open and never read again
  bool finished = false;
};
using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct FakeRelay::Impl {
  // Declared first, hence destroyed last: the acceptor and the latest connection's stream and
  // timer still need it while they are torn down.
  asio::io_context ioc{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  ConnectionPtr latest;  // io thread only

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> texts;
  int pings = 0;
  int connections = 0;
  int ended = 0;

  template <class F>
  bool wait(std::chrono::milliseconds timeout, F ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, ready);
  }
  template <class F>
  void record(F change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // Callable from the test's thread, since the queue is touched only in the posted handler. An
  // action asked for before any connection was accepted is dropped, so wait for a connection
  // first.
  void act(Action a) {
    asio::post(ioc, [this, a = std::move(a)]() mutable {
      if (!latest) return;
      latest->actions.push_back(std::move(a));
      latest->wake.cancel();
    });
  }
};

namespace {

void finish(FakeRelay::Impl* f, const ConnectionPtr& c) {
  // A dropped connection gets here twice, from the writer and from the read that then fails; the
  // flag makes `ended` go from 0 to 1, not 2. A frozen one is still open for the player, so it
  // isn't counted.
  if (c->finished || c->frozen) return;
  c->finished = true;
  c->wake.cancel();
  f->record([f] { ++f->ended; });
}

awaitable<void> writer(FakeRelay::Impl* f, ConnectionPtr c) {
  for (;;) {
    while (c->actions.empty()) {
      if (c->finished) co_return;
      // The timer never expires by itself; cancelling it is the wake-up signal. The resulting
      // error is ignored and the loop looks at the queue again. With a single io thread, no action
      // can slip in between that look and the wait.
      c->wake.expires_at(asio::steady_timer::time_point::max());
      error_code ec;
      co_await c->wake.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    // Moved into the coroutine's frame, so the bytes stay alive until the asynchronous write has
    // ended.
    Action a = std::move(c->actions.front());
    c->actions.pop_front();
    error_code ec;
    auto& tcp_layer = beast::get_lowest_layer(c->ws);
    switch (a.kind) {
      case Kind::Text:
      case Kind::Binary:
        c->ws.binary(a.kind == Kind::Binary);
        co_await c->ws.async_write(asio::buffer(a.bytes), asio::redirect_error(use_awaitable, ec));
        break;
      case Kind::Ping:
        co_await c->ws.async_ping({}, asio::redirect_error(use_awaitable, ec));
        break;
      case Kind::Close:
        co_await c->ws.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
        break;
      case Kind::StopReading:
        // Releasing the socket cancels the pending read, whose error leads to `finish`; `frozen`
        // is set by then, so no end is recorded. The writer stops here, and later actions on this
        // connection stay undone.
        c->frozen.emplace(tcp_layer.release_socket());
        co_return;
      case Kind::Drop:
        // Acts on the TCP socket beneath TLS and WebSocket, so neither layer sends its closing
        // message.
        tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp_layer.socket().close(ec);
        finish(f, c);
        co_return;
    }
    if (ec) co_return;
  }
}

awaitable<void> serve(FakeRelay::Impl* f, ConnectionPtr c) {
  error_code ec;
  co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
  // A player that refuses the certificate ends here, counted neither as a connection nor as ended.
  if (ec) co_return;
  co_await c->ws.async_accept(asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  // Beast runs this callback from within a read and answers the Ping itself, so Pings are noticed
  // only while the loop below is reading.
  c->ws.control_callback([f](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) f->record([f] { ++f->pings; });
  });
  // Set before the count goes up, so a test that has waited for the connection can act on it at
  // once.
  f->latest = c;
  f->record([f] { ++f->connections; });
  asio::co_spawn(f->ioc, writer(f, c), asio::detached);

  beast::flat_buffer buffer;
  for (;;) {
    co_await c->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    if (c->ws.got_text()) {
      std::string text = beast::buffers_to_string(buffer.data());
      f->record([&] { f->texts.push_back(std::move(text)); });
    }
    // Reads append to the buffer, so without this each text would begin with the messages before
    // it. Binary messages are discarded here too.
    buffer.consume(buffer.size());
  }
  finish(f, c);
}

awaitable<void> accept_loop(FakeRelay::Impl* f) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await f->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(f->ioc, serve(f, std::make_shared<Connection>(std::move(socket), f->tls)), asio::detached);
  }
}

}  // namespace

FakeRelay::FakeRelay(const std::string& certificate_name) : impl_(std::make_unique<Impl>()) {
  const auto [cert, key] = certificates().server(certificate_name);
  impl_->tls.use_certificate_chain_file(cert);
  impl_->tls.use_private_key_file(key, ssl::context::pem);
  // Port 0 lets the system choose a free one.
  const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(where.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because `run` returns at once when the context has no work.
  // The socket is already listening, so a player may connect as soon as the constructor returns.
  asio::co_spawn(impl_->ioc, accept_loop(impl_.get()), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FakeRelay::~FakeRelay() {
  // Makes `run` return with coroutines still suspended; the join then ensures that no handler uses
  // `impl_` while it is freed.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url(const std::string& host) const {
  return "wss://" + host + ":" + std::to_string(port()) + "/ws";
}

std::string FakeRelay::ca_file() { return certificates().ca(); }

std::optional<std::string> FakeRelay::text(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [this] { return !impl_->texts.empty(); })) return std::nullopt;
  std::string t = std::move(impl_->texts.front());
  impl_->texts.pop_front();
  return t;
}

// Texts skipped on the way are removed for good. The timeout covers the whole search: if a
// non-matching text arrives after 10 s of 60, the next wait gets 50.
std::optional<std::string> FakeRelay::text_starting(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto t = text(left);
    if (!t) return std::nullopt;
    if (t->rfind(prefix, 0) == 0) return t;
  }
}

bool FakeRelay::ping(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [this] { return impl_->pings > 0; })) return false;
  // Each success uses up one Ping, so two calls need two Pings.
  --impl_->pings;
  return true;
}

int FakeRelay::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool FakeRelay::wait_connections(int n, std::chrono::milliseconds timeout) {
  // `n` is a total since the server started, not a number of further connections: after one
  // connection, waiting for a reconnection takes 2.
  return impl_->wait(timeout, [&] { return impl_->connections >= n; });
}

int FakeRelay::ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

bool FakeRelay::wait_ended(int n, std::chrono::milliseconds timeout) {
  return impl_->wait(timeout, [&] { return impl_->ended >= n; });
}

void FakeRelay::send(std::string text) { impl_->act({Kind::Text, std::move(text)}); }
void FakeRelay::send_binary(std::string bytes) { impl_->act({Kind::Binary, std::move(bytes)}); }
void FakeRelay::send_ping() { impl_->act({Kind::Ping, {}}); }
void FakeRelay::send_close() { impl_->act({Kind::Close, {}}); }
void FakeRelay::stop_reading() { impl_->act({Kind::StopReading, {}}); }
void FakeRelay::drop() { impl_->act({Kind::Drop, {}}); }

}  // namespace ovtest
