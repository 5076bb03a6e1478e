// Load client of the remote-control server: N logged-in clients send a mix of requests at a total
// rate, one writer rewrites the queue file, and the program prints the Ping round trip and the delay
// from a queue rewrite to its `PlaylistCambiada` at each client.
//
//   remoto_carga --serve [--clients 50] [--rate 10000] [--seconds 60] [--mix full|ping] [--edits 2] [--queue 200]
//                [--hostile 200 [--hostile-from 127.0.0.2]]
//   remoto_carga --host 127.0.0.1 --port 7777 --token T [--data ~/.ovtv/data] …
//   remoto_carga --port P --echo --mix ping …   (a line echo such as socat, for comparison)
//
// --serve runs the server in a child process of its own, so that its memory is measured alone.
// --hostile N keeps N connections that never log in open at once from another address, each one of
// four kinds: a line that never ends, half a line and then silence, a line at one byte a second, and
// nothing at all. A closed one is opened again after a short pause, until the run ends; then the
// program waits for the server to close the last ones. The logged-in clients log in once the hostile
// ones are in full swing, trying again when their place is taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "estudio/servidor/servidor.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string token = "carga";
  bool serve = false;
  bool echo = false;
  int clients = 50;
  double rate = 10000;
  double seconds = 60;
  bool ping_only = false;
  double edits = 2;
  int queue = 200;
  fs::path data;
  int hostile = 0;
  std::string hostile_from = "127.0.0.2";
};

// The server's limits the hostile connections are judged by (the server's defaults).
const std::chrono::milliseconds kPrimeraLinea = servidor::Opciones{}.plazo_primera_linea;
const std::chrono::milliseconds kPausaRechazo = servidor::Opciones{}.pausa_rechazo;
constexpr std::chrono::milliseconds kHolgura{1000};  // scheduling slack on a busy machine

const char* kMix[] = {
    R"({"tipo":"Ping"})",
    R"({"tipo":"ObtenerEstado"})",
    R"({"tipo":"ObtenerPlaylist"})",
    R"({"tipo":"ObtenerPautaje","tipo_p":"comerciales","hora":9,"minuto":0})",
    R"({"tipo":"ObtenerCola","tipo_cola":"comerciales"})",
    R"({"tipo":"ObtenerBotonera"})",
};

// Write times of the queue rewrites, by the marker number the rewrite carries.
struct Marcas {
  std::mutex mutex;
  std::vector<Clock::time_point> escritas;
};

struct Resultados {
  std::mutex mutex;
  std::vector<double> ping_ms;
  std::vector<double> push_ms;
  long errores = 0;
  int logins = 0;
  long reintentos = 0;
};

