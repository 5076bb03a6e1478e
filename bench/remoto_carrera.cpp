// The remote race: two clients remove and move queue entries by their numbers, 0–40 ms apart, while the player takes
// the head entry out of the queue file as it starts songs and the scheduler appends entries; a third client asks for
// the queue now and then. Each client numbers its edits on its own screen: the last queue it read (an answer or a
// push) with its own edits answered Ok applied. The program prints how many edits were answered Ok, refused, and
// answered Ok while acting on another entry than the one at that number on the client's screen.
//
//   remoto_carrera [--seconds 60] [--start-ms 700] [--append-ms 500] [--refresh-ms 300] [--watch-ms 500]
//                  [--cruce-ms 1000]
//
// Every entry has a path of its own, so an edit's entry is known by its path: a removal answered Ok whose entry is
// still in the file right after removed another one; at the end, every entry ever put in the queue is in the file,
// aired by the player, or removed by a client's Ok. A move names its entry the way a removal does (the same lookup on
// the server); it is counted, and its entry checked to be still there or aired.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/shared_file.hpp"
#include "estudio/servidor/servidor.hpp"
#include "support/line_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Args {
  double seconds = 60;
  int start_ms = 700;
  int append_ms = 500;
  int refresh_ms = 300;
  int watch_ms = 500;
  int cruce_ms = -1;  // the server's crossing window; its default when negative
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view k = argv[i];
    const std::string_view v = argv[i + 1];
    double x = 0;
    std::from_chars(v.data(), v.data() + v.size(), x);
    if (k == "--seconds") a.seconds = x;
    if (k == "--start-ms") a.start_ms = static_cast<int>(x);
    if (k == "--append-ms") a.append_ms = static_cast<int>(x);
    if (k == "--refresh-ms") a.refresh_ms = static_cast<int>(x);
    if (k == "--watch-ms") a.watch_ms = static_cast<int>(x);
    if (k == "--cruce-ms") a.cruce_ms = static_cast<int>(x);
  }
  return a;
}

std::string linea(int n) { return "/m/e" + std::to_string(n) + ".mp3\t03:00\n"; }

// The paths of a queue message, in order ("ruta" is the first key of each track).
std::vector<std::string> rutas(std::string_view mensaje) {
  std::vector<std::string> out;
  constexpr std::string_view kClave = R"("ruta":")";
  for (std::size_t p = mensaje.find(kClave); p != std::string_view::npos; p = mensaje.find(kClave, p)) {
    p += kClave.size();
    const std::size_t fin = mensaje.find('"', p);
    out.emplace_back(mensaje.substr(p, fin - p));
    p = fin;
  }
  return out;
}

bool es_cola(std::string_view m) {
  return m.starts_with(R"({"tipo":"PlaylistCambiada")") || m.starts_with(R"({"tipo":"PlaylistObtenida")");
}

struct Mundo {
  fs::path cola;
  std::mutex mutex;
  std::set<std::string> emitidas;  // aired by the player
  std::set<std::string> quitadas;  // removed by a client's edit answered Ok
  std::atomic<bool> fin{false};
};

bool en_archivo(const Mundo& m, const std::string& ruta) {
  const auto texto = ov::read_text_file(m.cola);
  return texto && texto->find(ruta + "\t") != std::string::npos;
}

struct Cuenta {
  long ok = 0;
  long rechazadas = 0;
  long otra_entrada = 0;  // answered Ok, another entry acted on
  long movidas_ok = 0;
};

// One editing client: its screen is the last queue it read, with its own edits answered Ok applied.
void editar(std::uint16_t puerto, Mundo& m, unsigned semilla, Cuenta& c) {
  ovtest::LineClient cl;
  if (!cl.connect(puerto) || cl.login("carrera").value_or("").find("AuthOk") == std::string::npos) {
    std::fprintf(stderr, "login failed\n");
    return;
  }
  std::mt19937 azar(semilla);
  std::vector<std::string> pantalla;
  const auto leer = [&](std::string_view l) {
    if (es_cola(l)) pantalla = rutas(l);
  };
  cl.send_line(R"({"tipo":"ObtenerPlaylist"})");
  while (auto l = cl.read_line(10s)) {
    leer(*l);
    if (l->starts_with(R"({"tipo":"PlaylistObtenida")")) break;
  }
  while (!m.fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(azar() % 41));
    while (auto l = cl.read_line(0ms)) leer(*l);  // what has come is on the screen
    if (pantalla.size() < 2) continue;
    const std::size_t i = azar() % pantalla.size();
    const std::string visto = pantalla[i];
    // Mostly moves: removals answered Ok at this pace would empty the queue within seconds.
    const int tipo = static_cast<int>(azar() % 5);  // 0 removal, 1–2 up, 3–4 down
    const bool arriba = tipo == 1 || tipo == 2;
    if (tipo == 0) {
      cl.send_line(R"({"tipo":"EliminarDePlaylist","indice":)" + std::to_string(i) + "}");
    } else {
      cl.send_line(R"({"tipo":"MoverEnPlaylist","indice":)" + std::to_string(i) + R"(,"arriba":)" +
                   (arriba ? "true" : "false") + "}");
    }
    std::optional<std::string> respuesta;
    // A push read before the answer is on the screen when the answer comes; an "Ok" applies the edit to it.
    while (auto l = cl.read_line(30s)) {
      if (l->starts_with(R"({"tipo":"PlaylistCambiada")")) {
        leer(*l);
        continue;
      }
      respuesta = *l;
      break;
    }
    if (!respuesta) break;
    if (*respuesta == R"({"tipo":"Ok"})") {
      ++c.ok;
      if (tipo == 0) {
        std::lock_guard lock(m.mutex);
        // The player may air it only once it is the head; a removal that left it there removed another.
        if (en_archivo(m, visto)) {
          ++c.otra_entrada;
        } else {
          m.quitadas.insert(visto);
        }
        if (i < pantalla.size()) pantalla.erase(pantalla.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++c.movidas_ok;
        std::lock_guard lock(m.mutex);
        if (!en_archivo(m, visto) && m.emitidas.count(visto) == 0) ++c.otra_entrada;
        if (arriba && i > 0) std::swap(pantalla[i - 1], pantalla[i]);
        if (!arriba && i + 1 < pantalla.size()) std::swap(pantalla[i], pantalla[i + 1]);
      }
    } else {
      ++c.rechazadas;
    }
  }
}

