#include "estudio/relay/relay.hpp"

// g++ 12 needs <utility> ahead of Boost.Asio 1.74's coroutine headers.
#include <utility>
// All of the relay's Beast and TLS code lives in this one file: these headers are slow to compile.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "common/text.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Reloj = std::chrono::steady_clock;
using FlujoWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

constexpr std::string_view kOrigenRelay = "Internet";
constexpr std::string_view kPingLocal = "{\"tipo\":\"Ping\"}\n";

// How one relay connection ended: in order (1 s pause) or with an error (30 s pause).
struct Fin {
  bool ordenado = true;
  std::string error;
};

Fin ordenado() { return Fin{}; }
Fin fallido(std::string error) { return Fin{false, std::move(error)}; }

// One connection to our own server, opened for one remote client. Its reader task owns the reading
// side; the relay connection writes to it while it is the current one.
struct Local {
  Local(tcp::socket s, std::uint64_t e) : socket(std::move(s)), epoca(e) {}
  tcp::socket socket;
  std::uint64_t epoca;  // the connection epoch when it was opened
  std::string entrada;  // bytes read that do not yet end a line
  std::array<char, 8192> bloque{};
};
using LocalPtr = std::shared_ptr<Local>;

// What the sources of one relay connection hand to its main loop, which alone writes to the
// WebSocket and to the local connection.
enum class Tipo { PingWs, PingLocal, Caida, Texto, Linea, FinWs };

struct Evento {
  explicit Evento(Tipo t, std::uint64_t e = 0, std::string x = {}, Fin f = {})
      : tipo(t), epoca(e), texto(std::move(x)), fin(std::move(f)) {}
  Tipo tipo;
  std::uint64_t epoca;  // Caida: the stamp of the connection that ended; Linea: of the one that wrote it
  std::string texto;
  Fin fin;  // FinWs
};

}  // namespace

// What the thread's tasks share. The io_context is the first member so it goes last: the suspended
// tasks it destroys still own sockets and timers of theirs.
struct Nucleo {
  explicit Nucleo(Opciones o) : op(std::move(o)), log(ov::logger("ov_estudio::relay")) {}

  asio::io_context ioc{1};
  Opciones op;
  std::shared_ptr<spdlog::logger> log;
};

struct Cliente::Impl {
  Opciones op;
  std::unique_ptr<Nucleo> n;
  std::thread hilo;
};

namespace {

// One relay connection, from the TLS handshake to its end. Nothing of it outlives the connection.
struct Sesion {
  explicit Sesion(Nucleo* nucleo)
      : n(nucleo),
        tls(ssl::context::tls_client),
        ws(nucleo->ioc, tls),
        resolver(nucleo->ioc),
        aviso(nucleo->ioc),
        ping_ws(nucleo->ioc),
        ping_local(nucleo->ioc),
        vigia(nucleo->ioc) {}

  Nucleo* n;
  ssl::context tls;  // before the stream, which keeps a pointer to it
  FlujoWs ws;
  tcp::resolver resolver;
  asio::steady_timer aviso;  // wakes the main loop
  asio::steady_timer ping_ws;
  asio::steady_timer ping_local;
  asio::steady_timer vigia;

  bool activa = true;  // false once the main loop has ended: sources stop handing it anything
  std::deque<Evento> eventos;
  std::uint64_t bytes_pendientes = 0;  // server lines in `eventos`, on their way to the relay
  std::optional<std::string> fallo;    // a source ended the connection with an error

  // Handshakes and registration, each under its time limit.
  bool conectando = false;
  bool registrando = false;
  bool control_en_registro = false;
  bool vencido = false;

