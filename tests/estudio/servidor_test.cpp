#include "estudio/servidor/servidor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/servidor/mensajes.hpp"
#include "support/audio_fixtures.hpp"
#include "support/line_client.hpp"
#include "support/log_capture.hpp"
#include "support/slow_open.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovtest::LineClient;

constexpr const char* kAuthOk = R"({"tipo":"AuthOk","version":"0.1.0"})";
constexpr const char* kPong = R"({"tipo":"Pong"})";
constexpr const char* kPing = R"({"tipo":"Ping"})";

long rss() {
  std::ifstream statm("/proc/self/statm");
  long total = 0;
  long residente = 0;
  statm >> total >> residente;
  return residente * ::sysconf(_SC_PAGESIZE);
}

// The server logs on its own thread: wait for a line instead of guessing how long it takes.
bool esperar_log(const ovtest::LogCapture& log, spdlog::level::level_enum nivel, std::string_view texto) {
  return ovtest::poll_until([&] { return !log.at(nivel, texto).empty(); }, 60s);
}

class Servidor : public ovtest::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(data() / "tmp");
  }
  void TearDown() override {
    server_.reset();
    TempHomeTest::TearDown();
  }
  servidor::Opciones opciones(std::string token = "abc") {
    servidor::Opciones o;
    o.datos = data();
    o.puerto = 0;
    o.token = std::move(token);
    o.origen = origen_;
    return o;
  }
  void start(servidor::Opciones o) {
    server_ = std::make_unique<servidor::Servidor>(std::move(o));
    auto st = server_->arrancar();
    ASSERT_TRUE(st) << st.error();
  }
  LineClient cliente() {
    LineClient c;
    EXPECT_TRUE(c.connect(server_->puerto()));
    return c;
  }
  LineClient logueado(const std::string& token = "abc") {
    LineClient c = cliente();
    EXPECT_EQ(c.login(token).value_or("<nada>"), kAuthOk);
    return c;
  }
  // The file replaced whole, the way every writer of ours does it.
  void reemplazar(const std::string& nombre, const std::string& contenido) {
    ASSERT_TRUE(ov::write_file_atomic(data() / "tmp" / nombre, contenido));
  }

  ov::SharedClientOrigin origen_ = std::make_shared<ov::ClientOrigin>();
  std::unique_ptr<servidor::Servidor> server_;
};

TEST_F(Servidor, LoginAnswersAndRefusals) {
  auto o = opciones("abc");
  o.max_sin_login_por_direccion = 16;  // the refused ones below wait for their answers side by side
  // Far longer than eight answers take to come: one pause at a time shows in the order of answers and closes.
  o.pausa_rechazo = 2s;
  start(o);
  {
    LineClient c = logueado();
    ASSERT_TRUE(c.send_line(kPing));
    EXPECT_EQ(c.read_line().value_or("<nada>"), kPong);
    EXPECT_EQ(c.read_for(100ms), "");  // exactly the two answers
    EXPECT_EQ(origen_->get(), "");     // a client of this machine is not shown as remote
  }
  struct Caso {
    std::string primera;
    std::string respuesta;
  };
  const std::string token_mal = R"({"tipo":"Error","mensaje":"Token incorrecto"})";
  const std::string sin_auth = R"({"tipo":"Error","mensaje":"Se esperaba Auth como primer mensaje"})";
  const std::vector<Caso> casos = {
      {R"({"tipo":"Auth","token":"abd"})", token_mal},
      {R"({"tipo":"Auth","token":"ABC"})", token_mal},
      {R"({"tipo":"Auth","token":"abc "})", token_mal},
      {R"({"tipo":"Auth","token":""})", token_mal},
      {kPing, sin_auth},
      {"", sin_auth},
      {"no es json", sin_auth},
      {std::string(9000, ' ') + R"({"tipo":"Auth","token":"abc"})", sin_auth},
  };
  // All at once: each refusal waits its own pause before the close.
  std::vector<LineClient> clientes;
  for (std::size_t i = 0; i < casos.size(); ++i) clientes.push_back(cliente());
  const auto enviado = Clock::now();
  for (std::size_t i = 0; i < casos.size(); ++i) ASSERT_TRUE(clientes[i].send_line(casos[i].primera));
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].primera.substr(0, 40));
    EXPECT_EQ(clientes[i].read_line().value_or("<nada>"), casos[i].respuesta);
  }
  // Every refusal answered while the first refused client was still in its pause: a server that paused one
  // refusal at a time would have closed it before it so much as read the second.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].primera.substr(0, 40));
    EXPECT_FALSE(clientes[i].wait_closed(1ms)) << "closed before every refusal was answered";
  }
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].primera.substr(0, 40));
    EXPECT_TRUE(clientes[i].wait_closed(60s));
    EXPECT_GE(Clock::now() - enviado, 1950ms) << "closed before its pause";
  }
}

TEST_F(Servidor, EmptyTokenAdmitsAnyTokenButListensOnLoopbackOnly) {
  start(opciones(""));
  EXPECT_EQ(server_->direccion(), "127.0.0.1");
  LineClient c = logueado("cualquiera");
  servidor::Servidor abierto(opciones("abc"));
  ASSERT_TRUE(abierto.arrancar());
  EXPECT_EQ(abierto.direccion(), "0.0.0.0");
}

TEST_F(Servidor, PortInUseIsOneErrorAndNoServer) {
  start(opciones("abc"));
  auto o = opciones("abc");
  o.puerto = server_->puerto();
  servidor::Servidor segundo(o);
  auto st = segundo.arrancar();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("ov-remoto servidor: ", 0), 0U) << st.error();
  // The first one is unaffected.
  LineClient c = logueado();
}

TEST_F(Servidor, SilentOrBrokenClientsAreClosedWithoutAWord) {
  auto o = opciones("abc");
  o.plazo_primera_linea = 300ms;
  start(o);
  LineClient callado = cliente();
  LineClient roto = cliente();
  ASSERT_TRUE(roto.send_raw("{\"tipo\":\"Auth\",\"token\":\"\xff\"}\n"));
  LineClient tras_login = logueado();
  ASSERT_TRUE(tras_login.send_raw("{\"tipo\":\"Ping\"}\xc3\x28\n"));
  for (LineClient* c : {&callado, &roto, &tras_login}) {
    EXPECT_EQ(c->read_for(1500ms), "");
    EXPECT_TRUE(c->wait_closed(0ms));
  }
}

