// The relay client against a stand-in relay service (TLS WebSocket on loopback, trusted through a
// test CA) and the player's real remote-control server, with shortened delays.
#include "estudio/relay/relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "estudio/servidor/servidor.hpp"
#include "support/fake_relay.hpp"
#include "support/line_client.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovtest::FakeRelay;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

constexpr const char* kRegistro = R"({"tipo":"register","id":"12345678"})";
constexpr const char* kRegistrado = R"({"tipo":"registered"})";
constexpr const char* kAuth = R"({"tipo":"Auth","token":"abc"})";
constexpr const char* kAuthOk = R"({"tipo":"AuthOk","version":"0.1.0"})";
constexpr const char* kStop = R"({"tipo":"StopGeneral"})";

bool hilo_relay_vivo() {
  for (const auto& tarea : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(tarea.path() / "comm");
    std::string nombre;
    std::getline(comm, nombre);
    if (nombre == "ondivo-relay") return true;
  }
  return false;
}

class Relay : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
    // Every name a test changes is put in the environment here, before the stand-in's and the relay's
    // threads run: a test then only replaces a value in place. Adding a name moves the environment and
    // frees the old copy under any thread reading it (the relay's TLS set-up reads SSL_CERT_FILE).
    ::setenv("SSL_CERT_FILE", FakeRelay::ca_file().c_str(), 1);
    ::setenv("OV_RELAY_URL", "", 1);
    fake_ = std::make_unique<FakeRelay>();
  }
  void TearDown() override {
    cliente_.reset();
    fake_.reset();
    server_.reset();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("OV_RELAY_URL");
    TempHomeTest::TearDown();
  }

  void servidor(std::string token = "abc") {
    servidor::Opciones o;
    o.datos = data();
    o.puerto = 0;
    o.token = std::move(token);
    o.origen = origen_;
    o.intervalo_vigilancia = 50ms;
    server_ = std::make_unique<servidor::Servidor>(std::move(o));
    auto st = server_->arrancar();
    ASSERT_TRUE(st) << st.error();
  }

  relay::Opciones opciones(const FakeRelay& fake, const std::string& host = "localhost") {
    relay::Opciones o;
    o.id = "12345678";
    o.puerto_local = server_ ? server_->puerto() : puerto_cerrado();
    o.origen = origen_;
    o.url = *relay::leer_url(fake.url(host));
    o.pausa_ordenada = 100ms;
    o.pausa_error = 100ms;
    o.plazo_conexion = 5s;
    o.plazo_registro = 5s;
    o.plazo_inactividad = 20s;
    o.periodo_ping_ws = 20s;
    o.periodo_ping_local = 20s;
    return o;
  }
  relay::Opciones opciones() { return opciones(*fake_); }

  void arrancar(relay::Opciones o) {
    cliente_ = std::make_unique<relay::Cliente>(std::move(o));
    cliente_->arrancar();
  }
  // Starts the client, checks its registration and confirms it.
  void registrado(relay::Opciones o) {
    arrancar(std::move(o));
    ASSERT_EQ(fake_->text().value_or("<nada>"), kRegistro);
    fake_->send(kRegistrado);
  }
  void logueado() {
    fake_->send(kAuth);
    ASSERT_EQ(fake_->text_starting(R"({"tipo":"Auth)").value_or("<nada>"), kAuthOk);
  }

  // A loopback port where nothing listens: one the system just handed out and took back.
  static std::uint16_t puerto_cerrado() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  std::vector<std::string> comandos() const {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(data() / "tmp")) {
      const std::string nombre = e.path().filename().string();
      if (nombre.rfind("cmd_", 0) == 0) nombres.push_back(nombre);
    }
    return nombres;
  }
  bool hay_log(const ovtest::LogCapture& log, spdlog::level::level_enum nivel, std::string_view texto,
               std::chrono::milliseconds plazo = 3s) {
    return ovtest::poll_until([&] { return !log.at(nivel, texto).empty(); }, plazo);
  }

  // Captures start before any thread logs.
  ovtest::LogCapture relay_log_{spdlog::level::trace, "ov_estudio::relay"};
  ovtest::LogCapture srv_log_{spdlog::level::trace, "ov_estudio::servidor"};
  ov::SharedClientOrigin origen_ = std::make_shared<ov::ClientOrigin>();
  std::unique_ptr<FakeRelay> fake_;
  std::unique_ptr<servidor::Servidor> server_;
  std::unique_ptr<relay::Cliente> cliente_;
};

