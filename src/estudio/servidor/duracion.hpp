#pragma once
// The duration of one audio file for a remote client, measured by `ffprobe`, as "HH:MM:SS.mmm".
// thread: a worker of the server's pool (`ffprobe` is awaited there).

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace servidor {

// Hours (at least two digits), minutes and seconds with milliseconds, rounded to the millisecond with the
// carry: 185.5 → "00:03:05.500", 59.9996 → "00:01:00.000". Negative and not-a-number read as 0.
std::string texto_duracion(double segundos);

// `ffprobe`'s reading of an existing regular file named by an absolute path; "" for any other path, when
// `ffprobe` fails or does not end within `plazo`. The path reaches it as a local file and nothing else.
// `parar`, when set by another thread, stops `ffprobe` as at the limit.
std::string obtener_duracion_audio(std::string_view ruta,
                                   std::chrono::milliseconds plazo = std::chrono::milliseconds(15000),
                                   const std::atomic<bool>* parar = nullptr);

}  // namespace servidor