sockaddr_in direccion(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

int conectar(const Args& a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(a.port));
  ::inet_pton(AF_INET, a.host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that stops answering ends the client instead of hanging the run.
  const timeval limite{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  return fd;
}

class Lector {
 public:
  explicit Lector(int fd) : fd_(fd) {}
  bool linea(std::string& out) {
    for (;;) {
      if (const auto lf = buf_.find('\n', inicio_); lf != std::string::npos) {
        out.assign(buf_, inicio_, lf - inicio_);
        inicio_ = lf + 1;
        if (inicio_ > 65536) {
          buf_.erase(0, inicio_);
          inicio_ = 0;
        }
        return true;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t inicio_ = 0;
};

bool enviar(int fd, const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

// A push names the marker of the rewrite it carries: "/carga/marca-<n>.mp3".
void anotar_push(const std::string& linea, Marcas& marcas, std::vector<double>& push_ms) {
  if (!linea.starts_with(R"({"tipo":"PlaylistCambiada")")) return;
  const auto p = linea.find("/carga/marca-");
  if (p == std::string::npos) return;
  unsigned n = 0;
  const char* inicio = linea.data() + p + 13;
  std::from_chars(inicio, linea.data() + linea.size(), n);
  std::lock_guard lock(marcas.mutex);
  if (n < marcas.escritas.size()) {
    push_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - marcas.escritas[n]).count());
  }
}

void cliente(const Args& a, int indice, Clock::time_point fin, Marcas& marcas, Resultados& res) {
  int fd = -1;
  std::optional<Lector> lector_;
  std::string linea;
  long reintentos = 0;
  // A place taken by another newcomer from this address is tried again, as a real client would.
  for (int intento = 0; fd < 0 && intento < 200; ++intento) {
    if (intento > 0) {
      ++reintentos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int nuevo = conectar(a);
    if (nuevo < 0) continue;
    lector_.emplace(nuevo);
    if (a.echo) {
      fd = nuevo;
      break;
    }
    enviar(nuevo, R"({"tipo":"Auth","token":")" + a.token + "\"}\n");
    linea.clear();
    if (lector_->linea(linea) && linea.starts_with(R"({"tipo":"AuthOk")")) {
      fd = nuevo;
      break;
    }
    if (linea.find("Token incorrecto") != std::string::npos) {
      std::fprintf(stderr, "remoto_carga: login refused: %s\n", linea.c_str());
      std::exit(1);
    }
    ::close(nuevo);
  }
  if (fd < 0) {
    std::fprintf(stderr, "remoto_carga: no login after %ld tries: %s\n", reintentos, linea.c_str());
    std::lock_guard lock(res.mutex);
    ++res.errores;
    res.reintentos += reintentos;
    return;
  }
  Lector& lector = *lector_;
  std::vector<double> ping_ms;
  std::vector<double> push_ms;
  long errores = 0;
  const auto intervalo = std::chrono::duration<double>(a.clients / a.rate);
  auto siguiente = Clock::now() + std::chrono::duration_cast<Clock::duration>(intervalo * (indice % 97) / 97.0);
  std::size_t turno = static_cast<std::size_t>(indice);
  while (Clock::now() < fin) {
    std::this_thread::sleep_until(siguiente);
    siguiente += std::chrono::duration_cast<Clock::duration>(intervalo);
    const std::size_t cual = a.ping_only ? 0 : turno++ % std::size(kMix);
    const auto enviado = Clock::now();
    if (!enviar(fd, std::string(kMix[cual]) + "\n")) break;
    // Pushes may come before the reply: they are timed and skipped.
    bool ok = false;
    while (lector.linea(linea)) {
      if (!a.echo &&
          (linea.starts_with(R"({"tipo":"PlaylistCambiada")") || linea.starts_with(R"({"tipo":"EstadoCambiado")"))) {
        anotar_push(linea, marcas, push_ms);
        continue;
      }
      ok = true;
      break;
    }
    if (!ok) break;
    if (linea.starts_with(R"({"tipo":"Error")")) ++errores;
    if (cual == 0) ping_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - enviado).count());
  }
  ::close(fd);
  std::lock_guard lock(res.mutex);
  ++res.logins;
  res.reintentos += reintentos;
  res.ping_ms.insert(res.ping_ms.end(), ping_ms.begin(), ping_ms.end());
  res.push_ms.insert(res.push_ms.end(), push_ms.begin(), push_ms.end());
  res.errores += errores;
}

void escritor(const Args& a, Clock::time_point fin, Marcas& marcas) {
  if (a.edits <= 0 || a.echo) return;
  const auto intervalo = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / a.edits));
  unsigned n = 0;
  for (auto t = Clock::now() + intervalo; t < fin; t += intervalo) {
    std::this_thread::sleep_until(t);
    std::string cola = "/carga/marca-" + std::to_string(n) + ".mp3\t00:00:01\n";
    for (int i = 1; i < a.queue; ++i) cola += "/carga/musica/pista-" + std::to_string(i) + ".mp3\t00:03:25\n";
    {
      std::lock_guard lock(marcas.mutex);
      marcas.escritas.push_back(Clock::now());
    }
    if (!ov::write_file_atomic(a.data / "tmp" / "playlist4", cola)) {
      std::fprintf(stderr, "remoto_carga: cannot write the queue under %s\n", a.data.c_str());
      return;
    }
    ++n;
  }
}

// ---- Hostile connections ----

enum class Clase { Interminable, MediaLinea, Lenta, Muda };
constexpr const char* kClases[] = {"endless", "half_line", "slow", "silent"};

struct Hostil {
  int fd = -1;
  Clase clase = Clase::Muda;
  Clock::time_point abierta;
  Clock::time_point siguiente;  // next byte of a slow one; next connection attempt of a closed one
  std::size_t enviados = 0;
  std::string recibido;  // the first bytes the server sent, to tell how it ended
};