TEST_F(Relay, RegistersAndBridgesARemoteClientLikeADirectOne) {
  servidor();
  auto o = opciones();
  o.periodo_ping_local = 100ms;
  registrado(o);
  // The relay's Ping goes out at once after the registration (its period here is 20 s).
  EXPECT_TRUE(fake_->ping(1s));
  EXPECT_EQ(origen_->get(), "");

  logueado();
  EXPECT_TRUE(ovtest::poll_until([&] { return origen_->get() == "Internet"; }, 60s));

  ASSERT_TRUE(ov::write_file_atomic(data() / "tmp" / "playlist4", "/musica/uno.mp3\t180\n"));
  const auto cambio = fake_->text_starting(R"({"tipo":"PlaylistCambiada")");
  ASSERT_TRUE(cambio.has_value());
  EXPECT_NE(cambio->find("/musica/uno.mp3"), std::string::npos);
  EXPECT_NE(cambio->back(), '\n');

  // Our own Ping keeps a silent remote client inside the server's idle limit; its answer is relayed.
  EXPECT_EQ(fake_->text_starting(R"({"tipo":"Pong")").value_or("<nada>"), R"({"tipo":"Pong"})");
  EXPECT_EQ(fake_->text_starting(R"({"tipo":"Pong")").value_or("<nada>"), R"({"tipo":"Pong"})");

  fake_->send(kStop);
  EXPECT_EQ(fake_->text_starting(R"({"tipo":"Ok")").value_or("<nada>"), R"({"tipo":"Ok"})");
  EXPECT_EQ(comandos(), std::vector<std::string>{"cmd_stop_general"});
  EXPECT_EQ(fake_->connections(), 1);
}

