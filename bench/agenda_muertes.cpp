// ov-agenda killed at random instants and at each replacement of a file, over a simulated day with a slot every
// minute and a refill every minute. Not a Google Benchmark and not in `make check`: run it by hand
// (`build/bench/agenda_muertes [--minutos 1435] [--semilla 1] [--dobles 1]`); it prints its figures and ends with 1
// on a fault.
//
// A child process runs the scheduler's passes with the simulated clock the parent sends it; the parent kills it
// (SIGKILL) either a random time into a pass or from inside at the k-th file replacement (the record's stop point
// calls raise(SIGKILL)), then starts a new child, which settles what the dead one left, and sends the same minute
// again. With double kills (the default), the child started after a kill at a replacement is killed again at the
// j-th replacement counted from its start: first those of its settling of what the dead one left, then its pass's.
// Between minutes the parent plays what the scheduler wrote: it takes the commercials' list whole and a minute of songs
// from the queue. At the end every slot must have aired once, every grid line at most once, every line whole, and no
// temporary of the scheduler left.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agenda/agenda.hpp"
#include "agenda/minuto_civil.hpp"
#include "agenda/registro.hpp"
#include "common/files.hpp"
#include "common/line_text.hpp"
#include "common/player_files.hpp"

namespace fs = std::filesystem;
using ov::agenda::civil_de_minuto;

