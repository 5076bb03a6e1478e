#pragma once
// The daily report logs that `ov-informes` reads, and the history file `.historico.mus` kept in
// each music folder. One call appends one line with a single write; nothing is ever rewritten.
// No failure reaches the caller: the player goes on, and the info line on the logger still says
// what should have been recorded.
// thread: main loop (the callers are the track start and the break and event tasks).
//
// Report-log file: ~/.ovtv/data/reporte/OV6-<kind>-<YYYY-mm-dd>.txt, one line an aired item:
//   2025-03-07,09:05:00,/m/musica/tema.mp3,215,seg,parrilla
// (date, time, path, whole seconds, "seg", kind). The path is never quoted; a CR or LF in it is
// written as U+FFFD so that one airing is always one line.

#include <filesystem>
#include <string>

namespace ov {

// A music track of the queue, with the whole seconds it played.
void log_parrilla(const std::filesystem::path& path, double seconds);
// One commercial of a break or of the emergent events.
void log_comercial(const std::filesystem::path& path, double seconds);
// One event of a break or of the emergent events.
void log_evento(const std::filesystem::path& path, double seconds);

// Appends the track's file name to `.historico.mus` in the track's folder (which is not created).
// A path without folder or file name, or whose name is not UTF-8 or holds a line break, writes nothing.
void log_historico(const std::filesystem::path& path);

}  // namespace ov
