#include "estudio/servidor/servidor.hpp"

// g++ 12 needs <utility> ahead of Boost.Asio 1.74's coroutine headers.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "common/civil_clock.hpp"
#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "estudio/core/report_log.hpp"
#include "estudio/servidor/archivos.hpp"
#include "estudio/servidor/decodificar.hpp"
#include "estudio/servidor/despachador.hpp"
#include "estudio/servidor/estado.hpp"
#include "estudio/servidor/texto_log.hpp"
#include "ovpautaje/audio_probe.hpp"

// g++ 12 takes the frames of asio's coroutines, made by asio's own operator new and freed by its matching delete, for
// a mismatched pair once a coroutine awaits two others in turn (the sanitizer preset turns the same claim off).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace servidor {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Reloj = std::chrono::steady_clock;

constexpr std::size_t kRefusalsToBlock = 5;
// What a refused connection may still send during the pause before its close is read and dropped, up
// to this much: enough for a client to finish its line, never a reason to keep reading.
constexpr std::size_t kMaxDrenaje = 64 * 1024;

// The last pushes, encoded once and shared by every connection. Each connection keeps the sequence
// number of the next push it has to write; one that falls out of the ring skips to the oldest held.
class Anillo {
 public:
  static constexpr std::size_t kCapacidad = 256;

  // `cola`: the queue the push shows, when it shows one.
  void agregar(std::string linea, servidor::VistaCola cola = {}) {
    inicio_.push_back(bytes_);
    bytes_ += linea.size();
    lineas_.push_back(std::make_shared<const std::string>(std::move(linea)));
    colas_.push_back(std::move(cola));
    ++siguiente_;
    if (lineas_.size() > kCapacidad) {
      lineas_.pop_front();
      inicio_.pop_front();
      colas_.pop_front();
      ++primero_;
    }
  }
  std::uint64_t primero() const { return primero_; }
  std::uint64_t siguiente() const { return siguiente_; }
  std::shared_ptr<const std::string> en(std::uint64_t seq) const { return lineas_[seq - primero_]; }
  const servidor::VistaCola& cola_en(std::uint64_t seq) const { return colas_[seq - primero_]; }
  // Bytes still to write for a reader whose next push is `seq`.
  std::uint64_t pendientes_desde(std::uint64_t seq) const {
    if (seq >= siguiente_) return 0;
    return bytes_ - inicio_[std::max(seq, primero_) - primero_];
  }

 private:
  std::deque<std::shared_ptr<const std::string>> lineas_;
  std::deque<servidor::VistaCola> colas_;
  std::deque<std::uint64_t> inicio_;  // bytes pushed before each held line
  std::uint64_t bytes_ = 0;
  std::uint64_t primero_ = 0;
  std::uint64_t siguiente_ = 0;
};

struct Conexion {
  explicit Conexion(tcp::socket s)
      : socket(std::move(s)), despertar(socket.get_executor()), vigia(socket.get_executor()) {}

  tcp::socket socket;
  asio::steady_timer despertar;  // wakes the writer
  asio::steady_timer vigia;      // the current read's time limit
  std::uint64_t vuelta_vigia = 0;
  std::uint64_t orden = 0;  // admission number: the lower, the longer it has waited for its login

  std::string direccion;  // "192.168.1.20"
  std::string extremo;    // "192.168.1.20:51234"
  bool local = false;
  bool esperando_login = false;
  bool logueado = false;
  bool cerrada = false;
  bool despidiendo = false;  // refused, in the pause before its close
  bool con_escritor = false;
  bool origen_puesto = false;

  // An answer waiting to be written, and what the client's screen takes from it once the client reads it: the queue
  // it shows, or the client's own edit carried out (applied to whatever queue the client then has).
  struct Respuesta {
    std::string linea;
    std::function<void(Conexion&)> escrita;
  };
  std::deque<Respuesta> respuestas;
  std::uint64_t bytes_respuestas = 0;
  std::function<void(Conexion&)> escrita;  // of the answer `responder` gave last, until it is put in `respuestas`
  servidor::VistaCola ultima_mostrada;     // the queue of the last `PlaylistObtenida` answered
  std::uint64_t siguiente_push = 0;

  std::string entrada;  // bytes read that do not yet end a line
  std::size_t buscado = 0;
  std::array<char, 8192> bloque{};

  // The queues this client may have on its screen, the newest last: the last one it was sent (its own answer or a
  // push written to it), and those before it while a newer one is only `plazo_cruce` old (a push may cross an edit
  // on its way). Its own edits carried out are applied to them, as its screen applies them. Another client's looks
  // never change them.
  struct VistaEnviada {
    servidor::VistaCola cola;
    Reloj::time_point enviada;
  };
  std::deque<VistaEnviada> vistas;
  // The pending lists as this client was last sent them, by file.
  std::map<std::string, servidor::VistaLista> listas;
};
using ConexionPtr = std::shared_ptr<Conexion>;

using Hilo = asio::strand<asio::thread_pool::executor_type>;

}  // namespace

// Everything the loop's tasks share. The io_context is the first member so it goes last: the
// suspended tasks it destroys still own sockets and timers of theirs.
struct Nucleo {
  explicit Nucleo(Opciones o)
      : op(std::move(o)),
        trabajos(std::max<std::size_t>(op.hilos_trabajo, 1)),
        fondo(op.datos, op.limites),
        log(ov::logger("ov_estudio::servidor")) {}

