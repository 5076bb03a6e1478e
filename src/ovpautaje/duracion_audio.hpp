#pragma once
// Lengths of audio files worked out from a few header bytes, without decoding and without outside programs, so
// the schedule viewer can show every item's length on its main thread at each refresh. Each reader reads a
// bounded amount with a handful of reads; 0 means no length was found, and nothing is reported.
//
// Files are opened non-blocking and must be regular files, so a FIFO or device named like audio never blocks.
// Lengths past a month are header damage and count as unknown (0), so a sum of lengths cannot overflow.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ov {

// Length in whole seconds of what a schedule or grid item plays: 0 for streams ("http…"), folder picks ("…/*"),
// "Hora", and files whose length cannot be read. A TAB and what follows it are ignored. Chooses the reader by
// the extension, in any case: flac, mp3, wav, ogg (Vorbis, Opus, FLAC), m4a and aac (MP4 or ADTS).
// thread: any; blocks on the file's reads.
std::uint64_t leer_duracion(std::string_view texto);

// Same choice, in microseconds.
std::uint64_t leer_duracion_us(std::string_view texto);
// Same, read from `fd`, a file already open (left open, its offset untouched), the reader chosen by `nombre`:
// a file whose every open is slow is opened once for both its length and its playing.
std::uint64_t leer_duracion_us_fd(int fd, std::string_view nombre);

// The single readers, in whole seconds.
std::uint64_t leer_duracion_wav(const std::filesystem::path& ruta);  // RIFF, RF64 and BW64
std::uint64_t leer_duracion_ogg(const std::filesystem::path& ruta);
// MP4 movie header (a fragmented file: its fragment duration, else its fragments' samples), or a raw ADTS stream.
std::uint64_t leer_duracion_m4a(const std::filesystem::path& ruta);

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string formato_duracion(std::uint64_t segundos);

// "HH:MM:SS" of whole seconds, each part at least two digits (hours unbounded): 3725 gives "01:02:05".
std::string duration_text(std::uint64_t seconds);

}  // namespace ov