struct Finales {
  long conexiones = 0;
  long desalojadas = 0;  // "Demasiadas conexiones"
  long rechazadas = 0;   // another error line (the over-long first line)
  long calladas = 0;     // closed without a word: their time limit
  long sin_conectar = 0;
  long fuera_de_plazo = 0;
  long abiertas_al_final = 0;
  double vida_max_ms[4] = {0, 0, 0, 0};
};

int abrir_hostil(const Args& a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in desde = direccion(a.hostile_from, 0);
  const sockaddr_in hacia = direccion(a.host, a.port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&desde), sizeof desde) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&hacia), sizeof hacia) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void cerrar_hostil(Hostil& h, Clock::time_point ahora, Clock::time_point fin, Finales& f) {
  const double vida = std::chrono::duration<double, std::milli>(ahora - h.abierta).count();
  auto& maximo = f.vida_max_ms[static_cast<int>(h.clase)];
  maximo = std::max(maximo, vida);
  if (h.recibido.find("Demasiadas conexiones") != std::string::npos) {
    ++f.desalojadas;
  } else if (h.recibido.find(R"("tipo":"Error")") != std::string::npos) {
    ++f.rechazadas;
  } else {
    ++f.calladas;
  }
  if (ahora - h.abierta > kPrimeraLinea + kPausaRechazo + kHolgura) ++f.fuera_de_plazo;
  ::close(h.fd);
  h.fd = -1;
  h.recibido.clear();
  h.siguiente = ahora < fin ? ahora + std::chrono::milliseconds(100) : Clock::time_point::max();
}

// One thread drives every hostile connection with poll(), so they cost the run little besides the
// server's own work.
void hostiles(const Args& a, Clock::time_point fin, Finales& f) {
  std::vector<Hostil> todas(static_cast<std::size_t>(a.hostile));
  for (std::size_t i = 0; i < todas.size(); ++i) {
    todas[i].clase = static_cast<Clase>(i % 4);
    todas[i].siguiente = Clock::now();
  }
  const std::string trozo(64 * 1024, 'x');
  const std::string media = R"({"tipo":"Auth","tok)";
  const std::string lenta = R"({"tipo":"Auth","token":"abcdefghijklmnopqrstuvwxyz0123456789)";
  std::vector<pollfd> pfds;
  std::vector<std::size_t> cual;
  Clock::time_point ultima_apertura = Clock::now();
  for (;;) {
    const auto ahora = Clock::now();
    bool alguna = false;
    for (auto& h : todas) {
      if (h.fd < 0 && ahora < fin && ahora >= h.siguiente) {
        h.fd = abrir_hostil(a);
        if (h.fd < 0) {
          ++f.sin_conectar;
          h.siguiente = ahora + std::chrono::milliseconds(100);
          continue;
        }
        ++f.conexiones;
        h.abierta = ahora;
        ultima_apertura = ahora;
        h.enviados = 0;
        h.siguiente = ahora;
      }
      alguna = alguna || h.fd >= 0;
    }
    if (!alguna && ahora >= fin) break;
    // The server must have closed every one by its deadline; past that they are counted as open.
    if (ahora >= fin && ahora > ultima_apertura + kPrimeraLinea + kPausaRechazo + kHolgura * 3) {
      for (auto& h : todas) {
        if (h.fd >= 0) {
          ++f.abiertas_al_final;
          ::close(h.fd);
          h.fd = -1;
        }
      }
      break;
    }
    pfds.clear();
    cual.clear();
    for (std::size_t i = 0; i < todas.size(); ++i) {
      if (todas[i].fd < 0) continue;
      short eventos = POLLIN;
      if (todas[i].clase == Clase::Interminable || todas[i].enviados == 0) eventos |= POLLOUT;
      pfds.push_back({todas[i].fd, eventos, 0});
      cual.push_back(i);
    }
    ::poll(pfds.data(), pfds.size(), 50);
    const auto despues = Clock::now();
    for (std::size_t k = 0; k < pfds.size(); ++k) {
      Hostil& h = todas[cual[k]];
      bool cerrada = false;
      if ((pfds[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        char buf[4096];
        const ssize_t n = ::recv(h.fd, buf, sizeof buf, 0);
        if (n > 0) {
          if (h.recibido.size() < 256) h.recibido.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          cerrada = true;
        }
      }
      if (!cerrada && (pfds[k].revents & POLLOUT) != 0) {
        ssize_t n = 0;
        switch (h.clase) {
          case Clase::Interminable:
            n = ::send(h.fd, trozo.data(), trozo.size(), MSG_NOSIGNAL);
            break;
          case Clase::MediaLinea:
            if (h.enviados == 0) n = ::send(h.fd, media.data(), media.size(), MSG_NOSIGNAL);
            break;
          case Clase::Lenta:
          case Clase::Muda:
            // Connected: a silent one has nothing to say; a slow one starts its line below.
            h.enviados = std::max<std::size_t>(h.enviados, h.clase == Clase::Muda ? 1 : 0);
            break;
        }
        if (n > 0) h.enviados += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTCONN) cerrada = true;
      }
      if (!cerrada && h.clase == Clase::Lenta && despues >= h.siguiente && h.enviados < lenta.size()) {
        const ssize_t n = ::send(h.fd, lenta.data() + h.enviados, 1, MSG_NOSIGNAL);
        if (n == 1) {
          ++h.enviados;
          h.siguiente = despues + std::chrono::seconds(1);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTCONN) {
          cerrada = true;
        }
      }
      if (cerrada) cerrar_hostil(h, despues, fin, f);
    }
  }
}