TEST_F(Relay, UnverifiedRelayGetsNoRegistration) {
  servidor();
  FakeRelay otro_nombre("relay.invalid");
  struct Case {
    const char* name;
    FakeRelay* fake;
    const char* host;
    bool trust_test_ca;
  };
  const Case cases[] = {
      {"system store only", fake_.get(), "localhost", false},
      {"certificate for another name", &otro_nombre, "localhost", true},
      {"address not in the certificate", fake_.get(), "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system's store is OpenSSL's own default file, named rather than taken out of the environment.
    ::setenv("SSL_CERT_FILE", c.trust_test_ca ? FakeRelay::ca_file().c_str() : X509_get_default_cert_file(), 1);
    relay_log_.clear();
    auto o = opciones(*c.fake, c.host);
    o.pausa_error = 30s;
    arrancar(o);
    EXPECT_TRUE(hay_log(relay_log_, warn, "Reintentando en 30s..."));
    const auto lineas = relay_log_.at(warn, "relay: TLS: ");
    EXPECT_EQ(lineas.size(), 1u);
    cliente_.reset();
    EXPECT_EQ(c.fake->connections(), 0);
    EXPECT_FALSE(c.fake->text(0ms).has_value());
  }
}

TEST_F(Relay, BadRegistrationAnswerFailsAndIsRetried) {
  struct Case {
    const char* name;
    std::function<void(FakeRelay&)> answer;
    const char* error;
  };
  const Case cases[] = {
      {"ping first", [](FakeRelay& f) { f.send_ping(); }, "relay: respuesta de registro no es texto. Reintentando"},
      {"binary", [](FakeRelay& f) { f.send_binary("{}"); }, "relay: respuesta de registro no es texto. Reintentando"},
      {"error", [](FakeRelay& f) { f.send(R"({"tipo":"error"})"); },
       R"(relay: respuesta inesperada: {"tipo":"error"}. Reintentando en 100ms...)"},
      {"no tipo", [](FakeRelay& f) { f.send(R"({"id":"12345678"})"); }, "relay: respuesta inesperada: "},
      {"not json", [](FakeRelay& f) { f.send("hola"); }, "relay: respuesta de registro no es JSON: hola. Reintentando"},
      {"close", [](FakeRelay& f) { f.send_close(); }, "relay: relay cerró antes de confirmar registro. Reintentando"},
      {"silence", [](FakeRelay&) {}, "relay: sin respuesta de registro en 300ms. Reintentando en 100ms..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_log_.clear();
    FakeRelay fake;
    auto o = opciones(fake);
    o.plazo_registro = 300ms;
    arrancar(o);
    ASSERT_EQ(fake.text().value_or("<nada>"), kRegistro);
    c.answer(fake);
    EXPECT_TRUE(hay_log(relay_log_, warn, c.error));
    // A new attempt registers again.
    EXPECT_EQ(fake.text().value_or("<nada>"), kRegistro);
    EXPECT_TRUE(relay_log_.at(info, "relay: registrado").empty());
    cliente_.reset();
  }
}

TEST_F(Relay, SecondAuthGetsAFreshConnectionAndTheOldOneIsForgotten) {
  servidor();
  registrado(opciones());
  logueado();
  logueado();
  EXPECT_TRUE(hay_log(relay_log_, debug, "relay: tcp_caido obsoleto ignorado (ep=1 vs actual=2)"));
  fake_->send(R"({"tipo":"Ping"})");
  EXPECT_EQ(fake_->text_starting(R"({"tipo":"Pong")").value_or("<nada>"), R"({"tipo":"Pong"})");
  EXPECT_EQ(fake_->connections(), 1);
  EXPECT_EQ(origen_->get(), "Internet");
}

TEST_F(Relay, RefusedLoginIsRelayedThenTheRelayReconnects) {
  servidor();
  registrado(opciones());
  fake_->send(R"({"tipo":"Auth","token":"xyz"})");
  const auto error = fake_->text_starting(R"({"tipo":"Error")");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("Token incorrecto"), std::string::npos);
  EXPECT_TRUE(hay_log(relay_log_, info, "relay: cliente desconectado (ep=1), reconectando WS..."));
  EXPECT_TRUE(hay_log(relay_log_, info, "relay: sesión cerrada, reconectando en 100ms..."));
  EXPECT_TRUE(fake_->wait_connections(2));
  EXPECT_EQ(fake_->text().value_or("<nada>"), kRegistro);
  EXPECT_EQ(origen_->get(), "");
}

TEST_F(Relay, OrdersWithoutACurrentLoginNeverReachTheServer) {
  struct Case {
    const char* name;
    bool login_first;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"after the relay says the client left", true, {R"({"tipo":"disconnected"})", kStop}},
      {"no login at all", false, {kStop}},
      {"login and order smuggled in one message", false, {std::string(kAuth) + "\n" + kStop}},
      {"lower-case auth", false, {R"({"tipo":"auth","token":"abc"})"}},
  };
  servidor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_log_.clear();
    srv_log_.clear();
    registrado(opciones());
    if (c.login_first) logueado();
    for (const auto& t : c.texts) fake_->send(t);
    EXPECT_TRUE(hay_log(relay_log_, debug, "relay: texto sin cliente autenticado descartado"));
    if (c.login_first) {
      // The server has read all the first connection sent once it has seen its end.
      EXPECT_TRUE(hay_log(srv_log_, info, "desconectado"));
      EXPECT_EQ(origen_->get(), "");
    } else {
      EXPECT_TRUE(srv_log_.at(info, "cliente conectado desde").empty());
    }
    EXPECT_TRUE(comandos().empty());
    cliente_.reset();
    fake_ = std::make_unique<FakeRelay>();
  }
}