TEST_F(Servidor, AfterLoginBadLinesAreAnsweredAndTheConnectionStays) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  start(opciones("abc"));
  LineClient c = logueado();
  ASSERT_TRUE(c.send_line(R"({"tipo":"Auth","token":"abc"})"));
  EXPECT_EQ(c.read_line().value_or(""), R"({"tipo":"Error","mensaje":"Auth duplicado"})");
  ASSERT_TRUE(c.send_line(R"({"tipo":"Auth","token":"secreto")"));
  const std::string r = c.read_line().value_or("");
  EXPECT_EQ(r.rfind(R"({"tipo":"Error","mensaje":"JSON inválido: )", 0), 0U) << r;
  ASSERT_TRUE(c.send_line(R"({"tipo":"Ping"}{"tipo":"Ping"})"));
  EXPECT_EQ(c.read_line().value_or("").rfind(R"({"tipo":"Error","mensaje":"JSON inválido: )", 0), 0U);
  ASSERT_TRUE(c.send_raw("   \r\n\n"));
  ASSERT_TRUE(c.send_line(R"({"tipo":"ComandoPlayer","cmd":"play"})"));
  EXPECT_EQ(c.read_line().value_or(""), R"({"tipo":"Ok"})");
  EXPECT_EQ(read_file(data() / "tmp" / "cmd_play"), "1");
  c.close();
  EXPECT_TRUE(esperar_log(log, spdlog::level::info, "desconectado"));
  server_.reset();

  const auto invalidos = log.at(spdlog::level::warn, "ov-remoto: mensaje inválido: ");
  ASSERT_EQ(invalidos.size(), 2U);
  EXPECT_EQ(invalidos[0].find("secreto"), std::string::npos) << invalidos[0];
  EXPECT_EQ(log.at(spdlog::level::info, "ov-remoto: cliente conectado desde 127.0.0.1:").size(), 1U);
  EXPECT_EQ(log.at(spdlog::level::info, "desconectado").size(), 1U);
}

TEST_F(Servidor, SilentLoggedInClientIsClosedAtTheIdleLimitPushesNotWithstanding) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  auto o = opciones("abc");
  o.plazo_inactividad = 1000ms;
  o.intervalo_vigilancia = 50ms;
  start(o);
  LineClient c = logueado();
  const auto inicio = Clock::now();
  reemplazar("playlist4", "/m/a.mp3\t03:00\n");
  EXPECT_TRUE(c.read_line(500ms).value_or("").starts_with(R"({"tipo":"PlaylistCambiada")"));
  EXPECT_TRUE(c.wait_closed(2s));
  EXPECT_GE(Clock::now() - inicio, 950ms);
  EXPECT_TRUE(esperar_log(log, spdlog::level::info, "ov-remoto: timeout de inactividad (1s) — cerrando conexión"));
  server_.reset();
}

TEST_F(Servidor, PushesReachLoggedInClientsOnly) {
  start(opciones("abc"));
  std::vector<LineClient> dentro;
  for (int i = 0; i < 3; ++i) dentro.push_back(logueado());
  LineClient fuera = cliente();

  const auto esperar_push = [&](const std::string& esperado, const char* que) {
    SCOPED_TRACE(que);
    const auto inicio = Clock::now();
    for (auto& c : dentro) {
      // Within a watch interval (500 ms) on a quiet machine; a busy one took over 600 ms once, so the push itself is
      // waited for, up to 10 s.
      const auto resto = 10000ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inicio);
      EXPECT_EQ(c.read_line(resto).value_or("<nada a tiempo>"), esperado);
    }
  };

  reemplazar("playlist4", "/m/uno.mp3\t03:00\n");
  esperar_push(R"({"tipo":"PlaylistCambiada","tracks":[{"ruta":"/m/uno.mp3","duracion":"03:00","titulo":"uno"}]})",
               "rewrite");

  // An older file put in place by rename: its time goes back, and it is a change all the same.
  const fs::path viejo = data() / "tmp" / "viejo";
  write_file(viejo, "/m/dos.mp3\t04:00\n");
  const timeval tiempos[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(viejo.c_str(), tiempos), 0);
  fs::rename(viejo, data() / "tmp" / "playlist4");
  esperar_push(R"({"tipo":"PlaylistCambiada","tracks":[{"ruta":"/m/dos.mp3","duracion":"04:00","titulo":"dos"}]})",
               "older file");

  servidor::EstadoRemoto e;
  e.reproduciendo = true;
  e.track_actual = "/m/dos.mp3";
  e.titulo_actual = "dos";
  reemplazar("estado.json", servidor::codificar_estado(e));
  esperar_push(servidor::codificar(servidor::srv::EstadoCambiado{e}), "status");

  EXPECT_EQ(fuera.read_for(50ms), "");
}

