// The scheduler's pass over a grid naming a folder of 50,000 files none of which is audio, beside a file that
// plays: the first pass lists the folder; later ones keep its listing until the folder changes, so a pass (and the
// slot of its minute, filled before the refill) stays well under a second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agenda/agenda.hpp"
#include "agenda/minuto_civil.hpp"

namespace fs = std::filesystem;

namespace {

void escribir(const fs::path& p, const std::string& texto) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

struct Estacion {
  fs::path home;
  fs::path data;
  Estacion() {
    home = fs::temp_directory_path() / ("ov-agenda-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    ::setenv("HOME", home.c_str(), 1);
    data = home / ".ovtv" / "data";
    fs::create_directories(data / "tmp");
    const fs::path grande = home / "grande";
    fs::create_directories(grande);
    for (int i = 0; i < 50000; ++i) std::ofstream(grande / ("nota" + std::to_string(i) + ".txt")) << "x";
    escribir(home / "m" / "a.wav", "");
    // Wednesday 2026-12-16, 19 h: the big folder first, so every item in turn looks in it.
    escribir(data / "parrilla" / "3" / "19-20.mus", grande.string() + "/*\n" + (home / "m" / "a.wav").string() + "\n");
    for (int m = 0; m < 60; ++m)
      escribir(data / "comerciales" / "19" / (std::to_string(m) + ".com"), "/c/1.mp3|0|0|0\n");
  }
  ~Estacion() { fs::remove_all(home); }
};

Estacion& estacion() {
  static Estacion e;
  return e;
}

// A pass at 19:mm with the queue emptied (20 minutes to refill) and the slot of that minute to fill.
void pasar(ov::agenda::Agenda& a, const Estacion& e, int minuto) {
  fs::remove(e.data / "tmp" / "playlist4");
  fs::remove(e.data / "tmp" / "comercialeslist4");
  a.paso(ov::make_civil(2026, 12, 16, 19, minuto, 0));
  if (!fs::exists(e.data / "tmp" / "comercialeslist4")) std::abort();  // the slot was not filled
}

void BM_PrimerPaso(benchmark::State& state) {
  const Estacion& e = estacion();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(e.data / "agenda" / "registro");
    auto a = ov::agenda::Agenda::abrir(e.data, ov::make_civil(2026, 12, 16, 19, 25, 0));
    state.ResumeTiming();
    pasar(**a, e, 25);
  }
}
BENCHMARK(BM_PrimerPaso)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PasosSiguientes(benchmark::State& state) {
  const Estacion& e = estacion();
  fs::remove(e.data / "agenda" / "registro");
  auto a = ov::agenda::Agenda::abrir(e.data, ov::make_civil(2026, 12, 16, 19, 0, 0));
  pasar(**a, e, 0);
  int minuto = 1;
  for (auto _ : state) pasar(**a, e, minuto++);  // a minute later each time: its slot to fill
}
BENCHMARK(BM_PasosSiguientes)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
