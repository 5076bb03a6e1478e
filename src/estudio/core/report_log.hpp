#pragma once
// The daily report logs that `ov-informes` reads, and the history file `.historico.mus` kept in
// each music folder. One call appends one whole line; nothing is ever rewritten, and a line the disk
// takes only in part is cut back, so a file always ends with a complete line.
// A report line the disk does not take (full, read-only, folder missing) is kept in memory in airing
// order and written by a thread of its own as soon as the disk takes it again; one error line on the
// logger says when writing stops and one when it works again. No failure reaches the caller: the
// player goes on, and the window warns while lines wait (`report_lines_waiting`). Lines still waiting when
// the player ends are kept on disk for the next run (`keep_waiting_report_lines`).
// thread: on-air (the callers are the track start and the break and event tasks).
//
// Report-log file: ~/.ovtv/data/reporte/OV6-<kind>-<YYYY-mm-dd>.txt, one line an aired item:
//   2025-03-07,09:05:00,/m/musica/tema.mp3,215,seg,parrilla
// (date, time, path, whole seconds, "seg", kind). The path is never quoted; a CR or LF in it is
// written as U+FFFD so that one airing is always one line.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/civil_clock.hpp"

namespace ov {

// Airings kept in memory at the most while the disk takes none (weeks of a station's airings); later ones are
// lost, with one error line.
inline constexpr std::size_t kMaxWaitingReportLines = 50000;
// How often lines that wait are tried again.
inline constexpr std::chrono::milliseconds kReportRetryInterval{2000};

// The report log of the queue's songs (the lines of `log_parrilla`) for the day of `when`, under the data folder
// `data`.
std::filesystem::path song_report_file(const std::filesystem::path& data, const CivilTime& when);

// A music track of the queue, with the whole seconds it played.
void log_parrilla(const std::filesystem::path& path, double seconds);
// One commercial of a break or of the emergent events.
void log_comercial(const std::filesystem::path& path, double seconds);
// One event of a break or of the emergent events.
void log_evento(const std::filesystem::path& path, double seconds);

// Appends the track's file name to `.historico.mus` in the track's folder (which is not created).
// A path without folder or file name, or whose name is not UTF-8 or holds a line break, writes nothing.
// A failing folder is logged once at error level, and once more when it takes lines again.
void log_historico(const std::filesystem::path& path);
// A song's report line (`log_parrilla`) and, with `with_history`, its history line, written in airing order on a
// writer of their own: a slow report or music folder never holds the caller, and no other file's slow disk (the
// queue's edits on the file worker) holds the lines. thread: any.
void post_song_report(std::filesystem::path path, double seconds, bool with_history);
// A commercial's or an event's report line (`log_comercial`, `log_evento`) on the same writer, in airing order with
// the songs': the break and event runs on the air never wait for the report folder. thread: any.
void post_commercial_report(std::filesystem::path path, double seconds);
void post_event_report(std::filesystem::path path, double seconds);
// Returns once every report posted so far is written: before the program ends, and in tests. thread: any.
void wait_for_song_reports();

// Report lines that the disk has not taken yet.
// thread: any (the window polls it).
std::size_t report_lines_waiting();

// At the player's start: opens the reserved room beside the report logs where, from now on, the lines that wait are
// kept as they change (neither a kill nor a disk too full for the side file loses them), and puts the lines an earlier
// run kept there before any newer one (a line its log already ends with is not written again).
// thread: any (it blocks on the disk).
void keep_report_lines_in_reserve();

// At the player's exit: one last attempt to write the lines that wait; those the disk still refuses are kept in a
// side file beside the report logs, which the next writer puts into them, in order and once, before any newer
// line. Waits for a write the retry thread has under way.
// thread: any (the player calls it once its main loop has ended).
void keep_waiting_report_lines();

}  // namespace ov