  asio::io_context ioc{1};
  Opciones op;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool sondas{2};  // audio checks decode, so they run off the loop
  asio::thread_pool trabajos;   // folder reads and outside programs, apart so they never delay an audio check
  Trabajos fondo;
  // The loop touches no file: a disk that is slow to answer for one file would hold every client and every
  // push. Each group of files has a strand of its own on these threads, one thread per strand, so a slow file
  // holds only the requests and the watch that touch it.
  asio::thread_pool archivos{5};
  Hilo ordenes{asio::make_strand(archivos)};       // `Fila::Ordenes`: never behind the queue file
  Hilo cola{asio::make_strand(archivos)};          // `Fila::Cola`
  Hilo listas{asio::make_strand(archivos)};        // `Fila::Archivos`
  Hilo vigia_cola{asio::make_strand(archivos)};    // the watch of the queue file
  Hilo vigia_estado{asio::make_strand(archivos)};  // the watch of the status file, apart from the queue's
  std::shared_ptr<spdlog::logger> log;
  Anillo anillo;
  std::mt19937 azar{std::random_device{}()};
  std::set<ConexionPtr> conexiones;
  std::uint64_t admitidas = 0;
  std::map<std::uint64_t, ConexionPtr> sin_login;  // by admission number, the oldest first
  std::map<std::string, std::size_t> sin_login_por;
  std::map<std::string, std::deque<Reloj::time_point>> rechazos;
  std::map<std::string, Reloj::time_point> bloqueadas;
};

struct Servidor::Impl {
  std::unique_ptr<Nucleo> n;
  std::thread hilo;
};