void refrescar(std::uint16_t puerto, Mundo& m, int cada_ms) {
  ovtest::LineClient cl;
  if (!cl.connect(puerto) || !cl.login("carrera")) return;
  while (!m.fin) {
    cl.send_line(R"({"tipo":"ObtenerPlaylist"})");
    while (auto l = cl.read_line(10s)) {
      if (l->starts_with(R"({"tipo":"PlaylistObtenida")")) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(cada_ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  char plantilla[] = "/tmp/ov-carrera-XXXXXX";
  if (::mkdtemp(plantilla) == nullptr) return 1;
  const fs::path datos = fs::path(plantilla) / "data";
  fs::create_directories(datos / "tmp");
  Mundo m;
  m.cola = datos / "tmp" / "playlist4";
  int siguiente = 0;
  std::string inicial;
  for (; siguiente < 100; ++siguiente) inicial += linea(siguiente);
  if (!ov::write_file_atomic(m.cola, inicial)) return 1;

  servidor::Opciones o;
  o.datos = datos;
  o.puerto = 0;
  o.token = "carrera";
  o.intervalo_vigilancia = std::chrono::milliseconds(a.watch_ms);
  if (a.cruce_ms >= 0) o.plazo_cruce = std::chrono::milliseconds(a.cruce_ms);
  servidor::Servidor servidor(std::move(o));
  if (auto st = servidor.arrancar(); !st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  const std::uint16_t puerto = servidor.puerto();

  // The player: each start takes the head entry's line out, under the file's lock.
  std::thread jugador([&] {
    while (!m.fin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(a.start_ms));
      std::lock_guard lock(m.mutex);
      (void)ov::edit_shared_file(m.cola, [&](std::optional<std::string>& texto) -> ov::Result<bool> {
        if (!texto || texto->empty()) return false;
        const std::size_t lf = texto->find('\n');
        m.emitidas.insert(texto->substr(0, texto->find('\t')));
        texto->erase(0, lf == std::string::npos ? texto->size() : lf + 1);
        return true;
      });
    }
  });
  // The scheduler: appends an entry of its own.
  std::atomic<int> creadas{siguiente};
  std::thread agenda([&] {
    while (!m.fin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(a.append_ms));
      const int n = creadas++;
      (void)ov::edit_shared_file(m.cola, [&](std::optional<std::string>& texto) -> ov::Result<bool> {
        texto = texto.value_or("") + linea(n);
        return true;
      });
    }
  });
  Cuenta c1;
  Cuenta c2;
  std::thread uno(editar, puerto, std::ref(m), 1U, std::ref(c1));
  std::thread dos(editar, puerto, std::ref(m), 2U, std::ref(c2));
  std::thread tres(refrescar, puerto, std::ref(m), a.refresh_ms);
  std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
  m.fin = true;
  for (auto* t : {&jugador, &agenda, &uno, &dos, &tres}) t->join();

  // Every entry ever put in the queue is accounted for; one that vanished otherwise was removed by an edit meant for
  // another.
  long perdidas = 0;
  const std::string final_ = ov::read_text_file(m.cola).value_or("");
  for (int n = 0; n < creadas; ++n) {
    const std::string ruta = "/m/e" + std::to_string(n) + ".mp3";
    if (final_.find(ruta + "\t") != std::string::npos || m.emitidas.count(ruta) != 0 || m.quitadas.count(ruta) != 0)
      continue;
    ++perdidas;
  }
  const long ok = c1.ok + c2.ok;
  std::printf("edits: %ld  answered Ok: %ld (moves %ld)  refused: %ld\n", ok + c1.rechazadas + c2.rechazadas, ok,
              c1.movidas_ok + c2.movidas_ok, c1.rechazadas + c2.rechazadas);
  std::printf("answered Ok on another entry than the one shown: %ld  entries gone unaccounted: %ld\n",
              c1.otra_entrada + c2.otra_entrada, perdidas);
  std::error_code ec;
  fs::remove_all(plantilla, ec);
  return c1.otra_entrada + c2.otra_entrada + perdidas == 0 ? 0 : 2;
}
