// Reading a year of music logs and building the report's grouping and day summary, the work of one load
// in the report window for the widest range an operator asks for.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "informes/datos.hpp"
#include "informes/resumen.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDias = 365;
constexpr int kLineasPorDia = 411;  // about 150 000 lines in the year
constexpr int kTemas = 2500;

// A private HOME holding `reporte` with one "OV6-parrilla-" log per day of 2024 (from 1 January).
class AnoDeLogs {
 public:
  AnoDeLogs() {
    std::string plantilla = (fs::temp_directory_path() / "ov-bench-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) std::abort();
    home_ = plantilla;
    ::setenv("HOME", home_.c_str(), 1);
    const fs::path carpeta = home_ / ".ovtv" / "data" / "reporte";
    fs::create_directories(carpeta);
    std::mt19937 azar(42);
    std::uniform_int_distribution<int> tema(0, kTemas - 1);
    std::uniform_int_distribution<int> segundos(120, 360);
    const int dias_mes[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int mes = 0, dia = 1;
    for (int d = 0; d < kDias; ++d) {
      char fecha[32];
      std::snprintf(fecha, sizeof fecha, "2024-%02d-%02d", mes + 1, dia);
      std::ofstream out(carpeta / (std::string("OV6-parrilla-") + fecha + ".txt"), std::ios::binary);
      for (int l = 0; l < kLineasPorDia; ++l) {
        const int t = tema(azar);
        const int s = l * 86400 / kLineasPorDia;
        char linea[256];
        std::snprintf(linea, sizeof linea,
                      "%s,%02d:%02d:%02d,/home/radio/Musica/%s/Artista %03d/Tema %04d.mp3,%d,seg,parrilla\n", fecha,
                      s / 3600, s / 60 % 60, s % 60, t % 3 == 0 ? "Nacional" : (t % 3 == 1 ? "Intercultural" : "Otros"),
                      t / 10, t, segundos(azar));
        out << linea;
      }
      if (++dia > dias_mes[mes]) {
        dia = 1;
        ++mes;
      }
    }
  }
  ~AnoDeLogs() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  fs::path home_;
};

AnoDeLogs& ano() {
  static AnoDeLogs logs;
  return logs;
}

void BM_CargarYAgrupar(benchmark::State& state) {
  ano();
  size_t lineas = 0;
  for (auto _ : state) {
    const auto entradas = ov::cargar_entradas("Parrilla", "2024-01-01", "2024-12-31");
    const auto grupos = ov::agrupar(entradas);
    benchmark::DoNotOptimize(grupos);
    lineas = entradas.size();
  }
  state.counters["lineas"] = static_cast<double>(lineas);
}
BENCHMARK(BM_CargarYAgrupar)->Unit(benchmark::kMillisecond);

// The reading alone, to tell which half a slowdown is in.
void BM_SoloCargar(benchmark::State& state) {
  ano();
  for (auto _ : state) benchmark::DoNotOptimize(ov::cargar_entradas("Parrilla", "2024-01-01", "2024-12-31"));
}
BENCHMARK(BM_SoloCargar)->Unit(benchmark::kMillisecond);

void BM_CargarAgruparYResumir(benchmark::State& state) {
  ano();
  const std::vector<std::string> nacionales = {"/home/radio/Musica/Nacional"};
  const std::vector<std::string> interculturales = {"/home/radio/Musica/Intercultural"};
  for (auto _ : state) {
    const auto entradas = ov::cargar_entradas("Parrilla", "2024-01-01", "2024-12-31");
    benchmark::DoNotOptimize(ov::agrupar(entradas));
    benchmark::DoNotOptimize(ov::calcular_resumen_por_dia(entradas, nacionales, interculturales));
  }
}
BENCHMARK(BM_CargarAgruparYResumir)->Unit(benchmark::kMillisecond);

}  // namespace