  Reloj::time_point ultima_trama;
  std::uint64_t epoca = 0;
  LocalPtr local;  // the current remote client's connection; only an "Auth" opens one
  bool origen_puesto = false;
};
using SesionPtr = std::shared_ptr<Sesion>;

auto& capa_tcp(Sesion& s) { return beast::get_lowest_layer(s.ws); }

void poner(const SesionPtr& s, Evento e) {
  if (!s->activa) return;
  s->eventos.push_back(std::move(e));
  s->aviso.cancel();
}

// Ends the relay connection with an error from outside the main loop, which may be waiting on a
// write to a relay that does not read: closing the socket makes that write fail at once.
void terminar_con_error(const SesionPtr& s, std::string error) {
  if (!s->activa) return;
  if (!s->fallo) s->fallo = std::move(error);
  error_code ec;
  capa_tcp(*s).socket().close(ec);
  s->aviso.cancel();
}

void cerrar_envio(const LocalPtr& l) {
  error_code ec;
  l->socket.shutdown(tcp::socket::shutdown_send, ec);
}

bool es_fin_de_flujo(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// The library's text for a failed TLS handshake does not say what was wrong with the certificate.
std::string error_tls(Sesion& s, const error_code& ec) {
  std::string texto = "TLS: " + ec.message();
  const long verificacion = SSL_get_verify_result(s.ws.next_layer().native_handle());
  if (verificacion != X509_V_OK) texto += std::string(" (") + X509_verify_cert_error_string(verificacion) + ")";
  return texto;
}

awaitable<void> esperar(asio::steady_timer& reloj, std::chrono::milliseconds d) {
  reloj.expires_after(d);
  error_code ec;
  co_await reloj.async_wait(asio::redirect_error(use_awaitable, ec));
}

// Both ping timers: a tick at once, then one per period.
awaitable<void> temporizador(SesionPtr s, asio::steady_timer* reloj, std::chrono::milliseconds periodo, Tipo tipo) {
  while (s->activa) {
    poner(s, Evento(tipo));
    reloj->expires_after(periodo);
    error_code ec;
    co_await reloj->async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

// A relay that no longer sends anything (not even the answers to our Pings) is a dead connection.
awaitable<void> vigilar_inactividad(SesionPtr s) {
  const auto plazo = s->n->op.plazo_inactividad;
  while (s->activa) {
    const auto limite = s->ultima_trama + plazo;
    if (Reloj::now() >= limite) {
      terminar_con_error(s, "sin tramas del relay en " + duracion_texto(plazo));
      co_return;
    }
    s->vigia.expires_at(limite);
    error_code ec;
    co_await s->vigia.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

awaitable<void> lector_ws(SesionPtr s) {
  beast::flat_buffer buffer;
  for (;;) {
    error_code ec;
    co_await s->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (!s->activa) co_return;
    if (ec) {
      poner(s, Evento(Tipo::FinWs, 0, {}, es_fin_de_flujo(ec) ? ordenado() : fallido("WebSocket: " + ec.message())));
      co_return;
    }
    s->ultima_trama = Reloj::now();
    // Binary messages carry nothing of ours.
    if (s->ws.got_text()) poner(s, Evento(Tipo::Texto, 0, beast::buffers_to_string(buffer.data())));
    buffer.consume(buffer.size());
  }
}

// Reads the server's lines for one remote client and hands them on; reports the connection's end.
awaitable<void> lector_local(SesionPtr s, LocalPtr l) {
  const std::size_t maximo = s->n->op.max_pendiente;
  for (;;) {
    std::size_t lf = 0;
    bool roto = false;
    while ((lf = l->entrada.find('\n')) != std::string::npos) {
      std::string linea = l->entrada.substr(0, lf + 1);
      l->entrada.erase(0, lf + 1);
      if (!ov::is_valid_utf8(linea)) {
        roto = true;
        break;
      }
      s->bytes_pendientes += linea.size();
      poner(s, Evento(Tipo::Linea, l->epoca, std::move(linea)));
    }
    if (roto || !s->activa) break;
    if (s->bytes_pendientes + l->entrada.size() > maximo) {
      terminar_con_error(s, "más de " + std::to_string(maximo) + " bytes del servidor esperan al relay");
      break;
    }
    error_code ec;
    const std::size_t leidos =
        co_await l->socket.async_read_some(asio::buffer(l->bloque), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    l->entrada.append(l->bloque.data(), leidos);
  }
  if (!s->activa) {
    error_code ec;
    l->socket.close(ec);
  }
  poner(s, Evento(Tipo::Caida, l->epoca));
}

// Writes one whole line to the current local connection; a failure forgets the connection (its reader
// reports the end later).
awaitable<void> escribir_local(SesionPtr s, std::string linea) {
  const LocalPtr l = s->local;
  if (!l) co_return;
  error_code ec;
  const std::size_t escritos =
      co_await asio::async_write(l->socket, asio::buffer(linea), asio::redirect_error(use_awaitable, ec));
  if ((ec || escritos == 0) && s->local == l) {
    cerrar_envio(l);
    s->local.reset();
  }
}

awaitable<bool> abrir_local(SesionPtr s) {
  Nucleo* n = s->n;
  tcp::socket socket(n->ioc);
  error_code ec;
  co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), n->op.puerto_local),
                                asio::redirect_error(use_awaitable, ec));
  if (!s->activa) co_return false;
  if (ec) {
    n->log->warn("relay: no se pudo conectar a servidor local: {}", ec.message());
    co_return false;
  }
  socket.set_option(tcp::no_delay(true), ec);
  auto l = std::make_shared<Local>(std::move(socket), s->epoca);
  s->local = l;
  asio::co_spawn(n->ioc, lector_local(s, l), asio::detached);
  n->log->debug("relay: TCP a 127.0.0.1:{} abierto (ep={})", n->op.puerto_local, s->epoca);
  co_return true;
}

// Forgets the current remote client: its connection is closed towards the server, and what it still
// sends back belongs to a past epoch.
void soltar_local(const SesionPtr& s) {
  if (!s->local) return;
  cerrar_envio(s->local);
  s->local.reset();
}

void quitar_origen(const SesionPtr& s) {
  if (!s->origen_puesto) return;
  s->origen_puesto = false;
  s->n->op.origen->clear_if(std::string(kOrigenRelay));
}

// One text from the relay service. Returns the connection's end when the text ends it.
awaitable<std::optional<Fin>> atender_texto(SesionPtr s, std::string texto) {
  Nucleo* n = s->n;
  const std::string tipo = tipo_de(texto);
  if (tipo == "Auth") {
    ++s->epoca;
    n->log->debug("relay: nuevo cliente (Auth) — TCP fresco (ep={})", s->epoca);
    soltar_local(s);
    if (!co_await abrir_local(s)) co_return std::nullopt;
    n->op.origen->set(std::string(kOrigenRelay));
    s->origen_puesto = true;
    co_await escribir_local(s, linea_para_servidor(texto));
    co_return std::nullopt;
  }
  if (tipo == "error") {
    n->log->warn("relay: error del relay: {}", para_log(texto));
    co_return ordenado();
  }
  if (tipo == "connected" || tipo == "registered") {
    n->log->debug("relay: mensaje de control ignorado: {}", tipo);
    co_return std::nullopt;
  }
  if (tipo == "disconnected") {
    // The remote client has gone: nothing more may reach the server in its name.
    ++s->epoca;
    n->log->debug("relay: cliente remoto desconectado (ep={})", s->epoca);
    soltar_local(s);
    quitar_origen(s);
    co_return std::nullopt;
  }
  if (!s->local) {
    n->log->debug("relay: texto sin cliente autenticado descartado: {}", para_log(texto));
    co_return std::nullopt;
  }
  co_await escribir_local(s, linea_para_servidor(texto));
  co_return std::nullopt;
}

// Sends one message of ours; false when the WebSocket can no longer be written.
awaitable<bool> enviar_texto(SesionPtr s, std::string_view texto) {
  error_code ec;
  s->ws.text(true);
  co_await s->ws.async_write(asio::buffer(texto.data(), texto.size()), asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

awaitable<Fin> puente(SesionPtr s) {
  Nucleo* n = s->n;
  s->ultima_trama = Reloj::now();
  asio::co_spawn(n->ioc, lector_ws(s), asio::detached);
  asio::co_spawn(n->ioc, temporizador(s, &s->ping_ws, n->op.periodo_ping_ws, Tipo::PingWs), asio::detached);
  asio::co_spawn(n->ioc, temporizador(s, &s->ping_local, n->op.periodo_ping_local, Tipo::PingLocal), asio::detached);
  asio::co_spawn(n->ioc, vigilar_inactividad(s), asio::detached);

  for (;;) {
    while (s->eventos.empty() && !s->fallo) {
      s->aviso.expires_at(asio::steady_timer::time_point::max());
      error_code ec;
      co_await s->aviso.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (s->fallo) co_return fallido(*s->fallo);
    Evento e = std::move(s->eventos.front());
    s->eventos.pop_front();

    switch (e.tipo) {
      case Tipo::PingWs: {
        error_code ec;
        co_await s->ws.async_ping({}, asio::redirect_error(use_awaitable, ec));
        if (s->fallo) co_return fallido(*s->fallo);
        if (ec) co_return ordenado();
        break;
      }
      case Tipo::PingLocal:
        if (s->local) co_await escribir_local(s, std::string(kPingLocal));
        break;
      case Tipo::Caida:
        if (e.epoca != s->epoca) {
          n->log->debug("relay: tcp_caido obsoleto ignorado (ep={} vs actual={})", e.epoca, s->epoca);
          break;
        }
        n->log->info("relay: cliente desconectado (ep={}), reconectando WS...", e.epoca);
        co_return ordenado();
      case Tipo::Texto:
        if (auto fin = co_await atender_texto(s, std::move(e.texto))) co_return *fin;
        break;
      case Tipo::Linea: {
        s->bytes_pendientes -= e.texto.size();
        // A client that has gone (or was replaced) gets nothing more: its late answers stay here.
        if (e.epoca != s->epoca) break;
        std::string_view linea = e.texto;
        while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
        if (linea.empty()) break;
        const bool enviado = co_await enviar_texto(s, linea);
        if (s->fallo) co_return fallido(*s->fallo);
        if (!enviado) co_return ordenado();
        break;
      }
      case Tipo::FinWs:
        co_return s->fallo ? fallido(*s->fallo) : e.fin;
    }
  }
}

awaitable<Fin> registrar(SesionPtr s) {
  Nucleo* n = s->n;
  if (!co_await enviar_texto(s, texto_registro(n->op.id))) co_return fallido("no se pudo enviar el registro");

  s->registrando = true;
  asio::steady_timer plazo(n->ioc, n->op.plazo_registro);
  plazo.async_wait([s](const error_code& ec) {
    if (ec || !s->registrando) return;
    s->vencido = true;
    error_code e;
    capa_tcp(*s).socket().close(e);
  });
  beast::flat_buffer buffer;
  error_code ec;
  co_await s->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
  s->registrando = false;
  plazo.cancel();

  if (s->control_en_registro) co_return fallido("respuesta de registro no es texto");
  if (s->vencido) co_return fallido("sin respuesta de registro en " + duracion_texto(n->op.plazo_registro));
  if (es_fin_de_flujo(ec)) co_return fallido("relay cerró antes de confirmar registro");
  if (ec) co_return fallido("WebSocket: " + ec.message());
  if (!s->ws.got_text()) co_return fallido("respuesta de registro no es texto");
  const std::string texto = beast::buffers_to_string(buffer.data());
  if (!es_json(texto)) co_return fallido("respuesta de registro no es JSON: " + para_log(texto));
  if (tipo_de(texto) != "registered") co_return fallido("respuesta inesperada: " + para_log(texto));
  co_return ordenado();
}

awaitable<Fin> conectar(SesionPtr s) {
  Nucleo* n = s->n;
  const UrlRelay& url = n->op.url;
  auto& capa = capa_tcp(*s);

  s->conectando = true;
  asio::steady_timer plazo(n->ioc, n->op.plazo_conexion);
  plazo.async_wait([s](const error_code& ec) {
    if (ec || !s->conectando) return;
    s->vencido = true;
    s->resolver.cancel();
    error_code e;
    capa_tcp(*s).socket().close(e);
  });
  const auto vencido = [&] { return fallido("sin conexión con el relay en " + duracion_texto(n->op.plazo_conexion)); };

  error_code ec;
  const auto destinos =
      co_await s->resolver.async_resolve(url.host, std::to_string(url.puerto), asio::redirect_error(use_awaitable, ec));
  if (s->vencido) co_return vencido();
  if (ec) co_return fallido(url.host + ": " + ec.message());
  co_await capa.async_connect(destinos, asio::redirect_error(use_awaitable, ec));
  if (s->vencido) co_return vencido();
  if (ec) co_return fallido("conexión TCP con " + url.host_http() + ": " + ec.message());
  capa.socket().set_option(tcp::no_delay(true), ec);

  // SNI names a host, never an address.
  error_code no_es_ip;
  (void)asio::ip::make_address(url.host, no_es_ip);
  if (no_es_ip && SSL_set_tlsext_host_name(s->ws.next_layer().native_handle(), url.host.c_str()) != 1) {
    co_return fallido("TLS: no se pudo fijar el nombre del servidor");
  }
  // The stream was made before the context's settings: it needs its own verification mode.
  s->ws.next_layer().set_verify_mode(ssl::verify_peer);
  s->ws.next_layer().set_verify_callback(ssl::host_name_verification(url.host));
  co_await s->ws.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (s->vencido) co_return vencido();
  if (ec) co_return fallido(error_tls(*s, ec));

  s->ws.read_message_max(n->op.max_mensaje);
  co_await s->ws.async_handshake(url.host_http(), url.ruta, asio::redirect_error(use_awaitable, ec));
  if (s->vencido) co_return vencido();
  if (ec) co_return fallido("WebSocket: " + ec.message());
  s->conectando = false;
  plazo.cancel();
  co_return ordenado();
}

// Every frame counts as a sign of life; a control frame where the registration answer belongs fails it.
void vigilar_control(const SesionPtr& s) {
  Sesion* p = s.get();  // the callback lives inside the session's own stream
  std::weak_ptr<Sesion> debil = s;
  s->ws.control_callback([p, debil](websocket::frame_type tipo, beast::string_view) {
    p->ultima_trama = Reloj::now();
    if (p->registrando && tipo != websocket::frame_type::close && !p->control_en_registro) {
      p->control_en_registro = true;
      // Not from inside the library's own read: the close runs once this callback has returned.
      asio::post(p->n->ioc, [debil] {
        if (auto viva = debil.lock()) {
          error_code ec;
          capa_tcp(*viva).socket().close(ec);
        }
      });
    }
  });
}

bool preparar_tls(Sesion& s, std::string& error) {
  error_code ec;
  s.tls.set_default_verify_paths(ec);
  if (ec) {
    error = "TLS: almacén de certificados: " + ec.message();
    return false;
  }
  s.tls.set_verify_mode(ssl::verify_peer);
  if (SSL_CTX_set_min_proto_version(s.tls.native_handle(), TLS1_2_VERSION) != 1) {
    error = "TLS: no se pudo exigir TLS 1.2";
    return false;
  }
  return true;
}

awaitable<Fin> conectar_y_operar(Nucleo* n) {
  auto s = std::make_shared<Sesion>(n);
  std::string error;
  if (!preparar_tls(*s, error)) co_return fallido(error);
  vigilar_control(s);

  Fin fin = co_await conectar(s);
  if (fin.ordenado) fin = co_await registrar(s);
  if (fin.ordenado) {
    n->log->info("relay: registrado");
    n->log->debug("relay: registrado con ID={}", n->op.id);
    fin = co_await puente(s);
  }

  s->activa = false;
  s->eventos.clear();
  s->ping_ws.cancel();
  s->ping_local.cancel();
  s->vigia.cancel();
  soltar_local(s);
  quitar_origen(s);
  error_code ec;
  capa_tcp(*s).socket().close(ec);
  co_return fin;
}

awaitable<void> bucle_relay(Nucleo* n) {
  asio::steady_timer pausa(n->ioc);
  for (;;) {
    n->log->info("relay: conectando con {}", n->op.url.texto());
    n->log->debug("relay: conectando con ID={}", n->op.id);
    Fin fin;
    try {
      fin = co_await conectar_y_operar(n);
    } catch (const std::exception& e) {
      fin = fallido(e.what());
    }
    if (fin.ordenado) {
      n->log->info("relay: sesión cerrada, reconectando en {}...", duracion_texto(n->op.pausa_ordenada));
      co_await esperar(pausa, n->op.pausa_ordenada);
    } else {
      n->log->warn("relay: {}. Reintentando en {}...", fin.error, duracion_texto(n->op.pausa_error));
      co_await esperar(pausa, n->op.pausa_error);
    }
  }
}

void correr(Nucleo* n) {
  pthread_setname_np(pthread_self(), "ondivo-relay");
  for (;;) {
    try {
      n->ioc.run();
      return;
    } catch (const std::exception& e) {
      n->log->error("relay: error en el bucle del relay: {}", e.what());
    }
  }
}

}  // namespace

Cliente::Cliente(Opciones opciones) : impl_(std::make_unique<Impl>()) {
  impl_->op = std::move(opciones);
  if (!impl_->op.origen) impl_->op.origen = std::make_shared<ov::ClientOrigin>();
}

Cliente::~Cliente() { detener(); }

void Cliente::arrancar() {
  if (impl_->n) return;
  try {
    impl_->n = std::make_unique<Nucleo>(impl_->op);
  } catch (const std::exception& e) {
    ov::logger("ov_estudio::relay")->critical("relay: no se pudo crear el bucle de eventos del relay: {}", e.what());
    return;
  }
  Nucleo* n = impl_->n.get();
  asio::co_spawn(n->ioc, bucle_relay(n), asio::detached);
  impl_->hilo = std::thread(correr, n);  // std::system_error when no thread can be made
  pthread_setname_np(impl_->hilo.native_handle(), "ondivo-relay");
}

void Cliente::detener() {
  if (!impl_ || !impl_->n) return;
  impl_->n->ioc.stop();
  if (impl_->hilo.joinable()) impl_->hilo.join();
  impl_->n.reset();
}

void iniciar(std::string relay_id, std::uint16_t client_port, ov::SharedClientOrigin origin) {
  const auto log = ov::logger("ov_estudio::relay");
  auto url = url_configurada();
  if (!url) {
    log->error("relay: {}; el relay no se inicia", url.error());
    return;
  }
  Opciones op;
  op.id = std::move(relay_id);
  op.puerto_local = client_port;
  op.origen = std::move(origin);
  op.url = std::move(*url);
  // Lives as long as the process: the player never stops its relay.
  auto* cliente = new Cliente(std::move(op));
  try {
    cliente->arrancar();
  } catch (const std::system_error& e) {
    log->critical("relay: no se pudo crear hilo: {}", e.what());
    std::exit(1);
  }
}

}  // namespace relay
