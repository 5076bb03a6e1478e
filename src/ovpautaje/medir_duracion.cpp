/*
 * Measures an audio file by its own header where possible and by running ffprobe otherwise.
 * `medir_duracion` is the usual way in: it picks a reader by extension and falls back to
 * `duracion_ffprobe` when that reader yields zero. Failures at either stage carry no reason, only
 * an empty result.
 */
#include "ovpautaje/medir_duracion.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "common/line_text.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "ovpautaje/duracion_audio.hpp"

namespace ov {
namespace fs = std::filesystem;

std::optional<double> duracion_ffprobe(const fs::path& ruta) {
  std::error_code ec;
  fs::path absoluta = ruta.is_absolute() ? ruta : fs::absolute(ruta, ec);
  // `ec` can be set only by `fs::absolute`; a path that is already absolute skips that call.
  if (ec) return std::nullopt;
  // "file:" keeps a name that looks like an option or a protocol a plain local file.
  const std::vector<std::string> argv = {"ffprobe",
                                         "-v",
                                         "error",
                                         "-show_entries",
                                         "format=duration",
                                         "-of",
                                         "default=noprint_wrappers=1:nokey=1",
                                         "file:" + absoluta.string()};
  auto out = run_capture(argv, RunOptions{std::chrono::duration_cast<std::chrono::milliseconds>(kLimiteFfprobe)});
  if (!out || out->timed_out) return std::nullopt;
  const std::string texto = to_valid_utf8(out->out);
  // The output is trimmed first because ffprobe ends the number with a line break.
  return line_text::parse_decimal(trim_unicode(texto));
}

std::optional<double> medir_duracion(const fs::path& ruta) {
  std::string ext = ruta.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::uint64_t us = 0;
  if (ext == ".mp4") {
    // This reader's result is scaled by a million so that both branches leave microseconds in
    // `us`.
    us = leer_duracion_m4a(ruta) * 1'000'000;
  } else {
    us = leer_duracion_us(ruta.string());
  }
  if (us > 0) return static_cast<double>(us) / 1e6;
  return duracion_ffprobe(ruta);
}

}  // namespace ov