namespace {

bool token_valido(const std::string& esperado, const std::string& recibido) {
  if (esperado.empty()) return true;
  // Digests of equal length compared in constant time: neither the length nor the first differing
  // byte of the station's token shows in the answer's timing.
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int la = 0;
  unsigned int lb = 0;
  if (EVP_Digest(esperado.data(), esperado.size(), a, &la, EVP_sha256(), nullptr) != 1) return false;
  if (EVP_Digest(recibido.data(), recibido.size(), b, &lb, EVP_sha256(), nullptr) != 1) return false;
  return la == lb && CRYPTO_memcmp(a, b, la) == 0;
}

void cerrar(const ConexionPtr& c) {
  if (c->cerrada) return;
  c->cerrada = true;
  error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  c->despertar.cancel();
  c->vigia.cancel();
  c->respuestas.clear();
  c->bytes_respuestas = 0;
}

awaitable<void> escritor(Nucleo* n, ConexionPtr c);

// The writer starts with the first line to write: a stranger that is let go before it gets an answer
// costs no task of its own.
void despertar(Nucleo* n, const ConexionPtr& c) {
  if (c->con_escritor) {
    c->despertar.cancel();
    return;
  }
  c->con_escritor = true;
  asio::co_spawn(n->ioc, escritor(n, c), asio::detached);
}

// A client that does not read must not make the player's process grow without bound.
bool dentro_del_limite(Nucleo* n, const ConexionPtr& c) {
  const std::uint64_t pendiente =
      c->bytes_respuestas + (c->logueado ? n->anillo.pendientes_desde(c->siguiente_push) : 0);
  if (pendiente <= n->op.max_pendiente) return true;
  n->log->warn("ov-remoto: cliente {} no lee ({} bytes pendientes) — cerrando conexión", c->extremo, pendiente);
  cerrar(c);
  return false;
}

void encolar(Nucleo* n, const ConexionPtr& c, const MsgServidor& mensaje, std::function<void(Conexion&)> escrita = {}) {
  if (c->cerrada) return;
  std::string linea = codificar(mensaje);
  linea += '\n';
  c->bytes_respuestas += linea.size();
  c->respuestas.push_back({std::move(linea), std::move(escrita)});
  if (dentro_del_limite(n, c)) despertar(n, c);
}

// `cola`: the queue the push shows, if it shows one.
void difundir(Nucleo* n, const MsgServidor& mensaje, VistaCola cola = {}) {
  std::string linea = codificar(mensaje);
  linea += '\n';
  n->anillo.agregar(std::move(linea), std::move(cola));
  const std::vector<ConexionPtr> todas(n->conexiones.begin(), n->conexiones.end());
  for (const auto& c : todas) {
    if (c->logueado && !c->cerrada && dentro_del_limite(n, c)) despertar(n, c);
  }
}

// Cancels the pending read at `fin`. A read that completed just before the timer fired is not
// cancelled: the readers compare the clock with their own `fin` after every read, so a client that
// keeps sending cannot outlive its time limit.
void armar_vigia(const ConexionPtr& c, Reloj::time_point fin) {
  const std::uint64_t vuelta = ++c->vuelta_vigia;
  c->vigia.expires_at(fin);
  c->vigia.async_wait([c, vuelta](const error_code& ec) {
    // A later read re-armed the timer after this expiry was already queued: not ours to end.
    if (ec || vuelta != c->vuelta_vigia || c->cerrada) return;
    error_code e;
    c->socket.cancel(e);
  });
}

void desarmar_vigia(const ConexionPtr& c) {
  ++c->vuelta_vigia;
  c->vigia.cancel();
}

enum class Lectura { Ok, Cerrada, Vencida, Larga };

// A refused line's bytes are let go at once, not kept for the life of the connection.
void soltar_entrada(Conexion& c) {
  std::string().swap(c.entrada);
  c.buscado = 0;
}

// One line, whole, by `fin`. At most `maximo` bytes and one read's worth more are ever held.
awaitable<Lectura> leer_linea(ConexionPtr c, std::size_t maximo, Reloj::time_point fin, std::string& linea) {
  armar_vigia(c, fin);
  for (;;) {
    const std::size_t lf = c->entrada.find('\n', c->buscado);
    if (lf != std::string::npos) {
      desarmar_vigia(c);
      if (lf > maximo) {
        soltar_entrada(*c);
        co_return Lectura::Larga;
      }
      linea.assign(c->entrada, 0, lf);
      c->entrada.erase(0, lf + 1);
      c->buscado = 0;
      co_return Lectura::Ok;
    }
    c->buscado = c->entrada.size();
    if (c->entrada.size() > maximo) {
      desarmar_vigia(c);
      soltar_entrada(*c);
      co_return Lectura::Larga;
    }
    if (Reloj::now() >= fin) {
      desarmar_vigia(c);
      co_return Lectura::Vencida;
    }
    error_code ec;
    const std::size_t leidos =
        co_await c->socket.async_read_some(asio::buffer(c->bloque), asio::redirect_error(use_awaitable, ec));
    if (ec || c->cerrada) {
      desarmar_vigia(c);
      co_return !c->cerrada && Reloj::now() >= fin ? Lectura::Vencida : Lectura::Cerrada;
    }
    c->entrada.append(c->bloque.data(), leidos);
  }
}

// The pause before closing a refused connection: the writer sends the refusal meanwhile, and what the
// client still sends (a little of it) is read and dropped, so the close does not turn into a reset that
// loses the answer. The pause ends on time however much the client sends.
awaitable<void> despedir(Nucleo* n, ConexionPtr c) {
  c->despidiendo = true;
  soltar_entrada(*c);
  const auto fin = Reloj::now() + n->op.pausa_rechazo;
  armar_vigia(c, fin);
  std::size_t drenados = 0;
  while (!c->cerrada && drenados < kMaxDrenaje && Reloj::now() < fin) {
    error_code ec;
    drenados += co_await c->socket.async_read_some(asio::buffer(c->bloque), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  desarmar_vigia(c);
  if (!c->cerrada && Reloj::now() < fin) {
    // On the connection's own timer, so that letting the connection go ends the pause too.
    c->vigia.expires_at(fin);
    error_code ec;
    co_await c->vigia.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

bool bloqueada(Nucleo* n, const std::string& direccion) {
  const auto it = n->bloqueadas.find(direccion);
  if (it == n->bloqueadas.end()) return false;
  if (Reloj::now() >= it->second) {
    n->bloqueadas.erase(it);
    return false;
  }
  return true;
}

void anotar_rechazo(Nucleo* n, const Conexion& c) {
  if (c.local) return;
  const auto ahora = Reloj::now();
  if (n->rechazos.size() > 4096) {
    std::erase_if(n->rechazos, [&](const auto& par) { return ahora - par.second.back() > n->op.ventana_rechazos; });
  }
  auto& veces = n->rechazos[c.direccion];
  while (!veces.empty() && ahora - veces.front() > n->op.ventana_rechazos) veces.pop_front();
  veces.push_back(ahora);
  if (veces.size() >= kRefusalsToBlock) {
    n->rechazos.erase(c.direccion);
    n->bloqueadas[c.direccion] = ahora + n->op.bloqueo;
    n->log->warn("ov-remoto: {} rechazado {} veces — bloqueado {}s", c.direccion, kRefusalsToBlock,
                 std::chrono::duration_cast<std::chrono::seconds>(n->op.bloqueo).count());
  }
}

void dejar_de_esperar_login(Nucleo* n, Conexion& c) {
  if (!c.esperando_login) return;
  c.esperando_login = false;
  n->sin_login.erase(c.orden);
  if (--n->sin_login_por[c.direccion] == 0) n->sin_login_por.erase(c.direccion);
}

std::size_t esperando_desde(const Nucleo* n, const std::string& direccion) {
  const auto it = n->sin_login_por.find(direccion);
  return it == n->sin_login_por.end() ? 0 : it->second;
}

awaitable<bool> sondear(std::string ruta) { co_return audio_probe::is_playable(ruta); }

awaitable<MsgServidor> de_fondo(Trabajos* fondo, MsgCliente mensaje) { co_return fondo->procesar(mensaje); }

// The answer, and the path of the queue entry an edit by number acted on.
struct Hecho {
  MsgServidor respuesta;
  std::string ruta_editada;
};

awaitable<Hecho> de_archivos(const fs::path* datos, MsgCliente mensaje, bool audio_valido, VistaCola vista,
                             VistaLista lista) {
  Hecho hecho;
  hecho.respuesta = procesar_mensaje(*datos, mensaje, audio_valido, vista, lista, &hecho.ruta_editada);
  co_return hecho;
}

fs::path ruta_estado(const fs::path& datos) { return datos / "tmp" / "estado.json"; }

// How the status file stood when the player's file worker came to a job posted after an edit of the queue landed:
// every job the player had posted before it (the removals of the lines of the entries it started, its status
// writes) had run by then, so a status written after this look was taken on the air after the edit landed.
struct Barrera {
  std::mutex mutex;
  bool pasada = false;
  std::optional<FirmaArchivo> firma;
};

// Where the song report log stood when an edit was asked for: an airing written past it ended after that moment.
struct MarcaInforme {
  fs::path archivo;
  std::uintmax_t tamano = 0;
};

awaitable<MarcaInforme> marcar_informe(const fs::path* datos) {
  MarcaInforme marca;
  marca.archivo = ov::song_report_file(*datos, ov::civil_now());
  std::error_code ec;
  const std::uintmax_t tamano = fs::file_size(marca.archivo, ec);
  marca.tamano = ec ? 0 : tamano;
  co_return marca;
}

// The path of a report line "date,time,path,seconds,seg,kind": the path may hold commas, the fields around it hold
// none.
std::string_view ruta_de_informe(std::string_view linea) {
  const std::size_t c1 = linea.find(',');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : linea.find(',', c1 + 1);
  std::size_t fin = linea.size();
  for (int k = 0; k < 3 && fin != std::string_view::npos && fin > 0; ++k) fin = linea.rfind(',', fin - 1);
  if (c2 == std::string_view::npos || fin == std::string_view::npos || fin <= c2) return {};
  return linea.substr(c2 + 1, fin - c2 - 1);
}

// Whether the song report log holds, past `marca` (and in the next day's log when the day changed since), an airing of
// `ruta`: it was on the air after the edit was asked for, though over by the time of the player's status.
bool sono_tras(const fs::path& datos, const MarcaInforme& marca, const std::string& ruta) {
  std::vector<std::pair<fs::path, std::uintmax_t>> partes{{marca.archivo, marca.tamano}};
  if (fs::path hoy = ov::song_report_file(datos, ov::civil_now()); hoy != marca.archivo) partes.emplace_back(hoy, 0);
  for (const auto& [archivo, desde] : partes) {
    auto texto = ov::read_text_file(archivo);
    if (!texto) continue;
    const std::string_view nuevo = std::string_view(*texto).substr(texto->size() >= desde ? desde : 0);
    for (const std::string_view linea : ov::line_text::split_lines(nuevo)) {
      if (ruta_de_informe(linea) == ruta) return true;
    }
  }
  return false;
}

// Whether the entry `ruta` had begun: at once when the report log wrote an airing of it since the edit was asked for;
// else, once the barrier passed (`tras_barrera`: the status file as it stood then), by the player's status written
// after it (the entry on the air then, or reported meanwhile). Nothing while neither tells.
awaitable<std::optional<bool>> sonaba_tras(const fs::path* datos,
                                           std::optional<std::optional<FirmaArchivo>> tras_barrera, std::string ruta,
                                           MarcaInforme marca) {
  if (sono_tras(*datos, marca, ruta)) co_return true;
  if (!tras_barrera) co_return std::nullopt;
  const auto firma = firma_de(ruta_estado(*datos));
  if (!firma || firma == *tras_barrera) co_return std::nullopt;
  co_return leer_estado(*datos).track_actual == ruta || sono_tras(*datos, marca, ruta);
}

// The answer to a queue edit by number that the file took (`confirmar_con_estado`): the player's status written after
// the edit landed tells whether the entry edited (`ruta`) was on the air by then, having begun before the edit could
// reach it, or from a queue the player read before it.
awaitable<MsgServidor> confirmar_edicion(Nucleo* n, std::uint64_t indice, std::string ruta, MarcaInforme marca) {
  constexpr auto kPaso = std::chrono::milliseconds(100);
  n->log->debug("ov-remoto: entrada {} ({}) editada en la cola", indice, texto_para_log(ruta));
  auto barrera = std::make_shared<Barrera>();
  ov::post_file_edit([barrera, estado = ruta_estado(n->op.datos), log = n->log] {
    auto firma = firma_de(estado);
    log->debug("ov-remoto: el trabajo de archivos del reproductor llegó tras la edición");
    const std::lock_guard lock(barrera->mutex);
    barrera->firma = firma;
    barrera->pasada = true;
  });
  const auto fin = Reloj::now() + n->op.plazo_confirmacion;
  asio::steady_timer reloj(n->ioc);
  for (;;) {
    reloj.expires_after(kPaso);
    error_code ec;
    co_await reloj.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || Reloj::now() >= fin) break;
    // A slow queue file holds the player's file worker, and its status with it, for as long as its own edits of
    // that file take: the report log, written apart, may tell first.
    std::optional<std::optional<FirmaArchivo>> tras_barrera;
    {
      const std::lock_guard lock(barrera->mutex);
      if (barrera->pasada) tras_barrera = barrera->firma;
    }
    const auto sonaba =
        co_await asio::co_spawn(n->vigia_estado, sonaba_tras(&n->op.datos, tras_barrera, ruta, marca), use_awaitable);
    if (!sonaba) continue;
    n->log->debug("ov-remoto: entrada {} ({}) editada; {}", indice, texto_para_log(ruta),
                  *sonaba ? "ya había sonado" : "no había sonado");
    if (!*sonaba) co_return srv::Ok{};
    co_return srv::Error{fmt::format("la entrada {} ya había empezado a sonar cuando la orden llegó a la cola: {}",
                                     indice, ov::line_text::debug_quoted(ruta))};
  }
  co_return srv::Error{
      fmt::format("no se sabe si la entrada {} había empezado a sonar: el reproductor no renovó su estado", indice)};
}

// A client that was sent a newer queue over `plazo_cruce` ago has that one on its screen: the older ones go.
void podar_vistas(const Nucleo* n, Conexion& c, Reloj::time_point ahora) {
  constexpr std::size_t kMaxVistas = 64;  // a watch pushing faster than a person can look
  while (c.vistas.size() > 1 && (c.vistas.size() > kMaxVistas || ahora - c.vistas[1].enviada >= n->op.plazo_cruce)) {
    c.vistas.pop_front();
  }
}

// A queue sent to client `c`. `respuesta`: the answer to its own request, on which it numbers the edits it sends next
// (a client does not edit the queue it asked to be shown again).
void anotar_enviada(const Nucleo* n, Conexion& c, VistaCola cola, bool respuesta) {
  const auto ahora = Reloj::now();
  if (respuesta) c.vistas.clear();
  c.vistas.push_back({std::move(cola), ahora});
  podar_vistas(n, c, ahora);
}

// The file of the pending list `tipo_cola` names, by which the lists a client was shown are kept.
std::optional<std::string> clave_lista(const Nucleo* n, std::string_view tipo_cola) {
  auto ruta = ruta_cola(n->op.datos, tipo_cola);
  if (!ruta) return std::nullopt;
  return ruta->filename().string();
}

// Keeps what an answer on its way out shows its client, once it is encoded (its tracks or items are taken): a pending
// list at once (no push shows one); a queue once the client reads it, the writer handing it to `anotar_enviada`
// after every push written before it.
void anotar_respuesta(const Nucleo* n, Conexion& c, MsgServidor& mensaje) {
  if (auto* m = std::get_if<srv::PlaylistObtenida>(&mensaje)) {
    if (c.cerrada || c.respuestas.empty()) return;
    // A client that asks for an unchanged queue again and again holds it once, however many answers wait.
    if (!c.ultima_mostrada || *c.ultima_mostrada != m->tracks) {
      c.ultima_mostrada = std::make_shared<const std::vector<TrackRemoto>>(std::move(m->tracks));
    }
    c.respuestas.back().escrita = [n, cola = c.ultima_mostrada](Conexion& con) { anotar_enviada(n, con, cola, true); };
  } else if (auto* m = std::get_if<srv::ColaObtenida>(&mensaje)) {
    if (auto clave = clave_lista(n, m->tipo_cola)) {
      c.listas[*clave] = std::make_shared<const std::vector<std::string>>(std::move(m->items));
    }
  }
}

// Why an edit of the entry at `indice` cannot be carried out when the queues the client may be looking at
// (`posibles`) hold different entries there: its path, or which of the entries with that path it is.
std::optional<std::string> sin_distinguir(const std::vector<VistaCola>& posibles, std::uint64_t indice) {
  using Entrada = std::optional<std::pair<std::string, std::ptrdiff_t>>;
  const auto entrada = [indice](const std::vector<TrackRemoto>& cola) -> Entrada {
    if (indice >= cola.size()) return std::nullopt;
    const auto fin = cola.begin() + static_cast<std::ptrdiff_t>(indice);
    const std::string& ruta = fin->ruta;
    return std::pair{ruta, std::count_if(cola.begin(), fin, [&ruta](const TrackRemoto& t) { return t.ruta == ruta; })};
  };
  if (posibles.size() < 2) return std::nullopt;
  const Entrada ultima = entrada(*posibles.back());
  for (const VistaCola& cola : posibles) {
    if (entrada(*cola) != ultima) {
      return fmt::format(
          "la cola cambió mientras llegaba la orden: la entrada {} no es la misma en la cola mostrada "
          "antes; no se hace nada",
          indice);
    }
  }
  return std::nullopt;
}

// A queue edit as it changes the list on the client's screen.
struct EdicionDeVista {
  enum class Tipo { Quitar, Subir, Bajar, Agregar } tipo;
  std::uint64_t indice = 0;
  TrackRemoto agregada;
};

std::optional<EdicionDeVista> edicion_de(const MsgCliente& mensaje) {
  using Tipo = EdicionDeVista::Tipo;
  if (const auto* m = std::get_if<cli::EliminarDePlaylist>(&mensaje))
    return EdicionDeVista{Tipo::Quitar, m->indice, {}};
  if (const auto* m = std::get_if<cli::MoverEnPlaylist>(&mensaje)) {
    return EdicionDeVista{m->arriba ? Tipo::Subir : Tipo::Bajar, m->indice, {}};
  }
  if (const auto* m = std::get_if<cli::AgregarAlPlaylist>(&mensaje)) {
    return EdicionDeVista{Tipo::Agregar, 0, TrackRemoto{m->ruta, m->duracion, {}}};
  }
  return std::nullopt;
}

// `vista` with an edit the server carried out (answered Ok) applied as the file had it applied; a move the file
// refused to make (the first entry up, an index past the end) changes nothing.
VistaCola vista_editada(const std::vector<TrackRemoto>& vista, const EdicionDeVista& e) {
  using Tipo = EdicionDeVista::Tipo;
  auto editada = std::make_shared<std::vector<TrackRemoto>>(vista);
  const std::size_t tam = editada->size();
  const std::uint64_t i = e.indice;
  switch (e.tipo) {
    case Tipo::Quitar:
      if (i < tam) editada->erase(editada->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    case Tipo::Subir:
      if (i > 0 && i < tam) std::swap((*editada)[i - 1], (*editada)[i]);
      break;
    case Tipo::Bajar:
      if (i + 1 < tam) std::swap((*editada)[i], (*editada)[i + 1]);
      break;
    case Tipo::Agregar:
      editada->push_back(e.agregada);
      break;
  }
  return editada;
}

Hilo& hilo_de(Nucleo* n, Fila fila) {
  switch (fila) {
    case Fila::Ordenes:
      return n->ordenes;
    case Fila::Cola:
      return n->cola;
    case Fila::Archivos:
      break;
  }
  return n->listas;
}

std::string detalle(const Rechazo& r) {
  if (!r.posicion) return r.texto;
  return fmt::format("{} (línea {}, columna {})", r.texto, r.posicion->linea, r.posicion->columna);
}

awaitable<void> escritor(Nucleo* n, ConexionPtr c) {
  // Seeded from the server's own generator: the system's random source is too dear for a stranger's
  // every connection.
  std::minstd_rand azar(static_cast<std::minstd_rand::result_type>(n->azar()));
  while (!c->cerrada) {
    const bool hay_respuesta = !c->respuestas.empty();
    const bool hay_push = c->logueado && c->siguiente_push < n->anillo.siguiente();
    if (!hay_respuesta && !hay_push) {
      c->despertar.expires_at(asio::steady_timer::time_point::max());
      error_code ec;
      co_await c->despertar.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    // Neither source starves the other: when both have a line, a coin picks which goes first.
    const bool de_push = hay_push && (!hay_respuesta || (azar() & 1U) != 0);
    std::shared_ptr<const std::string> push;
    std::string respuesta;
    if (de_push) {
      if (c->siguiente_push < n->anillo.primero()) {
        n->log->debug("ov-remoto: push lagged {} mensajes, ignorados", n->anillo.primero() - c->siguiente_push);
        c->siguiente_push = n->anillo.primero();
      }
      // Written from now on, it may be what the client looks at when its next edit comes.
      if (const VistaCola& cola = n->anillo.cola_en(c->siguiente_push)) anotar_enviada(n, *c, cola, false);
      push = n->anillo.en(c->siguiente_push++);
    } else {
      respuesta = std::move(c->respuestas.front().linea);
      // In the order the client reads them, pushes and answers alike.
      if (const auto escrita = std::move(c->respuestas.front().escrita)) escrita(*c);
      c->respuestas.pop_front();
      c->bytes_respuestas -= respuesta.size();
    }
    const std::string& texto = push ? *push : respuesta;
    error_code ec;
    co_await asio::async_write(c->socket, asio::buffer(texto), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      cerrar(c);
      co_return;
    }
  }
}

// What an edit's answer leaves on its client's screen once written: the edit carried out, which the client applies to
// the queue it has when the "Ok" comes, whichever that is.
std::function<void(Conexion&)> escrita_de(const MsgServidor& respuesta, const std::optional<EdicionDeVista>& edicion) {
  if (!edicion || !std::holds_alternative<srv::Ok>(respuesta)) return {};
  return [e = *edicion](Conexion& c) {
    for (auto& v : c.vistas) v.cola = vista_editada(*v.cola, e);
  };
}

// The answer to a message carried out with the files, off the loop, the audio check first when it needs
// one; nothing when the connection went meanwhile (nothing is carried out for it). What it leaves on the client's
// screen is kept in `c->escrita` for the writer: the views change as the client reads the answer, after every push
// written before it.
// A coroutine of its own: written inside `sesion`, g++ 12 at -O1 (the sanitizer builds) warns of a mismatched
// delete of a coroutine frame.
awaitable<std::optional<MsgServidor>> responder(Nucleo* n, ConexionPtr c, MsgCliente mensaje) {
  // Taken as the message comes: the edit may reach the queue file long after, the player having started an entry
  // meanwhile, and must still act on the entry the client was shown.
  podar_vistas(n, *c, Reloj::now());
  std::vector<VistaCola> posibles;
  for (const auto& v : c->vistas) posibles.push_back(v.cola);
  const VistaCola vista = posibles.empty() ? nullptr : posibles.back();
  const std::optional<EdicionDeVista> edicion = edicion_de(mensaje);
  if (edicion && edicion->tipo != EdicionDeVista::Tipo::Agregar) {
    if (auto rechazo = sin_distinguir(posibles, edicion->indice)) co_return srv::Error{std::move(*rechazo)};
  }
  VistaLista lista;
  if (const auto* m = std::get_if<cli::EliminarDeCola>(&mensaje)) {
    if (const auto clave = clave_lista(n, m->tipo_cola)) {
      if (const auto it = c->listas.find(*clave); it != c->listas.end()) lista = it->second;
    }
  }
  bool audio_valido = false;
  if (auto ruta = ruta_por_comprobar(mensaje)) {
    audio_valido = co_await asio::co_spawn(n->sondas, sondear(*ruta), use_awaitable);
  }
  if (c->cerrada) co_return std::nullopt;
  const bool confirmar = n->op.confirmar_con_estado && edicion && edicion->tipo != EdicionDeVista::Tipo::Agregar;
  MarcaInforme marca;
  if (confirmar) marca = co_await asio::co_spawn(n->vigia_estado, marcar_informe(&n->op.datos), use_awaitable);
  Hilo& hilo = hilo_de(n, fila_de(mensaje));
  Hecho hecho = co_await asio::co_spawn(
      hilo, de_archivos(&n->op.datos, std::move(mensaje), audio_valido, vista, std::move(lista)), use_awaitable);
  MsgServidor respuesta = std::move(hecho.respuesta);
  if (confirmar && std::holds_alternative<srv::Ok>(respuesta)) {
    respuesta = co_await confirmar_edicion(n, edicion->indice, std::move(hecho.ruta_editada), std::move(marca));
    if (c->cerrada) co_return std::nullopt;
  }
  c->escrita = escrita_de(respuesta, edicion);
  co_return respuesta;
}

awaitable<void> sesion(Nucleo* n, ConexionPtr c) {
  std::string linea;
  const Lectura primera =
      co_await leer_linea(c, n->op.max_primera_linea, Reloj::now() + n->op.plazo_primera_linea, linea);
  if (primera == Lectura::Cerrada || primera == Lectura::Vencida) co_return;
  if (primera == Lectura::Ok && !ov::is_valid_utf8(linea)) co_return;

  const cli::Auth* auth = nullptr;
  std::optional<Decodificado> decodificado;
  if (primera == Lectura::Ok) {
    decodificado.emplace(decodificar_mensaje(ov::trim_unicode(linea)));
    if (decodificado->ok()) auth = std::get_if<cli::Auth>(&decodificado->mensaje());
  }
  if (auth == nullptr || !token_valido(n->op.token, auth->token)) {
    anotar_rechazo(n, *c);
    encolar(n, c, srv::Error{auth == nullptr ? "Se esperaba Auth como primer mensaje" : "Token incorrecto"});
    co_await despedir(n, c);
    co_return;
  }

  c->logueado = true;
  // Answers and pushes of a logged-in client go out at once; a stranger's one refusal needs no such care.
  error_code sin_demora;
  c->socket.set_option(tcp::no_delay(true), sin_demora);
  c->siguiente_push = n->anillo.siguiente();
  dejar_de_esperar_login(n, *c);
  if (!c->local && n->op.origen) {
    n->op.origen->set(c->direccion);
    c->origen_puesto = true;
  }
  encolar(n, c, srv::AuthOk{});

  while (!c->cerrada) {
    const Lectura r = co_await leer_linea(c, n->op.max_linea, Reloj::now() + n->op.plazo_inactividad, linea);
    if (c->cerrada) co_return;
    if (r == Lectura::Vencida) {
      n->log->info("ov-remoto: timeout de inactividad ({}s) — cerrando conexión",
                   std::chrono::duration_cast<std::chrono::seconds>(n->op.plazo_inactividad).count());
      co_return;
    }
    if (r == Lectura::Cerrada) co_return;
    if (r == Lectura::Larga) {
      n->log->warn("ov-remoto: cliente {} envió una línea de más de {} bytes — cerrando conexión", c->extremo,
                   n->op.max_linea);
      encolar(n, c, srv::Error{"Línea demasiado larga"});
      co_await despedir(n, c);
      co_return;
    }
    if (!ov::is_valid_utf8(linea)) co_return;
    const std::string_view texto = ov::trim_unicode(linea);
    if (texto.empty()) continue;

    Decodificado d = decodificar_mensaje(texto);
    if (!d) {
      n->log->warn("ov-remoto: mensaje inválido: {} — {}", texto_para_log(texto), detalle(d.rechazo()));
      encolar(n, c, srv::Error{"JSON inválido: " + d.rechazo().texto});
      continue;
    }
    if (std::holds_alternative<cli::Ping>(d.mensaje())) {
      encolar(n, c, srv::Pong{});
      continue;
    }
    // The connection reads no further line meanwhile; other connections and the watcher go on.
    if (es_trabajo_de_fondo(d.mensaje())) {
      MsgServidor respuesta = co_await asio::co_spawn(n->trabajos, de_fondo(&n->fondo, d.mensaje()), use_awaitable);
      if (c->cerrada) co_return;
      encolar(n, c, respuesta);
      continue;
    }
    std::optional<MsgServidor> respuesta = co_await responder(n, c, std::move(d.mensaje()));
    if (!respuesta || c->cerrada) co_return;
    encolar(n, c, *respuesta, std::exchange(c->escrita, {}));
    anotar_respuesta(n, *c, *respuesta);
  }
}

awaitable<void> atender(Nucleo* n, ConexionPtr c) {
  try {
    co_await sesion(n, c);
  } catch (const std::exception& e) {
    n->log->warn("ov-remoto: error cliente {}: {}", c->extremo, e.what());
  }
  cerrar(c);
  dejar_de_esperar_login(n, *c);
  n->conexiones.erase(c);
  // A later client from elsewhere may have set its own address meanwhile; that one stays.
  if (c->origen_puesto) n->op.origen->clear_if(c->direccion);
  n->log->info("ov-remoto: cliente {} desconectado", c->extremo);
}

awaitable<void> rechazar(ConexionPtr c, std::string motivo) {
  const std::string linea = codificar(srv::Error{std::move(motivo)}) + "\n";
  error_code ec;
  co_await asio::async_write(c->socket, asio::buffer(linea), asio::redirect_error(use_awaitable, ec));
  cerrar(c);
}

// Lets a connection that has not logged in go, to make room for a newcomer. The refusal is offered
// without waiting: a stranger that does not read gets no more of the loop's time than one send.
void desalojar(Nucleo* n, const ConexionPtr& c) {
  n->log->info("ov-remoto: cliente {} sin login cerrado para dar sitio a otro", c->extremo);
  if (!c->despidiendo && !c->cerrada) {
    const std::string linea = codificar(srv::Error{"Demasiadas conexiones"}) + "\n";
    [[maybe_unused]] const ssize_t enviados =
        ::send(c->socket.native_handle(), linea.data(), linea.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  dejar_de_esperar_login(n, *c);
  n->conexiones.erase(c);
  cerrar(c);
}

// The connection to let go when a newcomer from `direccion` finds no place: the oldest one still waiting
// for its login from the newcomer's own address when that address holds all its places, else the oldest
// one of the address that holds the most. Strangers thus only ever take the places of strangers, the
// most of them first, and a client that logs in at once is never the one let go. Nothing when no
// connection is waiting: then every place is a logged-in client's.
ConexionPtr a_desalojar(const Nucleo* n, const std::string& direccion, bool por_direccion) {
  std::size_t mas = 0;
  if (!por_direccion) {
    for (const auto& [d, cuantas] : n->sin_login_por) mas = std::max(mas, cuantas);
  }
  for (const auto& [orden, c] : n->sin_login) {
    if (por_direccion ? c->direccion == direccion : esperando_desde(n, c->direccion) == mas) return c;
  }
  return nullptr;
}

void admitir(Nucleo* n, tcp::socket socket) {
  error_code ec;
  const tcp::endpoint par = socket.remote_endpoint(ec);
  if (ec) return;
  auto c = std::make_shared<Conexion>(std::move(socket));
  c->direccion = par.address().to_string();
  c->extremo = c->direccion + ":" + std::to_string(par.port());
  c->local = par.address().is_loopback() && !n->op.loopback_como_remoto;

  if (!c->local && bloqueada(n, c->direccion)) {
    n->log->warn("ov-remoto: conexión de {} cerrada, dirección bloqueada", c->extremo);
    cerrar(c);
    return;
  }
  // Every newcomer is a stranger until its login, this machine's clients too: a place is made for it
  // by letting a stranger go, never a logged-in client.
  const std::size_t por_direccion = std::max<std::size_t>(n->op.max_sin_login_por_direccion, 1);
  const std::size_t sin_login = std::max<std::size_t>(n->op.max_sin_login, 1);
  for (;;) {
    const bool direccion_llena = esperando_desde(n, c->direccion) >= por_direccion;
    if (!direccion_llena && n->sin_login.size() < sin_login && n->conexiones.size() < n->op.max_conexiones) break;
    const ConexionPtr fuera = a_desalojar(n, c->direccion, direccion_llena);
    if (!fuera) {
      n->log->warn("ov-remoto: demasiadas conexiones, rechazado {}", c->extremo);
      asio::co_spawn(n->ioc, rechazar(c, "Demasiadas conexiones"), asio::detached);
      return;
    }
    desalojar(n, fuera);
  }

  n->log->info("ov-remoto: cliente conectado desde {}", c->extremo);
  n->conexiones.insert(c);
  c->esperando_login = true;
  c->orden = n->admitidas++;
  n->sin_login.emplace(c->orden, c);
  ++n->sin_login_por[c->direccion];
  asio::co_spawn(n->ioc, atender(n, c), asio::detached);
}

awaitable<void> aceptar(Nucleo* n) {
  while (n->acceptor.is_open()) {
    error_code ec;
    tcp::socket socket = co_await n->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !n->acceptor.is_open()) co_return;
      n->log->warn("Error aceptando conexión: {}", ec.message());
      // Out of descriptors, say: trying again at once would spin the loop.
      asio::steady_timer pausa(n->ioc, n->op.pausa_tras_error_accept);
      co_await pausa.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    admitir(n, std::move(socket));
    // A burst of connections waiting in the backlog would otherwise be accepted in one go, every
    // logged-in client's request waiting behind the lot: each accept lets the rest of the loop run.
    co_await asio::post(n->ioc, asio::redirect_error(use_awaitable, ec));
  }
}

// One look of the watcher at a file, off the loop: the file's signature (the one seen before when it
// cannot be looked at now) and what to push when it changed.
struct Vistazo {
  std::optional<FirmaArchivo> firma;
  std::optional<MsgServidor> push;
};
using Mirada = awaitable<Vistazo> (*)(Nucleo*, std::optional<FirmaArchivo>);

awaitable<Vistazo> mirar_cola(Nucleo* n, std::optional<FirmaArchivo> vista) {
  auto firma = firma_de(ruta_playlist(n->op.datos));
  if (!firma || firma == vista) co_return Vistazo{vista, std::nullopt};
  auto tracks = leer_playlist(n->op.datos);
  // An unreadable queue is not an empty one: clients keep what they were shown.
  if (!tracks) {
    n->log->warn("ov-remoto: no se pudo leer la cola: {}", tracks.error());
    co_return Vistazo{firma, std::nullopt};
  }
  co_return Vistazo{firma, srv::PlaylistCambiada{std::move(*tracks)}};
}

awaitable<Vistazo> mirar_estado(Nucleo* n, std::optional<FirmaArchivo> vista) {
  auto firma = firma_de(ruta_estado(n->op.datos));
  if (!firma || firma == vista) co_return Vistazo{vista, std::nullopt};
  co_return Vistazo{firma, srv::EstadoCambiado{leer_estado(n->op.datos)}};
}

// The next look comes an interval after the last one ended: a slow file is not looked at again and again.
awaitable<void> vigilar(Nucleo* n, Hilo* hilo, Mirada mirar) {
  std::optional<FirmaArchivo> vista;
  asio::steady_timer reloj(n->ioc);
  for (;;) {
    reloj.expires_after(n->op.intervalo_vigilancia);
    error_code ec;
    co_await reloj.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    Vistazo v = co_await asio::co_spawn(*hilo, mirar(n, vista), use_awaitable);
    vista = v.firma;
    if (!v.push) continue;
    VistaCola cola;
    if (const auto* m = std::get_if<srv::PlaylistCambiada>(&*v.push)) {
      cola = std::make_shared<const std::vector<TrackRemoto>>(m->tracks);
    }
    difundir(n, *v.push, std::move(cola));
  }
}

void correr(Nucleo* n) {
  pthread_setname_np(pthread_self(), "ov-remoto-serve");
  for (;;) {
    try {
      n->ioc.run();
      return;
    } catch (const std::exception& e) {
      n->log->error("ov-remoto: error en el bucle del servidor: {}", e.what());
    }
  }
}

}  // namespace

Servidor::Servidor(Opciones opciones) : impl_(std::make_unique<Impl>()) {
  impl_->n = std::make_unique<Nucleo>(std::move(opciones));
  if (!impl_->n->op.origen) impl_->n->op.origen = std::make_shared<ov::ClientOrigin>();
}

Servidor::~Servidor() { detener(); }

ov::Status Servidor::arrancar() {
  Nucleo* n = impl_->n.get();
  // Without a token anyone could log in, so only this machine may reach the server.
  const bool abierto = !n->op.token.empty();
  const tcp::endpoint punto(abierto ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), n->op.puerto);
  error_code ec;
  n->acceptor.open(punto.protocol(), ec);
  if (!ec) n->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) n->acceptor.bind(punto, ec);
  if (!ec) n->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignorado;
    n->acceptor.close(ignorado);
    return ov::make_error(
        fmt::format("ov-remoto servidor: {}:{}: {}", punto.address().to_string(), n->op.puerto, ec.message()));
  }
  n->log->info("ov-remoto servidor escuchando en {}:{}", punto.address().to_string(), puerto());
  if (!abierto) n->log->info("ov-remoto: sin token configurado, solo se aceptan clientes de este equipo");
  asio::co_spawn(n->ioc, vigilar(n, &n->vigia_cola, mirar_cola), asio::detached);
  asio::co_spawn(n->ioc, vigilar(n, &n->vigia_estado, mirar_estado), asio::detached);
  asio::co_spawn(n->ioc, aceptar(n), asio::detached);
  impl_->hilo = std::thread(correr, n);  // std::system_error when no thread can be made
  return {};
}

std::uint16_t Servidor::puerto() const {
  error_code ec;
  const auto punto = impl_->n->acceptor.local_endpoint(ec);
  return ec ? 0 : punto.port();
}

std::string Servidor::direccion() const {
  error_code ec;
  const auto punto = impl_->n->acceptor.local_endpoint(ec);
  return ec ? std::string() : punto.address().to_string();
}

void Servidor::detener() {
  if (!impl_ || !impl_->n) return;
  impl_->n->fondo.detener();
  impl_->n->ioc.stop();
  if (impl_->hilo.joinable()) impl_->hilo.join();
  impl_->n->sondas.stop();
  impl_->n->sondas.join();
  impl_->n->trabajos.stop();
  impl_->n->trabajos.join();
  // A file operation under way ends first: none outlives the state it reads.
  impl_->n->archivos.stop();
  impl_->n->archivos.join();
  impl_->n.reset();
}

ov::Status iniciar(std::uint16_t port, std::string token, ov::SharedClientOrigin origin) {
  Opciones op;
  op.datos = ov::data_folder(ov::home_dir_or_root());
  op.puerto = port;
  op.token = std::move(token);
  op.origen = std::move(origin);
  op.confirmar_con_estado = true;  // the player writes its status beside the server
  // Lives as long as the process: the player never stops its server.
  auto* servidor = new Servidor(std::move(op));
  ov::Status st;
  try {
    st = servidor->arrancar();
  } catch (const std::system_error& e) {
    ov::logger("ov_estudio::servidor")->critical("ov-remoto: no se pudo crear hilo servidor: {}", e.what());
    std::exit(1);
  }
  if (!st) ov::logger("ov_estudio::servidor")->error("{}", st.error());
  return st;
}

}  // namespace servidor