TEST_F(Relay, LineBreaksInsideARelayedTextNeverSplitIt) {
  servidor();
  registrado(opciones());
  logueado();
  fake_->send(std::string(R"({"tipo":"Ping"})") + "\r\n" + kStop);
  const auto error = fake_->text_starting(R"({"tipo":"Error")");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("JSON inválido"), std::string::npos);
  EXPECT_TRUE(comandos().empty());
}

TEST_F(Relay, SilentRelayIsLeftAfterTheIdleLimit) {
  servidor();
  auto o = opciones();
  o.plazo_inactividad = 400ms;
  o.periodo_ping_ws = 100ms;
  registrado(o);
  // Answers to our Pings are frames: a relay that answers them is never idle. Eight Pings 100 ms apart span
  // well over the 400 ms limit, measured by the player's own pace rather than a guessed sleep.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(fake_->ping()) << i;
  EXPECT_EQ(fake_->connections(), 1);
  fake_->stop_reading();
  EXPECT_TRUE(hay_log(relay_log_, warn, "relay: sin tramas del relay en 400ms. Reintentando en 100ms..."));
  EXPECT_TRUE(fake_->wait_connections(2));
}

TEST_F(Relay, OversizedMessageEndsTheRelayConnectionNotTheServer) {
  servidor();
  registrado(opciones());
  logueado();
  fake_->send(std::string(2 * 1024 * 1024, 'x'));
  EXPECT_TRUE(hay_log(relay_log_, warn, "relay: WebSocket: "));
  EXPECT_TRUE(fake_->wait_connections(2));
  ovtest::LineClient directo;
  ASSERT_TRUE(directo.connect(server_->puerto()));
  EXPECT_EQ(directo.login("abc").value_or("<nada>"), kAuthOk);
  EXPECT_TRUE(directo.send_line(R"({"tipo":"Ping"})"));
  EXPECT_EQ(directo.read_line().value_or("<nada>"), R"({"tipo":"Pong"})");
}

TEST_F(Relay, RelayThatStopsReadingCannotMakeThePlayerHoardServerLines) {
  servidor();
  auto o = opciones();
  o.max_pendiente = 256 * 1024;
  registrado(o);
  logueado();
  fake_->stop_reading();
  // Every rewrite of a long queue is pushed whole to the relayed client; nobody takes it off the relay.
  std::string cola;
  for (int i = 0; i < 20000; ++i) cola += "/musica/pista-" + std::to_string(i) + ".mp3\t180\n";
  for (int i = 0; i < 40 && relay_log_.at(warn, "esperan al relay").empty(); ++i) {
    const std::string primera = "/musica/cabecera-" + std::to_string(i) + ".mp3\t180\n";
    ASSERT_TRUE(ov::write_file_atomic(data() / "tmp" / "playlist4", primera + cola));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_TRUE(hay_log(relay_log_, warn, "bytes del servidor esperan al relay. Reintentando en 100ms..."));
  EXPECT_TRUE(fake_->wait_connections(2));
}

TEST_F(Relay, OrderlyEndsReconnectAfterTheShortPause) {
  struct Case {
    const char* name;
    std::function<void(FakeRelay&)> end;
  };
  const Case cases[] = {
      {"close frame", [](FakeRelay& f) { f.send_close(); }},
      {"tcp dropped", [](FakeRelay& f) { f.drop(); }},
      {"error notice", [](FakeRelay& f) { f.send(R"({"tipo":"error","motivo":"id en uso"})"); }},
  };
  servidor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_log_.clear();
    registrado(opciones());
    logueado();
    c.end(*fake_);
    EXPECT_TRUE(hay_log(relay_log_, info, "relay: sesión cerrada, reconectando en 100ms..."));
    EXPECT_TRUE(fake_->wait_connections(2));
    // The remote client went with the relay connection.
    EXPECT_TRUE(ovtest::poll_until([&] { return origen_->get().empty(); }, 60s));
    EXPECT_TRUE(relay_log_.at(warn, "Reintentando").empty());
    cliente_.reset();
    fake_ = std::make_unique<FakeRelay>();
  }
}

