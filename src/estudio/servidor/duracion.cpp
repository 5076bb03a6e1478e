#include "estudio/servidor/duracion.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/line_text.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "estudio/servidor/listado.hpp"

namespace servidor {
namespace {

std::string al_menos_dos(std::uint64_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

}  // namespace

std::string texto_duracion(double segundos) {
  if (!(segundos > 0)) segundos = 0;  // NaN too
  constexpr double kTope = 18446744073709551615.0;
  std::uint64_t enteros =
      segundos >= kTope ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(segundos);
  std::uint64_t ms = 0;
  if (segundos < kTope) {
    ms = static_cast<std::uint64_t>(std::llround((segundos - std::trunc(segundos)) * 1000.0));
    if (ms >= 1000) {
      ms -= 1000;
      if (enteros < std::numeric_limits<std::uint64_t>::max()) ++enteros;
    }
  }
  const std::uint64_t s = enteros % 60;
  // Seconds below ten keep one digit, as remote clients read them ("00:03:5.500"); the thousandths carry into the
  // seconds, so a rounding never shows 60.000.
  std::string texto =
      al_menos_dos(enteros / 3600) + ":" + al_menos_dos((enteros % 3600) / 60) + ":" + std::to_string(s);
  std::string frac = std::to_string(ms);
  texto += '.';
  texto.append(3 - frac.size(), '0');
  texto += frac;
  return texto;
}

std::string obtener_duracion_audio(std::string_view ruta, std::chrono::milliseconds plazo,
                                   const std::atomic<bool>* parar) {
  // Only a local regular file: a name beginning with "-" would be an option, "concat:" or "http:" a
  // protocol, and a FIFO would keep ffprobe waiting.
  if (!ruta_cliente_valida(ruta)) return "";
  const std::string camino(ruta);
  struct stat st {};
  if (::stat(camino.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  // The file protocol alone, for the file's own references as well (a playlist naming URLs).
  ov::RunOptions op;
  op.timeout = plazo;
  op.cancel = parar;
  auto fin = ov::run_capture({"ffprobe", "-v", "error", "-protocol_whitelist", "file", "-show_entries",
                              "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", "file:" + camino},
                             std::move(op));
  if (!fin || fin->timed_out || fin->exit_code != 0) return "";
  const std::string salida = ov::to_valid_utf8(fin->out);
  const auto d = ov::line_text::parse_decimal(ov::trim_unicode(salida));
  return texto_duracion(d.value_or(0.0));
}

}  // namespace servidor
