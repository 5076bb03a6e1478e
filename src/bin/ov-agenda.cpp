// ov-agenda: the station's scheduler, no window. Fills the pending lists from the slot files at their minutes and
// keeps the queue filled from the grid (see src/agenda/agenda.hpp). One instance per data folder; logs on standard
// error under `OV_LOG` like the other programs, showing warnings and errors when it is unset. `--una-vez` makes one
// pass and ends (for a service's timer or a test).

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "agenda/agenda.hpp"
#include "common/civil_clock.hpp"
#include "common/home.hpp"
#include "common/log.hpp"

namespace {

volatile std::sig_atomic_t g_parar = 0;

void al_parar(int) { g_parar = 1; }

// Sleeps until the next whole second of the real-time clock (or a signal), so minute marks are seen on time.
void dormir_hasta_el_segundo() {
  timespec ahora{};
  clock_gettime(CLOCK_REALTIME, &ahora);
  timespec espera{0, 1'000'000'000L - ahora.tv_nsec + 5'000'000L};
  if (espera.tv_nsec >= 1'000'000'000L) espera.tv_nsec -= 1'000'000'000L;
  nanosleep(&espera, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Its warnings (a grid item gone, a missed slot) are what a station must see, with or without OV_LOG.
  ov::init_logging(spdlog::level::warn);
  bool una_vez = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--una-vez") {
      una_vez = true;
    } else {
      ov::output().error("[ov-agenda] argumento desconocido: {} (uso: ov-agenda [--una-vez])", a);
      return 2;
    }
  }
  auto data = ov::data_dir();
  if (!data) {
    ov::output().error("[ov-agenda] {}", data.error());
    return 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*data, ec)) {
    ov::output().error("[ov-agenda] no existe la carpeta de datos {} (arranque ov-estudio una vez para crearla)",
                       data->string());
    return 1;
  }
  // The lock first, so a second scheduler never reads the record the first one is writing.
  auto instancia = ov::agenda::Instancia::tomar(*data);
  if (!instancia) {
    ov::output().error("[ov-agenda] {}", instancia.error());
    return 1;
  }
  auto agenda = ov::agenda::Agenda::abrir(*data);
  if (!agenda) {
    ov::output().error("[ov-agenda] {}", agenda.error());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = al_parar;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  ov::log().info("ov-agenda: en marcha en {} (anticipación {} min, gracia {} min)", data->string(),
                 (*agenda)->ajustes().anticipacion_minutos, (*agenda)->ajustes().gracia_minutos);
  while (g_parar == 0) {
    (*agenda)->paso(ov::civil_now());
    if (una_vez) break;
    dormir_hasta_el_segundo();
  }
  ov::log().info("ov-agenda: fin");
  return 0;
}