// ---- The server in a child process ----

struct Hijo {
  pid_t pid = -1;
  int control = -1;  // closing it ends the child
  std::uint16_t puerto = 0;
};

// Before any thread of this process exists: the child starts the server, writes its port and waits
// for the control pipe to close.
std::optional<Hijo> servir_en_hijo(const Args& a) {
  int puerto_pipe[2];
  int control_pipe[2];
  if (::pipe(puerto_pipe) != 0 || ::pipe(control_pipe) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(puerto_pipe[0]);
    ::close(control_pipe[1]);
    servidor::Opciones o;
    o.datos = a.data;
    o.puerto = 0;
    o.token = a.token;
    auto server = std::make_unique<servidor::Servidor>(o);
    std::uint16_t puerto = 0;
    if (auto st = server->arrancar(); !st) {
      std::fprintf(stderr, "remoto_carga: %s\n", st.error().c_str());
    } else {
      puerto = server->puerto();
    }
    [[maybe_unused]] const ssize_t w = ::write(puerto_pipe[1], &puerto, sizeof puerto);
    char c = 0;
    while (::read(control_pipe[0], &c, 1) > 0) {
    }
    server.reset();
    ::_exit(0);
  }
  ::close(puerto_pipe[1]);
  ::close(control_pipe[0]);
  std::uint16_t puerto = 0;
  if (::read(puerto_pipe[0], &puerto, sizeof puerto) != sizeof puerto || puerto == 0) return std::nullopt;
  ::close(puerto_pipe[0]);
  Hijo h{pid, control_pipe[1], puerto};
  return h;
}

// VmRSS or VmHWM of a process, in MiB.
double memoria_mb(pid_t pid, const char* campo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(status, linea)) {
    if (linea.rfind(campo, 0) == 0) return std::atof(linea.c_str() + std::strlen(campo) + 1) / 1024.0;
  }
  return 0;
}

