// Load client of the remote-control server: N logged-in clients send a mix of requests at a total
// rate, one writer rewrites the queue file, and the program prints the Ping round trip and the delay
// from a queue rewrite to its `PlaylistCambiada` at each client.
//
//   remoto_carga --serve [--clients 50] [--rate 10000] [--seconds 60] [--mix full|ping] [--edits 2] [--queue 200]
//   remoto_carga --host 127.0.0.1 --port 7777 --token T [--data ~/.ovtv/data] …
//   remoto_carga --port P --echo --mix ping …   (a line echo such as socat, for comparison)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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
};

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
};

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
  const int fd = conectar(a);
  if (fd < 0) {
    std::lock_guard lock(res.mutex);
    ++res.errores;
    return;
  }
  Lector lector(fd);
  std::string linea;
  if (!a.echo) {
    enviar(fd, R"({"tipo":"Auth","token":")" + a.token + "\"}\n");
    if (!lector.linea(linea) || !linea.starts_with(R"({"tipo":"AuthOk")")) {
      std::fprintf(stderr, "remoto_carga: login refused: %s\n", linea.c_str());
      std::exit(1);
    }
  }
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
  std::unique_ptr<servidor::Servidor> server;
  fs::path temporal;
  if (a.serve) {
    temporal = fs::temp_directory_path() / ("remoto-carga-" + std::to_string(::getpid()));
    if (a.data.empty()) a.data = temporal;
    fs::create_directories(a.data / "tmp");
    servidor::Opciones o;
    o.datos = a.data;
    o.puerto = 0;
    o.token = a.token;
    server = std::make_unique<servidor::Servidor>(o);
    if (auto st = server->arrancar(); !st) {
      std::fprintf(stderr, "remoto_carga: %s\n", st.error().c_str());
      return 1;
    }
    a.port = server->puerto();
    a.host = "127.0.0.1";
  } else if (a.data.empty()) {
    if (const char* home = std::getenv("HOME")) a.data = fs::path(home) / ".ovtv" / "data";
  }
  if (a.port <= 0) {
    std::fprintf(stderr, "remoto_carga: give --serve or --port\n");
    return 2;
  }
  Marcas marcas;
  Resultados res;
  const auto fin = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
  std::vector<std::thread> hilos;
  for (int i = 0; i < a.clients; ++i)
    hilos.emplace_back(cliente, std::cref(a), i, fin, std::ref(marcas), std::ref(res));
  std::thread edits(escritor, std::cref(a), fin, std::ref(marcas));
  for (auto& h : hilos) h.join();
  edits.join();
  server.reset();
  if (!temporal.empty()) fs::remove_all(temporal);

  std::printf("ping_rtt_ms p50=%.3f p99=%.3f n=%zu\n", percentil(res.ping_ms, 0.50), percentil(res.ping_ms, 0.99),
              res.ping_ms.size());
  std::printf("push_ms p50=%.1f p99=%.1f n=%zu\n", percentil(res.push_ms, 0.50), percentil(res.push_ms, 0.99),
              res.push_ms.size());
  std::printf("errors=%ld\n", res.errores);
  return 0;
}
