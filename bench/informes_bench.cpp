// Reading a year of music logs and building the report's grouping and day summary, the work of one load
// in the report window for the widest range an operator asks for; the window itself doing that load
// ("ventana/cargar", needs the X display: run under scripts/test-rig); and the PDF report of that year beside
// a plain-cairo floor that draws as many striped date rows, two texts each, with no layout logic at all.
// With `OV_INFORMES_HOME` set the logs are written there and kept, so `compare-informes` can run awk on the
// very same files.

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bucle_principal.hpp"
#include "common/files.hpp"
#include "informes/datos.hpp"
#include "informes/pdf.hpp"
#include "informes/recuento.hpp"
#include "informes/resumen.hpp"
#include "informes/ventana_informes.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDias = 365;
constexpr int kLineasPorDia = 411;  // about 150 000 lines in the year
constexpr int kTemas = 2500;

// A private HOME holding `reporte` with one "OV6-parrilla-" log per day of 2024 (from 1 January).
class AnoDeLogs {
 public:
  AnoDeLogs() {
    if (const char* fijo = std::getenv("OV_INFORMES_HOME"); fijo != nullptr && *fijo != '\0') {
      home_ = fijo;
      conservar_ = true;
    } else {
      std::string plantilla = (fs::temp_directory_path() / "ov-bench-XXXXXX").string();
      if (::mkdtemp(plantilla.data()) == nullptr) std::abort();
      home_ = plantilla;
    }
    ruta_home_ = home_;
    ::setenv("HOME", home_.c_str(), 1);
    const fs::path carpeta = home_ / ".ovtv" / "data" / "reporte";
    fs::remove_all(carpeta);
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
  const fs::path& home() const { return ruta_home_; }

  ~AnoDeLogs() {
    if (conservar_) return;
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  bool conservar_ = false;
  fs::path home_;
  fs::path ruta_home_;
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

// The window's own load off the main loop: the logs listed and what it lists (totals per title and the day
// summary) counted straight from their text, no entries made.
void BM_CargarTotalesYResumir(benchmark::State& state) {
  ano();
  const std::vector<std::string> nacionales = {"/home/radio/Musica/Nacional"};
  const std::vector<std::string> interculturales = {"/home/radio/Musica/Intercultural"};
  for (auto _ : state) {
    const auto logs = ov::listar_logs("Parrilla", "2024-01-01", "2024-12-31");
    benchmark::DoNotOptimize(ov::contar_logs(*logs, "", nacionales, interculturales));
  }
}
BENCHMARK(BM_CargarTotalesYResumir)->Unit(benchmark::kMillisecond);

using namespace ovbench;

// The report window loading the year: the time is "Cargar" clicked → the summary in the status line and the
// first titles drawn (what the manager waits for); the counters add every row in, and the longest main-loop
// stall meanwhile.
void BM_Ventana(benchmark::State& state) {
  if (!iniciar_gtk()) {
    state.SkipWithError("no display (run under scripts/test-rig)");
    return;
  }
  ano();
  double primeras_ms = 0, todas_ms = 0, parada_ms = 0;
  std::size_t titulos = 0;
  for (auto _ : state) {
    auto ventana = std::make_unique<ov::VentanaInformes>();
    ventana->present();
    // The manager clicks on a window already on screen: its first frame (styles, fonts) is not the load's.
    esperar_pintura(*ventana);
    iterar_pendiente();
    const auto& c = ventana->controles();
    c.categorias[1]->set_active(true);
    c.desde.entrada->set_text("2024-01-01");
    c.hasta.entrada->set_text("2024-12-31");
    const std::string antes = c.estado->get_text();
    const VigiaBucle vigia;
    const auto t0 = Reloj::now();
    g_signal_emit_by_name(c.cargar->gobj(), "clicked");
    while (c.estado->get_text().raw() == antes) g_main_context_iteration(nullptr, TRUE);
    esperar_pintura(*ventana);
    const double primeras = ms_desde(t0);
    state.SetIterationTime(primeras / 1000.0);
    while (ventana->ocupada()) g_main_context_iteration(nullptr, TRUE);
    const double todas = ms_desde(t0);
    parada_ms = std::max(parada_ms, vigia.mayor_ms());
    primeras_ms = std::max(primeras_ms, primeras);
    todas_ms = std::max(todas_ms, todas);
    titulos = g_list_model_get_n_items(G_LIST_MODEL(c.titulos->get_model()->gobj()));
    ventana.reset();
    iterar_pendiente();
  }
  state.counters["first_screen_ms"] = primeras_ms;
  state.counters["all_rows_ms"] = todas_ms;
  state.counters["stall_ms"] = parada_ms;
  state.counters["title_rows"] = static_cast<double>(titulos);
}
BENCHMARK(BM_Ventana)->Name("ventana/cargar")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Pages of a PDF written by cairo: one "/Type /Page" object per page besides the "/Type /Pages" tree.
size_t contar_paginas(const std::string& pdf) {
  size_t paginas = 0;
  for (size_t pos = pdf.find("/Type /Page"); pos != std::string::npos; pos = pdf.find("/Type /Page", pos + 1)) {
    if (pdf.compare(pos, 12, "/Type /Pages") != 0) ++paginas;
  }
  return paginas;
}

const std::vector<ov::Entrada>& entradas_del_ano() {
  static const std::vector<ov::Entrada> entradas = [] {
    ano();
    return ov::cargar_entradas("Parrilla", "2024-01-01", "2024-12-31");
  }();
  return entradas;
}

void BM_GenerarPdf(benchmark::State& state) {
  const auto& entradas = entradas_del_ano();
  const fs::path ruta = ano().home() / "informe.pdf";
  for (auto _ : state) {
    if (!ov::generar_pdf(entradas, "Parrilla", "2024-01-01", "2024-12-31", ruta)) state.SkipWithError("generar_pdf");
  }
  const auto bytes = ov::read_binary_file(ruta);
  state.counters["paginas"] = bytes ? static_cast<double>(contar_paginas(*bytes)) : 0;
  state.counters["MB"] = bytes ? static_cast<double>(bytes->size()) / 1e6 : 0;
}
BENCHMARK(BM_GenerarPdf)->Unit(benchmark::kMillisecond);

cairo_status_t a_memoria(void* cierre, const unsigned char* datos, unsigned int largo) {
  static_cast<std::string*>(cierre)->append(reinterpret_cast<const char*>(datos), largo);
  return CAIRO_STATUS_SUCCESS;
}

// The floor: as many date rows as the report has, each a grey stripe with a date and a text of times in the
// report's fonts, 54 to a page, drawn with cairo's own text calls and written the same way.
void BM_SueloCairo(benchmark::State& state) {
  const auto grupos = ov::agrupar(entradas_del_ano());
  std::vector<std::pair<std::string, std::string>> filas;
  for (const auto& [titulo, grupo] : grupos) {
    for (const auto& [fecha, horas] : grupo.fechas) {
      std::string texto;
      for (const auto& h : horas) texto += (texto.empty() ? "" : ", ") + h;
      filas.emplace_back(fecha, texto);
    }
  }
  const fs::path ruta = ano().home() / "suelo.pdf";
  size_t paginas = 0;
  size_t tamano = 0;
  for (auto _ : state) {
    std::string bytes;
    cairo_surface_t* superficie = cairo_pdf_surface_create_for_stream(a_memoria, &bytes, 595, 842);
    cairo_t* cr = cairo_create(superficie);
    // The row's own two fonts, as the report draws them: the date in bold 9.5, the times in normal 9.
    cairo_font_face_t* negrita = cairo_toy_font_face_create("Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_font_face_t* normal = cairo_toy_font_face_create("Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    double y = 84;
    paginas = 1;
    for (size_t j = 0; j < filas.size(); ++j) {
      if (y + 13 > 798) {
        cairo_show_page(cr);
        ++paginas;
        y = 84;
      }
      const double g = j % 2 == 0 ? 0.975 : 0.95;
      cairo_set_source_rgb(cr, g, g, g);
      cairo_rectangle(cr, 48, y, 499, 13);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.18, 0.55);
      cairo_set_font_face(cr, negrita);
      cairo_set_font_size(cr, 9.5);
      cairo_move_to(cr, 52, y + 10);
      cairo_show_text(cr, filas[j].first.c_str());
      cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
      cairo_set_font_face(cr, normal);
      cairo_set_font_size(cr, 9);
      cairo_move_to(cr, 122, y + 10);
      cairo_show_text(cr, filas[j].second.c_str());
      y += 13;
    }
    cairo_destroy(cr);
    cairo_font_face_destroy(negrita);
    cairo_font_face_destroy(normal);
    cairo_surface_finish(superficie);
    cairo_surface_destroy(superficie);
    if (!ov::write_file_atomic(ruta, bytes)) state.SkipWithError("write");
    tamano = bytes.size();
  }
  state.counters["MB"] = static_cast<double>(tamano) / 1e6;
  state.counters["paginas"] = static_cast<double>(paginas);
  state.counters["filas"] = static_cast<double>(filas.size());
}
BENCHMARK(BM_SueloCairo)->Unit(benchmark::kMillisecond);

}  // namespace