// User and system CPU seconds a process has used.
double cpu_s(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texto((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto cierre = texto.rfind(')');
  if (cierre == std::string::npos) return 0;
  std::istringstream campos(texto.substr(cierre + 2));
  std::string campo;
  double total = 0;
  for (int i = 3; campos >> campo; ++i) {
    if (i == 14 || i == 15) total += std::atof(campo.c_str());
    if (i == 15) break;
  }
  return total / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Args leer_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    const auto valor = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "remoto_carga: %s needs a value\n", k.c_str());
        std::exit(2);
      }
      return std::string(argv[++i]);
    };
    if (k == "--serve")
      a.serve = true;
    else if (k == "--echo")
      a.echo = true;
    else if (k == "--host")
      a.host = valor();
    else if (k == "--port")
      a.port = std::atoi(valor().c_str());
    else if (k == "--token")
      a.token = valor();
    else if (k == "--clients")
      a.clients = std::max(1, std::atoi(valor().c_str()));
    else if (k == "--rate")
      a.rate = std::atof(valor().c_str());
    else if (k == "--seconds")
      a.seconds = std::atof(valor().c_str());
    else if (k == "--mix")
      a.ping_only = valor() == "ping";
    else if (k == "--edits")
      a.edits = std::atof(valor().c_str());
    else if (k == "--queue")
      a.queue = std::atoi(valor().c_str());
    else if (k == "--data")
      a.data = valor();
    else if (k == "--hostile")
      a.hostile = std::max(0, std::atoi(valor().c_str()));
    else if (k == "--hostile-from")
      a.hostile_from = valor();
    else {
      std::fprintf(stderr, "remoto_carga: unknown option %s\n", k.c_str());
      std::exit(2);
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = leer_args(argc, argv);
  std::optional<Hijo> hijo;
  fs::path temporal;
  double rss_inicio = 0;
  if (a.serve) {
    temporal = fs::temp_directory_path() / ("remoto-carga-" + std::to_string(::getpid()));
    if (a.data.empty()) a.data = temporal;
    fs::create_directories(a.data / "tmp");
    hijo = servir_en_hijo(a);
    if (!hijo) {
      std::fprintf(stderr, "remoto_carga: the server did not start\n");
      return 1;
    }
    a.port = hijo->puerto;
    a.host = "127.0.0.1";
    rss_inicio = memoria_mb(hijo->pid, "VmRSS:");
  } else if (a.data.empty()) {
    if (const char* home = std::getenv("HOME")) a.data = fs::path(home) / ".ovtv" / "data";
  }
  if (a.port <= 0) {
    std::fprintf(stderr, "remoto_carga: give --serve or --port\n");
    return 2;
  }
  Marcas marcas;
  Resultados res;
  Finales finales;
  const auto largo = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
  std::thread hostil;
  if (a.hostile > 0) {
    constexpr auto kArranque = std::chrono::seconds(1);  // in full swing before the logins
    hostil = std::thread(hostiles, std::cref(a), Clock::now() + kArranque + largo, std::ref(finales));
    std::this_thread::sleep_for(kArranque);
  }
  const auto fin = Clock::now() + largo;
  std::vector<std::thread> hilos;
  for (int i = 0; i < a.clients; ++i)
    hilos.emplace_back(cliente, std::cref(a), i, fin, std::ref(marcas), std::ref(res));
  std::thread edits(escritor, std::cref(a), fin, std::ref(marcas));
  for (auto& h : hilos) h.join();
  edits.join();
  if (hostil.joinable()) hostil.join();
  double rss_pico = 0;
  double rss_fin = 0;
  double cpu = 0;
  if (hijo) {
    cpu = cpu_s(hijo->pid);
    rss_pico = memoria_mb(hijo->pid, "VmHWM:");
    rss_fin = memoria_mb(hijo->pid, "VmRSS:");
    ::close(hijo->control);
    int estado = 0;
    ::waitpid(hijo->pid, &estado, 0);
  }
  if (!temporal.empty()) fs::remove_all(temporal);

  std::printf("ping_rtt_ms p50=%.3f p99=%.3f n=%zu\n", percentil(res.ping_ms, 0.50), percentil(res.ping_ms, 0.99),
              res.ping_ms.size());
  std::printf("push_ms p50=%.1f p99=%.1f n=%zu\n", percentil(res.push_ms, 0.50), percentil(res.push_ms, 0.99),
              res.push_ms.size());
  std::printf("errors=%ld\n", res.errores);
  if (!a.echo) std::printf("logins ok=%d of=%d retries=%ld\n", res.logins, a.clients, res.reintentos);
  if (hijo) {
    std::printf("server_rss_mb start=%.1f peak=%.1f end=%.1f growth=%.1f\n", rss_inicio, rss_pico, rss_fin,
                rss_pico - rss_inicio);
    std::printf("server_cpu_s total=%.2f\n", cpu);
  }
  if (a.hostile > 0) {
    const double plazo = std::chrono::duration<double, std::milli>(kPrimeraLinea + kPausaRechazo + kHolgura).count();
    std::printf(
        "hostile connections=%ld evicted=%ld refused=%ld closed_silently=%ld unconnected=%ld over_deadline=%ld "
        "open_at_end=%ld deadline_ms=%.0f\n",
        finales.conexiones, finales.desalojadas, finales.rechazadas, finales.calladas, finales.sin_conectar,
        finales.fuera_de_plazo, finales.abiertas_al_final, plazo);
    std::printf("hostile_life_max_ms");
    for (int i = 0; i < 4; ++i) std::printf(" %s=%.0f", kClases[i], finales.vida_max_ms[i]);
    std::printf("\n");
  }
  return 0;
}