namespace {

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void escribir(const fs::path& p, std::string_view texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

// A WAV header whose data says `segundos` at 8 bytes a second (8 Hz, mono, 8 bit): the length without the bytes.
void wav(const fs::path& p, std::uint32_t segundos) {
  std::string o;
  auto u32 = [&](std::uint32_t v) { o.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { o.append(reinterpret_cast<const char*>(&v), 2); };
  o += "RIFF";
  u32(36 + segundos * 8);
  o += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8);
  u32(8);
  u16(1);
  u16(8);
  o += "data";
  u32(segundos * 8);
  o.append(segundos * 8, '\x80');
  escribir(p, o);
}

struct Orden {
  std::int64_t minuto;
  int matar_en;  // the replacement at which the child kills itself; 0: none
};

// What the child says after an order: the pass is done, or (just before it kills itself) where it stopped.
enum : char { kHecho = 1, kMuereAlAsentar = 2, kMuereEnPaso = 3 };

// The child: opens the scheduler (settling what a dead one left) and runs the passes it is sent. Started with
// `matar_al_arrancar`, it counts the replacements from its start, its settling's and its first pass's, and kills
// itself at that one.
[[noreturn]] void hijo(const fs::path& data, int entrada, int salida, std::int64_t minuto_inicial,
                       int matar_al_arrancar) {
  int vistos = 0;
  int matar_en = matar_al_arrancar;
  bool abierto = false;
  ov::agenda::Registro::punto_de_corte() = [&](const char*) {
    if (matar_en > 0 && ++vistos == matar_en) {
      const char donde = abierto ? kMuereEnPaso : kMuereAlAsentar;
      if (::write(salida, &donde, 1) != 1) _exit(4);
      ::raise(SIGKILL);
    }
  };
  auto agenda = ov::agenda::Agenda::abrir(data, civil_de_minuto(minuto_inicial));
  if (!agenda) {
    std::fprintf(stderr, "agenda_muertes: %s\n", agenda.error().c_str());
    _exit(3);
  }
  abierto = true;
  bool primera = true;
  Orden o{};
  while (::read(entrada, &o, sizeof o) == sizeof o) {
    if (!primera || matar_al_arrancar == 0) {
      vistos = 0;
      matar_en = o.matar_en;
    }
    primera = false;
    (*agenda)->paso(civil_de_minuto(o.minuto));
    const char ok = kHecho;
    if (::write(salida, &ok, 1) != 1) _exit(4);
  }
  _exit(0);
}

struct Proceso {
  pid_t pid = -1;
  int a_hijo = -1;
  int de_hijo = -1;
};

Proceso lanzar(const fs::path& data, std::int64_t minuto, int matar_al_arrancar = 0) {
  int ida[2], vuelta[2];
  if (::pipe(ida) != 0 || ::pipe(vuelta) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ida[1]);
    ::close(vuelta[0]);
    hijo(data, ida[0], vuelta[1], minuto, matar_al_arrancar);
  }
  ::close(ida[0]);
  ::close(vuelta[1]);
  return Proceso{pid, ida[1], vuelta[0]};
}

void cerrar(Proceso& p) {
  ::close(p.a_hijo);
  ::close(p.de_hijo);
  int st = 0;
  ::waitpid(p.pid, &st, 0);
  p = Proceso{};
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t minutos = 1435;
  std::uint32_t semilla = 1;
  double p_azar = 0.45;
  bool muertes_dobles = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--minutos") minutos = std::atoll(argv[i + 1]);
    if (a == "--semilla") semilla = static_cast<std::uint32_t>(std::atoll(argv[i + 1]));
    if (a == "--azar") p_azar = std::atof(argv[i + 1]);
    if (a == "--dobles") muertes_dobles = std::atoi(argv[i + 1]) != 0;
  }
  const fs::path home = fs::temp_directory_path() / ("ov-agenda-muertes-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  const fs::path data = home / ".ovtv" / "data";
  fs::create_directories(data / "tmp");
  escribir(data / "agenda" / "ajustes", "anticipacion_minutos = 5\ngracia_minutos = 5\n");
  // Wednesday 2026-12-16: a slot every minute (active on Wednesdays only, so the day before fills nothing), and a
  // grid of one-minute songs, each line its own file.
  const std::int64_t dia0 = ov::agenda::minuto_de(ov::make_civil(2026, 12, 16, 0, 0, 0));
  std::set<std::string> esperados;
  for (int h = 0; h < 24; ++h) {
    std::string rejilla;
    for (int m = 0; m < 60; ++m) {
      char linea[64];
      std::snprintf(linea, sizeof linea, "/c/%02d%02d.mp3|3|0|0", h, m);
      escribir(data / "comerciales" / std::to_string(h) / (std::to_string(m) + ".com"), std::string(linea) + "\n");
      if (h * 60 + m < minutos) esperados.insert(linea);
    }
    for (int i = 0; i < 90; ++i) {
      char nombre[32];
      std::snprintf(nombre, sizeof nombre, "h%02d_%02d.wav", h, i);
      wav(home / "g" / nombre, 60);
      rejilla += (home / "g" / nombre).string() + "\n";
    }
    escribir(data / "parrilla" / "3" / (std::to_string(h) + "-" + std::to_string(h + 1) + ".mus"), rejilla);
  }

  std::mt19937 azar(semilla);
  const fs::path tmp = data / "tmp";
  const fs::path lista = tmp / std::string(ov::player_files::kPendingLists[0]);
  const fs::path cola = tmp / std::string(ov::player_files::kQueue);
  std::vector<std::string> slots_al_aire;
  std::vector<std::string> temas_al_aire;
  std::size_t rotas = 0;
  int muertes_azar = 0, muertes_reemplazo = 0, muertes_tras_paso = 0, pases = 0;
  // Second kills in a row: at the settling of what the first left, and in the pass after it.
  int dobles_al_asentar = 0, dobles_en_paso = 0;
  ::signal(SIGPIPE, SIG_IGN);
  double paso_medio_us = 2000;
  Proceso p = lanzar(data, dia0);
  int k_reemplazo = 0;
  int k_doble = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t m = 0; m < minutos; ++m) {
    const std::int64_t minuto = dia0 + m;
    // A kill a random time into the pass, then one from inside at the next replacement in turn (each followed by a
    // second one, see below); then the pass runs.
    std::vector<Orden> ordenes;
    const bool al_azar = std::uniform_real_distribution<>(0, 1)(azar) < p_azar;
    if (al_azar) ordenes.push_back({minuto, -1});
    ordenes.push_back({minuto, 1 + (k_reemplazo++ % 16)});
    ordenes.push_back({minuto, 0});
    for (const Orden& o : ordenes) {
      const Orden enviada{o.minuto, o.matar_en < 0 ? 0 : o.matar_en};
      const auto inicio = std::chrono::steady_clock::now();
      if (::write(p.a_hijo, &enviada, sizeof enviada) != sizeof enviada) return 2;
      if (o.matar_en < 0) {
        const auto espera = std::uniform_real_distribution<>(0, 1.3 * paso_medio_us)(azar);
        ::usleep(static_cast<useconds_t>(espera));
        ::kill(p.pid, SIGKILL);
      }
      char dicho = 0;
      const bool leido = ::read(p.de_hijo, &dicho, 1) == 1;
      bool hecho = leido && dicho == kHecho;
      if (hecho && o.matar_en < 0) {
        // Killed once its pass was over: a kill all the same, but not one inside a pass.
        ++muertes_tras_paso;
        hecho = false;
      } else if (!hecho) {
        (o.matar_en < 0 ? muertes_azar : muertes_reemplazo)++;
      }
      if (hecho && o.matar_en == 0) {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count();
        paso_medio_us = 0.9 * paso_medio_us + 0.1 * us;
        ++pases;
      }
      if (!hecho) {
        int st = 0;
        ::waitpid(p.pid, &st, 0);
        if (!WIFSIGNALED(st) || WTERMSIG(st) != SIGKILL) {
          std::fprintf(stderr, "agenda_muertes: the child ended on its own (%d)\n", st);
          return 2;
        }
        ::close(p.a_hijo);
        ::close(p.de_hijo);
        // After each kill the next child dies too, at its j-th replacement: two times in three at one of the two of
        // its start's settling of what the first left (when it left an intent; else its pass's first two), else
        // further into its pass.
        const bool otra = muertes_dobles;
        const int j = k_doble % 3 < 2 ? 1 + k_doble % 3 : 3 + (k_doble / 3) % 8;
        ++k_doble;
        p = lanzar(data, minuto, otra ? j : 0);
        if (otra) {
          // Its first order; the kill it was started with stands (it may be dead already, its pipe closed).
          const Orden vuelta{minuto, 0};
          (void)!::write(p.a_hijo, &vuelta, sizeof vuelta);
          char d = 0;
          const bool murio = !(::read(p.de_hijo, &d, 1) == 1 && d == kHecho);
          if (murio) {
            (d == kMuereAlAsentar ? dobles_al_asentar : dobles_en_paso)++;
            int st2 = 0;
            ::waitpid(p.pid, &st2, 0);
            ::close(p.a_hijo);
            ::close(p.de_hijo);
            p = lanzar(data, minuto);
          }
        }
      }
    }
    // The player: the break airs whole, and a minute of songs.
    const std::string pendientes = leer(lista);
    for (const auto l : ov::line_text::split_lines(pendientes)) {
      if (l.empty()) continue;
      if (l.size() != 17 || !l.starts_with("/c/") || !l.ends_with(".mp3|3|0|0")) ++rotas;
      slots_al_aire.emplace_back(l);
    }
    fs::remove(lista);
    const std::string q = leer(cola);
    std::string resto;
    double sonado = 0;
    for (const auto l : ov::line_text::split_lines(q)) {
      if (l.empty()) continue;
      const bool bien = l.ends_with("\t01:00.000") && fs::exists(std::string(l.substr(0, l.find('\t'))));
      if (!bien) ++rotas;
      if (sonado < 60) {
        temas_al_aire.emplace_back(l);
        sonado += 60;
      } else {
        resto += std::string(l) + "\n";
      }
    }
    escribir(cola, resto);
  }
  cerrar(p);
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string quedan = leer(cola);
  for (const auto l : ov::line_text::split_lines(quedan)) {
    if (!l.empty()) temas_al_aire.emplace_back(l);
  }