TEST_F(Relay, ErrorNoticeIsLoggedWhole) {
  servidor();
  registrado(opciones());
  fake_->send(R"({"tipo":"error","motivo":"id en uso"})");
  EXPECT_TRUE(hay_log(relay_log_, warn, R"(relay: error del relay: {"tipo":"error","motivo":"id en uso"})"));
  EXPECT_TRUE(fake_->wait_connections(2));
}

TEST_F(Relay, LocalServerDownDropsTheTextAndKeepsTheRelay) {
  registrado(opciones());  // no server
  fake_->send(kAuth);
  EXPECT_TRUE(hay_log(relay_log_, warn, "relay: no se pudo conectar a servidor local: "));
  fake_->send(kStop);
  EXPECT_TRUE(hay_log(relay_log_, debug, "relay: texto sin cliente autenticado descartado"));
  EXPECT_EQ(origen_->get(), "");
  EXPECT_EQ(fake_->connections(), 1);
  EXPECT_TRUE(relay_log_.at(info, "sesión cerrada").empty());
}

TEST_F(Relay, LogsNeverHoldTheTokenAndTheIdentifierOnlyAtDebug) {
  servidor("s3creto");
  auto o = opciones();
  arrancar(o);
  ASSERT_EQ(fake_->text().value_or("<nada>"), kRegistro);
  fake_->send(R"({"tipo":"nope","token":"s3creto"})");
  ASSERT_TRUE(hay_log(relay_log_, warn, "respuesta inesperada"));
  ASSERT_EQ(fake_->text().value_or("<nada>"), kRegistro);
  fake_->send(kRegistrado);
  fake_->send(R"({"tipo":"Estado","token":"s3creto"})");  // dropped: no login yet
  fake_->send(R"({"tipo":"Auth","token":"s3creto"})");
  ASSERT_EQ(fake_->text_starting(R"({"tipo":"Auth)").value_or("<nada>"), kAuthOk);
  fake_->send(R"({"tipo":"error","token":"s3creto"})");
  ASSERT_TRUE(hay_log(relay_log_, warn, "error del relay"));
  ASSERT_TRUE(hay_log(relay_log_, debug, "texto sin cliente autenticado descartado"));

  for (const auto* log : {&relay_log_, &srv_log_}) {
    for (const auto& linea : log->lines()) {
      EXPECT_EQ(linea.text.find("s3creto"), std::string::npos) << linea.text;
      if (linea.text.find("12345678") != std::string::npos) {
        EXPECT_EQ(linea.level, debug) << linea.text;
      }
    }
  }
  EXPECT_FALSE(relay_log_.at(debug, "ID=12345678").empty());
}

TEST_F(Relay, StartUpNeedsAUsableAddress) {
  ::setenv("OV_RELAY_URL", "", 1);
  relay::iniciar("12345678", 7777, origen_);
  EXPECT_FALSE(relay_log_.at(spdlog::level::err, "relay: sin URL del relay configurada").empty());
  EXPECT_FALSE(hilo_relay_vivo());
  EXPECT_EQ(fake_->connections(), 0);
}

TEST_F(Relay, StartUpRunsTheRelayOnItsOwnThread) {
  ::setenv("OV_RELAY_URL", fake_->url().c_str(), 1);
  relay::iniciar("12345678", 7777, origen_);
  EXPECT_TRUE(hilo_relay_vivo());
  EXPECT_EQ(fake_->text().value_or("<nada>"), kRegistro);
}

}  // namespace