// A removal names the entry at its place in the queue the clients were last shown, wherever the player's starts have
// moved it in the file by the time the edit gets there.
TEST_F(Servidor, QueueRemovalsNameTheEntryTheClientsWereShown) {
  auto o = opciones("abc");
  o.intervalo_vigilancia = std::chrono::hours(1);  // no push: the queue is shown by the answers below alone
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  const std::string c = "/m/c.mp3\t05:00\n";
  const std::string d = "/m/d.mp3\t06:00\n";
  reemplazar("playlist4", a + b + c + d);
  start(o);
  LineClient cl = logueado();
  const std::string ok = R"({"tipo":"Ok"})";
  const auto pedir = [&](const std::string& linea) {
    EXPECT_TRUE(cl.send_line(linea));
    return cl.read_line().value_or("<nada>");
  };
  const auto leer_cola = [&] { return read_file(data() / "tmp" / "playlist4"); };

  // Nothing shown yet: the number is the file's.
  EXPECT_EQ(pedir(R"({"tipo":"EliminarDePlaylist","indice":1})"), ok);
  EXPECT_EQ(leer_cola(), a + c + d);

  EXPECT_EQ(pedir(R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  reemplazar("playlist4", c + d);                                       // the player started a
  EXPECT_EQ(pedir(R"({"tipo":"EliminarDePlaylist","indice":1})"), ok);  // c, not d
  EXPECT_EQ(leer_cola(), d);
  // a aired: nothing goes, and the client is told.
  const std::string ido = pedir(R"({"tipo":"EliminarDePlaylist","indice":0})");
  EXPECT_EQ(ido.rfind(R"({"tipo":"Error","mensaje":"la entrada 0 ya no está en la cola: )", 0), 0U) << ido;
  EXPECT_EQ(leer_cola(), d);

  // A newer answer is what the numbers name from then on.
  reemplazar("playlist4", b + d);
  EXPECT_EQ(pedir(R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  reemplazar("playlist4", d);  // the player started b
  EXPECT_EQ(pedir(R"({"tipo":"MoverEnPlaylist","indice":1,"arriba":true})"),
            R"({"tipo":"Error","mensaje":"la primera entrada no puede subir"})");
  EXPECT_EQ(pedir(R"({"tipo":"EliminarDePlaylist","indice":1})"), ok);
  EXPECT_EQ(leer_cola(), "");
}

// Edits sent one after another before the watch pushes the queue: each is numbered as the client's own edits left the
// queue on its screen; another client, shown only the queue as it was, numbers against that.
TEST_F(Servidor, AnEditNumbersTheQueueAsTheClientsLastEditLeftIt) {
  auto o = opciones("abc");
  o.intervalo_vigilancia = std::chrono::hours(1);  // no push between the edits
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  const std::string c = "/m/c.mp3\t05:00\n";
  const std::string d = "/m/d.mp3\t06:00\n";
  reemplazar("playlist4", a + b + c + d);
  start(o);
  LineClient uno = logueado();
  LineClient otro = logueado();
  const std::string ok = R"({"tipo":"Ok"})";
  const auto pedir = [&](LineClient& cl, const std::string& linea) {
    EXPECT_TRUE(cl.send_line(linea));
    return cl.read_line().value_or("<nada>");
  };
  const auto leer_cola = [&] { return read_file(data() / "tmp" / "playlist4"); };

  EXPECT_EQ(pedir(uno, R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  EXPECT_EQ(pedir(otro, R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  EXPECT_EQ(pedir(uno, R"({"tipo":"EliminarDePlaylist","indice":1})"), ok);  // b: the client now sees a c d
  EXPECT_EQ(leer_cola(), a + c + d);
  EXPECT_EQ(pedir(uno, R"({"tipo":"EliminarDePlaylist","indice":1})"), ok);  // c, not a refusal for b
  EXPECT_EQ(leer_cola(), a + d);
  EXPECT_EQ(pedir(uno, R"({"tipo":"MoverEnPlaylist","indice":1,"arriba":true})"), ok);  // d up
  EXPECT_EQ(leer_cola(), d + a);
  EXPECT_EQ(pedir(uno, R"({"tipo":"MoverEnPlaylist","indice":0,"arriba":false})"), ok);  // d down again
  EXPECT_EQ(leer_cola(), a + d);
  const fs::path tono = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(tono, 660, 0.5));
  EXPECT_EQ(pedir(uno, R"({"tipo":"AgregarAlPlaylist","ruta":")" + tono.string() + R"(","duracion":"00:00:01"})"), ok);
  const std::string e = tono.string() + "\t00:00:01\n";
  EXPECT_EQ(leer_cola(), a + d + e);
  EXPECT_EQ(pedir(uno, R"({"tipo":"MoverEnPlaylist","indice":2,"arriba":true})"), ok);  // the added entry up
  EXPECT_EQ(leer_cola(), a + e + d);

  // The other client was shown a b c d: its 0 is a, wherever the first client's edits left it.
  EXPECT_EQ(pedir(otro, R"({"tipo":"EliminarDePlaylist","indice":0})"), ok);
  // Its own removal left it b c d on its screen: its 1 is c, which went.
  const std::string ido = pedir(otro, R"({"tipo":"EliminarDePlaylist","indice":1})");
  EXPECT_EQ(ido.rfind(R"({"tipo":"Error","mensaje":"la entrada 1 ya no está en la cola: )", 0), 0U) << ido;

  // The other client's new look renumbers only its own edits: the first client's 0 is still a, which went.
  EXPECT_EQ(pedir(otro, R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  const std::string ahora = leer_cola();
  const std::string ida = pedir(uno, R"({"tipo":"EliminarDePlaylist","indice":0})");
  EXPECT_EQ(ida.rfind(R"({"tipo":"Error","mensaje":"la entrada 0 ya no está en la cola: )", 0), 0U) << ida;
  EXPECT_EQ(leer_cola(), ahora);
  EXPECT_EQ(pedir(otro, R"({"tipo":"EliminarDePlaylist","indice":0})"), ok);
  EXPECT_EQ(leer_cola(), ahora.substr(ahora.find('\n') + 1));
}

// Another client's look at the queue or a pending list never renumbers a client's edits: each names the entry it was
// shown, wherever the player's own removals have moved it since.
TEST_F(Servidor, AnotherClientsLookLeavesAClientsNumbersAlone) {
  auto o = opciones("abc");
  o.intervalo_vigilancia = std::chrono::hours(1);  // the queue is shown by the answers alone
  std::string e[5];
  std::string cola;
  std::string lista;
  for (int i = 0; i < 5; ++i) {
    e[i] = "/m/e" + std::to_string(i) + ".mp3\t03:00\n";
    cola += e[i];
    lista += "/m/a" + std::to_string(i) + ".mp3\n";
  }
  reemplazar("playlist4", cola);
  reemplazar("comercialeslist4", lista);
  start(o);
  LineClient a = logueado();
  LineClient b = logueado();
  const auto pedir = [&](LineClient& cl, const std::string& linea) {
    EXPECT_TRUE(cl.send_line(linea));
    return cl.read_line().value_or("<nada>");
  };
  const auto leer = [&](const char* nombre) { return read_file(data() / "tmp" / nombre); };

  EXPECT_EQ(pedir(a, R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  reemplazar("playlist4", e[1] + e[2] + e[3] + e[4]);  // the player started e0
  EXPECT_EQ(pedir(b, R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
  EXPECT_EQ(pedir(a, R"({"tipo":"EliminarDePlaylist","indice":3})"), R"({"tipo":"Ok"})");  // e3, as a was shown
  EXPECT_EQ(leer("playlist4"), e[1] + e[2] + e[4]);

  EXPECT_EQ(pedir(a, R"({"tipo":"ObtenerCola","tipo_cola":"comerciales"})").rfind(R"({"tipo":"ColaObtenida")", 0), 0U);
  reemplazar("comercialeslist4", lista.substr(lista.find('\n') + 1));  // the player aired a0
  EXPECT_EQ(pedir(b, R"({"tipo":"ObtenerCola","tipo_cola":"comerciales"})").rfind(R"({"tipo":"ColaObtenida")", 0), 0U);
  EXPECT_EQ(pedir(a, R"({"tipo":"EliminarDeCola","tipo_cola":"comerciales","indice":3})"),
            R"({"tipo":"ColaObtenida","tipo_cola":"comerciales","items":["/m/a1.mp3","/m/a2.mp3","/m/a4.mp3"]})");
  EXPECT_EQ(leer("comercialeslist4"), "/m/a1.mp3\n/m/a2.mp3\n/m/a4.mp3\n");
  // The answer is what its next number names; one the player aired meanwhile is refused, the list untouched.
  reemplazar("comercialeslist4", "/m/a2.mp3\n/m/a4.mp3\n");
  const std::string ido = pedir(a, R"({"tipo":"EliminarDeCola","tipo_cola":"comerciales","indice":0})");
  EXPECT_EQ(ido.rfind(R"({"tipo":"Error","mensaje":"la entrada 0 ya no está en la lista: )", 0), 0U) << ido;
  EXPECT_EQ(pedir(a, R"({"tipo":"EliminarDeCola","tipo_cola":"comerciales","indice":2})"),
            R"({"tipo":"ColaObtenida","tipo_cola":"comerciales","items":["/m/a2.mp3"]})");
}

// A push the client may not have read when it sent its edit (it crossed the edit on the way): the edit is refused when
// the queue before the push and the pushed one hold different entries at its number. Once the push is old enough to
// have been seen, its numbers are the ones that count.
TEST_F(Servidor, AnEditCrossedByAPushIsRefusedWhenItsEntryChanged) {
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  const std::string c = "/m/c.mp3\t05:00\n";
  const std::string d = "/m/d.mp3\t06:00\n";
  const std::string x = "/m/x.mp3\t07:00\n";
  struct Caso {
    const char* nombre;
    std::chrono::milliseconds cruce;
    std::string tras_quitar_2;  // the file after the removal of number 2 (c before the push, x after it)
    bool refusal;
  };
  const Caso casos[] = {
      {"the push may have crossed the edit", std::chrono::hours(1), a + b + x + c + d, true},
      {"the push was seen", 0ms, a + b + c + d, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto o = opciones("abc");
    o.intervalo_vigilancia = 20ms;
    o.plazo_cruce = caso.cruce;
    reemplazar("playlist4", a + b + c + d);
    start(o);
    LineClient cl = logueado();
    const auto pedir = [&](const std::string& linea) {
      EXPECT_TRUE(cl.send_line(linea));
      // Answers only: a push of the queue the edit left is not what is asked for.
      for (;;) {
        auto r = cl.read_line(10s);
        if (!r || r->rfind(R"({"tipo":"PlaylistCambiada")", 0) != 0) return r.value_or("<nada>");
      }
    };
    EXPECT_EQ(pedir(R"({"tipo":"ObtenerPlaylist"})").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);
    reemplazar("playlist4", a + b + x + c + d);  // another program puts x at number 2
    // The watch's first look may push the queue as it stood; the push that counts shows x.
    std::optional<std::string> push;
    while ((push = cl.read_line(10s)) && push->find("/m/x.mp3") == std::string::npos) {
    }
    ASSERT_TRUE(push && push->rfind(R"({"tipo":"PlaylistCambiada")", 0) == 0) << push.value_or("<nada>");
    const std::string dos = pedir(R"({"tipo":"EliminarDePlaylist","indice":2})");
    if (caso.refusal) {
      EXPECT_EQ(dos.rfind(R"({"tipo":"Error","mensaje":"la cola cambió mientras llegaba la orden: la entrada 2 )", 0),
                0U)
          << dos;
    } else {
      EXPECT_EQ(dos, R"({"tipo":"Ok"})");
    }
    EXPECT_EQ(read_file(data() / "tmp" / "playlist4"), caso.tras_quitar_2);
    server_.reset();
  }
}

TEST_F(Servidor, UnreadableQueueIsNotPushedAsEmpty) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  start(opciones("abc"));
  LineClient c = logueado();
  reemplazar("playlist4", "/m/\xff.mp3\t03:00\n");
  EXPECT_EQ(c.read_for(800ms), "");
  server_.reset();
  EXPECT_EQ(log.at(spdlog::level::warn, "ov-remoto: no se pudo leer la cola").size(), 1U);
}

// The queue file on a slow disk: what touches it waits for it, and nothing else does. While a client's
// request for the queue and the watcher's look at it are both held by the file, another client's Next is
// answered and reaches the player's command file (every other command too), and a status change is pushed.
TEST_F(Servidor, ASlowQueueFileHoldsOnlyWhatTouchesIt) {
  struct Desarmar {  // however the test ends
    ~Desarmar() { ovtest::slow_open({}, 0ms); }
  } desarmar;
  auto o = opciones("abc");
  o.intervalo_vigilancia = 50ms;  // the watcher is at the slow file nearly all the time
  start(o);
  const fs::path wav = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(wav, 660, 0.5));
  LineClient cola = logueado();
  LineClient otro = logueado();

  // The file answers nothing until everything below is through: whatever the machine's speed, none of it waited for
  // the queue.
  const auto retenidas = ovtest::slow_opens_held();
  ovtest::hold_opens({"playlist4"});
  ASSERT_TRUE(cola.send_line(R"({"tipo":"ObtenerPlaylist"})"));
  ASSERT_TRUE(ovtest::poll_until([&] { return ovtest::slow_opens_held() >= retenidas + 2; }, 60s));

  ASSERT_TRUE(otro.send_line(kPing));
  EXPECT_EQ(otro.read_line(10s).value_or("<nada a tiempo>"), kPong);
  // Every request that only writes one of the player's command files.
  struct Orden {
    std::string mensaje;
    const char* archivo;
    std::string contenido;
  };
  const Orden ordenes[] = {
      {R"({"tipo":"ComandoPlayer","cmd":"siguiente"})", "cmd_siguiente", "1"},
      {R"({"tipo":"SetVolumen","upvol":40})", "upvol", "40"},
      {R"({"tipo":"StopGeneral"})", "cmd_stop_general", "1"},
      {R"({"tipo":"ReproducirAhora","ruta":")" + wav.string() + R"("})", "botonera_now", wav.string()},
      {R"({"tipo":"PlaylistPlayAhora","ruta":")" + wav.string() + R"(","duracion":"00:00:01"})", "play_now",
       wav.string() + "\t00:00:01"},
  };
  for (const auto& orden : ordenes) {
    SCOPED_TRACE(orden.archivo);
    ASSERT_TRUE(otro.send_line(orden.mensaje));
    EXPECT_EQ(otro.read_line(10s).value_or("<nada a tiempo>"), R"({"tipo":"Ok"})");
    EXPECT_EQ(read_file(data() / "tmp" / orden.archivo), orden.contenido);
  }
  servidor::EstadoRemoto e;
  e.reproduciendo = true;
  e.track_actual = "/m/b.mp3";
  e.titulo_actual = "b";
  reemplazar("estado.json", servidor::codificar_estado(e));
  const std::string push = servidor::codificar(servidor::srv::EstadoCambiado{e});
  EXPECT_EQ(otro.read_line(10s).value_or("<nada a tiempo>"), push);

  ovtest::slow_open({}, 0ms);
  std::vector<std::string> recibidas;
  while (auto r = cola.read_line(30s)) {
    recibidas.push_back(*r);
    if (!r->starts_with(R"({"tipo":"EstadoCambiado")")) break;
  }
  EXPECT_EQ(recibidas, (std::vector<std::string>{push, servidor::codificar(servidor::srv::PlaylistObtenida{})}));
}

// A removal held by a slow queue file lands after the player may have started its entry (the player starts what it
// read before and takes the line out afterwards, behind the same slow file): the answer says what happened, as the
// player's status written after the edit landed shows it. A stand-in for the player rewrites that status as its
// snapshot does, with whatever it has on the air.
TEST_F(Servidor, AQueueEditHeldByASlowFileIsAnsweredByWhetherItsEntryHadBegun) {
  struct Desarmar {  // however the test ends
    ~Desarmar() { ovtest::slow_open({}, 0ms); }
  } desarmar;
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  const std::string c = "/m/c.mp3\t05:00\n";
  struct Caso {
    const char* nombre;
    std::string mensaje;
    std::optional<std::string> arranca;  // what the player starts while the edit is held by the file
    bool acaba;                          // and that ends (its report line written) before the edit lands
    bool con_estado;                     // whether the player writes its status at all
    std::string respuesta;               // the answer, or how it begins
    std::string cola;                    // the file afterwards
  };
  const std::string empezada =
      R"({"tipo":"Error","mensaje":"la entrada 0 ya había empezado a sonar cuando la orden llegó a la cola: )";
  const Caso casos[] = {
      {"the entry began before the edit landed", R"({"tipo":"EliminarDePlaylist","indice":0})", "/m/a.mp3", false, true,
       empezada, b + c},
      {"the entry began and was over before the player's status", R"({"tipo":"EliminarDePlaylist","indice":0})",
       "/m/a.mp3", true, true, empezada, b + c},
      {"a moved entry began before the move landed", R"({"tipo":"MoverEnPlaylist","indice":0,"arriba":false})",
       "/m/a.mp3", false, true, empezada, b + a + c},
      {"nothing began (an airing of it reported before the edit was asked for)",
       R"({"tipo":"EliminarDePlaylist","indice":0})", std::nullopt, false, true, R"({"tipo":"Ok"})", b + c},
      {"another entry began", R"({"tipo":"EliminarDePlaylist","indice":1})", "/m/a.mp3", true, true, R"({"tipo":"Ok"})",
       a + c},
      {"the player writes no status", R"({"tipo":"EliminarDePlaylist","indice":0})", std::nullopt, false, false,
       R"({"tipo":"Error","mensaje":"no se sabe si la entrada 0 había empezado a sonar: )", b + c},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    std::mutex mutex;
    std::string al_aire = "/m/antes.mp3";
    std::atomic<bool> seguir{caso.con_estado};
    std::thread instantanea([&] {
      while (seguir) {
        servidor::EstadoRemoto e;
        e.reproduciendo = true;
        {
          const std::lock_guard lock(mutex);
          e.track_actual = al_aire;
        }
        EXPECT_TRUE(ov::write_file_atomic(data() / "tmp" / "estado.json", servidor::codificar_estado(e)));
        std::this_thread::sleep_for(20ms);
      }
    });
    struct Parar {
      std::atomic<bool>& seguir;
      std::thread& hilo;
      ~Parar() {
        seguir = false;
        if (hilo.joinable()) hilo.join();
      }
    } parar{seguir, instantanea};

    auto o = opciones("abc");
    o.intervalo_vigilancia = std::chrono::hours(1);  // nothing but the edit opens the queue file
    o.confirmar_con_estado = true;
    o.plazo_confirmacion = caso.con_estado ? 60s : 300ms;
    reemplazar("playlist4", a + b + c);
    fs::create_directories(data() / "reporte");
    start(o);
    LineClient cl = logueado();
    ASSERT_TRUE(cl.send_line(R"({"tipo":"ObtenerPlaylist"})"));
    ASSERT_EQ(cl.read_line(10s).value_or("<nada>").rfind(R"({"tipo":"PlaylistObtenida")", 0), 0U);

    const auto retenidas = ovtest::slow_opens_held();
    ovtest::slow_open({"playlist4"}, 1000ms);
    ASSERT_TRUE(cl.send_line(caso.mensaje));
    // The edit is reading the file: whatever starts now starts before the edit lands.
    ASSERT_TRUE(ovtest::poll_until([&] { return ovtest::slow_opens_held() > retenidas; }, 60s));
    if (caso.arranca) {
      const std::lock_guard lock(mutex);
      al_aire = *caso.arranca;
    }
    if (caso.acaba) {
      // Its report line, as the player writes it when the airing ends, and the next item on the air.
      const auto ahora = ov::civil_now();
      std::ofstream(ov::song_report_file(data(), ahora), std::ios::app)
          << ahora.date_iso() << ',' << ahora.time_hms() << ',' << *caso.arranca << ",3,seg,parrilla\n";
      const std::lock_guard lock(mutex);
      al_aire = "/m/despues.mp3";
    }
    const std::string respuesta = cl.read_line(60s).value_or("<nada>");
    ovtest::slow_open({}, 0ms);
    EXPECT_EQ(respuesta.rfind(caso.respuesta, 0), 0U) << respuesta;
    EXPECT_EQ(read_file(data() / "tmp" / "playlist4"), caso.cola);
    server_.reset();
  }
}

// The player's file work far behind (a slow queue file holds it for its own edits, and the status it writes with them):
// an entry whose airing the report log wrote since the edit was asked for is answered as begun without waiting for it.
TEST_F(Servidor, AnEntryReportedAiredIsAnsweredBegunWhileThePlayersFileWorkIsBehind) {
  std::promise<void> soltar;
  ov::post_file_edit([hecho = soltar.get_future().share()] { hecho.wait(); });
  struct Soltar {
    std::promise<void>& p;
    ~Soltar() {
      p.set_value();
      ov::wait_for_file_jobs();
    }
  } soltar_al_salir{soltar};

  auto o = opciones("abc");
  o.intervalo_vigilancia = std::chrono::hours(1);
  o.confirmar_con_estado = true;
  const std::string a = "/m/a.mp3\t03:00\n";
  const std::string b = "/m/b.mp3\t04:00\n";
  reemplazar("playlist4", a + b);
  fs::create_directories(data() / "reporte");
  start(o);
  LineClient cl = logueado();
  ASSERT_TRUE(cl.send_line(R"({"tipo":"EliminarDePlaylist","indice":0})"));
  ASSERT_TRUE(ovtest::poll_until([&] { return read_file(data() / "tmp" / "playlist4") == b; }, 60s));
  const auto ahora = ov::civil_now();
  std::ofstream(ov::song_report_file(data(), ahora), std::ios::app)
      << ahora.date_iso() << ',' << ahora.time_hms() << ",/m/a.mp3,3,seg,parrilla\n";
  const std::string respuesta = cl.read_line(30s).value_or("<nada>");
  EXPECT_EQ(
      respuesta.rfind(
          R"({"tipo":"Error","mensaje":"la entrada 0 ya había empezado a sonar cuando la orden llegó a la cola: )", 0),
      0U)
      << respuesta;
}

TEST_F(Servidor, OverlongLineIsRefusedAndOthersAreStillServed) {
  start(opciones("abc"));
  LineClient largo = logueado();
  LineClient otro = logueado();
  std::thread envio([&] { largo.send_raw(std::string(2 * 1024 * 1024, 'x')); });
  EXPECT_EQ(largo.read_line(60s).value_or("<nada>"), R"({"tipo":"Error","mensaje":"Línea demasiado larga"})");
  EXPECT_TRUE(largo.wait_closed(60s));
  envio.join();
  ASSERT_TRUE(otro.send_line(kPing));
  EXPECT_EQ(otro.read_line(10s).value_or("<nada a tiempo>"), kPong);
}

// Strangers of every kind, many more than the places for clients awaiting their login, from this
// machine's own address (which counts no refusals, so nothing is blocked): a client with the token
// from that same address still logs in at once, and the strangers are let go.
TEST_F(Servidor, StrangersNeverLockOutAClientWithTheToken) {
  auto o = opciones("abc");
  o.pausa_rechazo = 50ms;
  start(o);
  std::vector<LineClient> extranos;
  for (int i = 0; i < 64; ++i) {
    LineClient c = cliente();
    switch (i % 4) {
      case 0:  // connects and waits
        break;
      case 1:  // half a line, then silence
        c.send_raw(R"({"tipo":"Auth","tok)");
        break;
      case 2:  // an over-long first line, then silence
        c.send_raw(std::string(9000, 'x'));
        break;
      default:  // a byte, then silence
        c.send_raw("{");
        break;
    }
    extranos.push_back(std::move(c));
  }
  LineClient con_token = logueado();
  ASSERT_TRUE(con_token.send_line(kPing));
  EXPECT_EQ(con_token.read_line().value_or("<nada>"), kPong);
  // Of the 64, only the last few still hold a place awaiting their login.
  const auto cerradas = [&] {
    return std::count_if(extranos.begin(), extranos.end(), [](LineClient& c) { return c.wait_closed(5ms); });
  };
  EXPECT_TRUE(ovtest::poll_until([&] { return cerradas() >= 61; }, 60s)) << cerradas();
  // A place taken back is said so, when the stranger reads.
  EXPECT_EQ(extranos.front().read_line().value_or("<nada>"), R"({"tipo":"Error","mensaje":"Demasiadas conexiones"})");
}

// A newcomer takes a stranger's place, never a logged-in client's: only when logged-in clients hold
// every place is it turned away.
TEST_F(Servidor, OnlyLoggedInClientsHoldingEveryPlaceTurnANewcomerAway) {
  auto o = opciones("abc");
  o.max_conexiones = 3;
  start(o);
  std::vector<LineClient> dentro;
  for (int i = 0; i < 2; ++i) dentro.push_back(logueado());
  LineClient extrano = cliente();
  ASSERT_TRUE(extrano.send_raw("{"));
  LineClient tercero = logueado();  // in the stranger's place
  EXPECT_TRUE(extrano.wait_closed());
  LineClient de_mas = cliente();
  EXPECT_EQ(de_mas.read_line().value_or("<nada>"), R"({"tipo":"Error","mensaje":"Demasiadas conexiones"})");
  EXPECT_TRUE(de_mas.wait_closed());
  for (LineClient* c : {&dentro[0], &dentro[1], &tercero}) {
    ASSERT_TRUE(c->send_line(kPing));
    EXPECT_EQ(c->read_line().value_or("<nada>"), kPong);
  }
}

// Addresses on loopback stand for the machines of a studio network.
TEST_F(Servidor, AStrangersAddressGivesUpOnlyItsOwnPlacesAndRefusalsBlockIt) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  auto o = opciones("abc");
  o.loopback_como_remoto = true;
  o.pausa_rechazo = 50ms;
  o.max_sin_login = 6;
  o.max_sin_login_por_direccion = 4;
  start(o);
  const auto desde = [&](const std::string& direccion) {
    LineClient c;
    EXPECT_TRUE(c.connect(server_->puerto(), "127.0.0.1", direccion));
    return c;
  };
  std::vector<LineClient> b;
  for (int i = 0; i < 2; ++i) b.push_back(desde("127.0.0.2"));
  std::vector<LineClient> a;
  for (int i = 0; i < 20; ++i) a.push_back(desde("127.0.0.1"));
  // A keeps its last four; with B's two every place is taken, and C's newcomer takes the place of A's oldest.
  LineClient c = desde("127.0.0.3");
  EXPECT_FALSE(c.wait_closed(100ms));
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(a[i].wait_closed()) << i;
  for (int i = 17; i < 20; ++i) EXPECT_FALSE(a[i].wait_closed(20ms)) << i;
  for (auto& cliente_b : b) EXPECT_EQ(cliente_b.login("abc").value_or("<nada>"), kAuthOk);
  // The client's address shows in the window until it leaves; another one set meanwhile stays.
  EXPECT_EQ(origen_->get(), "127.0.0.2");
  origen_->set("10.0.0.9");
  b.clear();
  // A's 17 and B's 2 gone.
  ASSERT_TRUE(ovtest::poll_until([&] { return log.at(spdlog::level::info, "desconectado").size() >= 19; }, 60s));
  EXPECT_EQ(origen_->get(), "10.0.0.9");

  // Five wrong tokens from one address shut it out for a while; other addresses are served.
  for (int i = 0; i < 5; ++i) {
    LineClient mal = desde("127.0.0.4");
    EXPECT_EQ(mal.login("mal").value_or(""), R"({"tipo":"Error","mensaje":"Token incorrecto"})");
    EXPECT_TRUE(mal.wait_closed());
  }
  LineClient bloqueada = desde("127.0.0.4");
  EXPECT_TRUE(bloqueada.wait_closed(500ms));
  EXPECT_EQ(desde("127.0.0.5").login("abc").value_or("<nada>"), kAuthOk);
  // The operator sees why an address gets no answer: one line for the closed connection.
  EXPECT_TRUE(esperar_log(log, spdlog::level::warn, "cerrada, dirección bloqueada"));
  server_.reset();
  EXPECT_EQ(log.at(spdlog::level::warn, "cerrada, dirección bloqueada").size(), 1U);
}

// A line that never ends, before and after the login: refused, closed on time however fast the client
// sends, and none of it kept.
TEST_F(Servidor, ANeverEndingLineIsRefusedAndClosedOnTime) {
  auto o = opciones("abc");
  o.pausa_rechazo = 200ms;
  o.max_linea = 64 * 1024;
  start(o);
  struct Caso {
    bool login;
    std::string respuesta;
  };
  const Caso casos[] = {
      {false, R"({"tipo":"Error","mensaje":"Se esperaba Auth como primer mensaje"})"},
      {true, R"({"tipo":"Error","mensaje":"Línea demasiado larga"})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.login ? "logged in" : "first line");
    LineClient c = caso.login ? logueado() : cliente();
    const long antes = rss();
    std::atomic<std::uint64_t> enviados{0};
    std::atomic<bool> cortado{false};
    std::thread envio([&] {
      const std::string trozo(64 * 1024, 'x');
      const auto limite = Clock::now() + 60s;
      while (Clock::now() < limite) {
        if (!c.send_raw(trozo)) {
          cortado = true;
          break;
        }
        enviados += trozo.size();
      }
    });
    EXPECT_EQ(c.read_line(60s).value_or("<nada>"), caso.respuesta);
    EXPECT_TRUE(c.wait_closed(30s));
    envio.join();
    // Closed while the client still sent: a pause that each chunk started again would have lasted as long as it.
    EXPECT_TRUE(cortado) << "the client stopped sending before the server closed";
    EXPECT_LT(rss() - antes, 16L * 1024 * 1024) << enviados << " bytes sent";
  }
  LineClient otro = logueado();
  ASSERT_TRUE(otro.send_line(kPing));
  EXPECT_EQ(otro.read_line().value_or("<nada>"), kPong);
}

// A client that sends its line a byte at a time does not stretch the time limit of that line.
TEST_F(Servidor, TimeLimitsHoldWhileBytesTrickleIn) {
  auto o = opciones("abc");
  o.plazo_primera_linea = 400ms;
  o.plazo_inactividad = 400ms;
  start(o);
  std::vector<LineClient> clientes;
  clientes.push_back(cliente());
  clientes.push_back(logueado());
  const auto inicio = Clock::now();
  std::atomic<bool> parar{false};
  std::thread goteo([&] {
    while (!parar) {
      for (auto& c : clientes) c.send_raw("x");
      std::this_thread::sleep_for(10ms);
    }
  });
  // The trickle lasts until both are closed: were each byte to restart the limit, they would stay open for good.
  for (auto& c : clientes) EXPECT_TRUE(c.wait_closed(20s)) << "a trickle of bytes kept the connection open";
  EXPECT_GE(Clock::now() - inicio, 350ms);
  parar = true;
  goteo.join();
}

TEST_F(Servidor, ClientThatNeverReadsIsClosedAndMemoryStaysBounded) {
  ovtest::LogCapture log(spdlog::level::trace, "ov_estudio::servidor");
  std::string cola;
  for (int i = 0; i < 200; ++i) cola += "/musica/carpeta/artista/cancion-" + std::to_string(i) + ".mp3\t03:25\n";
  write_file(data() / "tmp" / "playlist4", cola);
  start(opciones("abc"));
  LineClient sordo = logueado();
  LineClient otro = logueado();
  const long antes = rss();
  std::string lote;
  for (int i = 0; i < 2000; ++i)
    lote += R"({"tipo":"ObtenerPlaylist"})"
            "\n";
  sordo.send_raw(lote);  // may fail part-way once the server closes
  EXPECT_TRUE(esperar_log(log, spdlog::level::warn, "no lee"));
  EXPECT_LT(rss() - antes, 20L * 1024 * 1024);
  ASSERT_TRUE(otro.send_line(kPing));
  std::optional<std::string> r;
  while ((r = otro.read_line()) && r->starts_with(R"({"tipo":"PlaylistCambiada")")) {
  }  // the watcher's first look at the queue
  EXPECT_EQ(r.value_or("<nada>"), kPong);
  server_.reset();  // before the capture lets go of the logger
}

// A NUL would cut a path short wherever it reaches the system: "<tone>\0x" would name the playable
// tone. Every operation that takes a path refuses it, and nothing is written.
TEST_F(Servidor, APathHoldingANulIsRefusedByEveryOperation) {
  start(opciones("abc"));
  const fs::path wav = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(wav, 660, 0.5));
  const std::string nul = wav.string() + "\\u0000x";  // as JSON writes it
  const std::string audio = R"({"tipo":"Error","mensaje":"audio inválido o corrupto"})";
  struct Caso {
    std::string mensaje;
    std::string respuesta;  // the whole answer, or its beginning when it ends in "…"
  };
  const Caso casos[] = {
      {R"({"tipo":"ReproducirAhora","ruta":")" + nul + R"("})", audio},
      {R"({"tipo":"AgregarAlPlaylist","ruta":")" + nul + R"(","duracion":"00:00:01"})", audio},
      {R"({"tipo":"PlaylistPlayAhora","ruta":")" + nul + R"(","duracion":"00:00:01"})", audio},
      {R"({"tipo":"GuardarPautaje","tipo_p":"comerciales","hora":9,"minuto":0,"entradas":[{"ruta":")" + nul +
           R"(","dias":"1","inicio":"","fin":""}]})",
       R"({"tipo":"Error","mensaje":"entrada 0: ruta…)"},
      {R"({"tipo":"GuardarParrilla","dia":1,"hora":9,"items":[")" + nul + R"("]})",
       R"({"tipo":"Error","mensaje":"items[0]: ruta…)"},
      {R"({"tipo":"ListarDir","ruta":")" + home().string() + R"(\u0000"})",
       R"({"tipo":"Error","mensaje":"ruta no válida: …)"},
      {R"({"tipo":"Buscar","consulta":"tono","ruta":")" + home().string() + R"(\u0000"})",
       R"({"tipo":"Error","mensaje":"ruta no válida: …)"},
      {R"({"tipo":"InfoAudio","ruta":")" + nul + R"("})",
       R"({"tipo":"InfoAudioObtenida","ruta":")" + nul + R"(","duracion":""})"},
  };
  LineClient c = logueado();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.mensaje.substr(0, 40));
    ASSERT_TRUE(c.send_line(caso.mensaje));
    std::optional<std::string> r;
    while ((r = c.read_line(30s)) && r->starts_with(R"({"tipo":"PlaylistCambiada")")) {
    }
    ASSERT_TRUE(r.has_value());
    if (caso.respuesta.ends_with("…")) {
      const std::string inicio = caso.respuesta.substr(0, caso.respuesta.size() - std::string("…").size());
      EXPECT_EQ(r->rfind(inicio, 0), 0U) << *r;
    } else {
      EXPECT_EQ(*r, caso.respuesta);
    }
  }
  EXPECT_TRUE(fs::is_empty(data() / "tmp"));
  EXPECT_FALSE(fs::exists(data() / "comerciales"));
  EXPECT_FALSE(fs::exists(data() / "parrilla"));
}

TEST_F(Servidor, AudioRequestsAreChecked) {
  start(opciones("abc"));
  const fs::path wav = home() / "tono.wav";
  ASSERT_TRUE(ovtest::make_tone(wav, 660, 0.5));
  write_file(home() / "texto.mp3", "esto no es audio\n");
  const fs::path fifo = home() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  LineClient c = logueado();
  const auto pedir = [&](const std::string& tipo, const fs::path& ruta, const std::string& extra) {
    c.send_line(R"({"tipo":")" + tipo + R"(","ruta":")" + ruta.string() + "\"" + extra + "}");
    return c.read_line(1s).value_or("<nada a tiempo>");
  };
  const std::string refusal = R"({"tipo":"Error","mensaje":"audio inválido o corrupto"})";
  EXPECT_EQ(pedir("ReproducirAhora", home() / "texto.mp3", ""), refusal);
  EXPECT_EQ(pedir("ReproducirAhora", fifo, ""), refusal);
  EXPECT_EQ(pedir("PlaylistPlayAhora", fifo, R"(,"duracion":"00:03:10")"), refusal);
  EXPECT_FALSE(fs::exists(data() / "tmp" / "botonera_now"));
  EXPECT_FALSE(fs::exists(data() / "tmp" / "play_now"));

  EXPECT_EQ(pedir("PlaylistPlayAhora", wav, R"(,"duracion":"00:03:10")"), R"({"tipo":"Ok"})");
  EXPECT_EQ(read_file(data() / "tmp" / "play_now"), wav.string() + "\t00:03:10");
  EXPECT_EQ(pedir("PlaylistPlayAhora", wav, R"(,"duracion":"00:01:00")"),
            R"({"tipo":"Error","mensaje":"petición anterior pendiente"})");
  EXPECT_EQ(read_file(data() / "tmp" / "play_now"), wav.string() + "\t00:03:10");
}

}  // namespace