  std::map<std::string, int> veces;
  for (const auto& s : slots_al_aire) ++veces[s];
  std::size_t perdidos = 0, dobles = 0, ajenos = 0;
  for (const auto& e : esperados) {
    if (veces[e] == 0) ++perdidos;
  }
  for (const auto& [s, n] : veces) {
    if (n > 1) ++dobles;
    if (!esperados.contains(s)) ++ajenos;
  }
  std::map<std::string, int> temas;
  for (const auto& t : temas_al_aire) ++temas[t];
  std::size_t temas_dobles = 0;
  for (const auto& [t, n] : temas) temas_dobles += n > 1;
  std::size_t temporales = 0;
  for (const auto& carpeta : {tmp, data / "agenda"}) {
    for (const auto& e : fs::directory_iterator(carpeta))
      temporales += ov::is_temp_file_name(e.path().filename().string());
  }
  std::printf(
      "minutos simulados %lld, pases completos %d, muertes al azar dentro de un paso %d (y %d con el paso ya hecho), "
      "muertes en un reemplazo %d, total dentro de un paso %d; paso medio %.0f us; %.1f s\n",
      static_cast<long long>(minutos), pases, muertes_azar, muertes_tras_paso, muertes_reemplazo,
      muertes_azar + muertes_reemplazo, paso_medio_us, segundos);
  std::printf("segundas muertes seguidas: %d al asentar lo que dejó la primera, %d en el paso siguiente\n",
              dobles_al_asentar, dobles_en_paso);
  if (std::getenv("OV_MUERTES_DETALLE") != nullptr) {
    for (const auto& [s, n] : veces) {
      if (n != 1 || !esperados.contains(s)) std::printf("  hueco %s: %d\n", s.c_str(), n);
    }
  }
  std::printf("huecos: %zu esperados, %zu al aire, %zu perdidos, %zu dos veces, %zu ajenos\n", esperados.size(),
              slots_al_aire.size(), perdidos, dobles, ajenos);
  std::printf("parrilla: %zu temas al aire, %zu distintos, %zu dos veces; líneas rotas %zu; temporales %zu\n",
              temas_al_aire.size(), temas.size(), temas_dobles, rotas, temporales);
  fs::remove_all(home);
  return perdidos + dobles + ajenos + temas_dobles + rotas + temporales == 0 ? 0 : 1;
}
