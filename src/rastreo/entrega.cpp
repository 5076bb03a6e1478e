/*
 * Checks a track's path, then writes it into one of the two files the player polls. write_play_now
 * replaces play_now with an atomic write, while the append and prepend calls share add_to_queue,
 * which probes the audio, settles the duration and edits playlist4 under the shared lock. The
 * checks come before the folder is looked up, so a refused path reaches neither file. Failures
 * come back as an Error whose text can be shown in the window.
 */
#include "rastreo/entrega.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/player_files.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "ovpautaje/audio_probe.hpp"
#include "ovpautaje/i18n.hpp"
#include "ovpautaje/medir_duracion.hpp"

namespace ov {
namespace fs = std::filesystem;

namespace {

// A path that is valid UTF-8 and holds no line break or TAB: anything else would break the files' lines, and
// the player reads its queue file only as UTF-8.
bool fits_a_line(std::string_view text) { return is_valid_utf8(text) && !line_text::breaks_line(text); }

// Names the track in the log line; the queue line itself carries the full path.
std::string title_of(const fs::path& path) {
  std::string stem = line_text::file_stem(path.string());
  if (stem.empty() || !is_valid_utf8(stem)) return "Audio";
  return stem;
}

Result<fs::path> tmp_folder() {
  const auto home = home_dir();
  if (!home) {
    output().error("[buscador] {}", home.error());
    return Error{home.error()};
  }
  // The "ov::" is needed: inside this unnamed namespace the plain name finds the function without
  // parameters, which hides the one that takes a home folder.
  return ov::tmp_folder(*home);
}

// The window's text of a failed write: the file and the system's reason.
Error write_error(const fs::path& file, const std::string& error, const fs::path& reported_path) {
  const std::string reason = line_text::error_reason(error, reported_path.string());
  output().error("[buscador] Error escribiendo {}: {}", file.string(), reason);
  return Error{
      i18n::fill(i18n::tr("buscador.err_escribir"), {{"{file}", to_valid_utf8(file.string())}, {"{err}", reason}})};
}

Error refused(const fs::path& path) {
  // Quoted because the path may be the very one that failed fits_a_line, with a line break in it
  // or bytes that are not UTF-8.
  return Error{i18n::fill(i18n::tr("buscador.err_audio"), "{path}", line_text::debug_quoted(path.string()))};
}

enum class End { Head, Tail };

// Does the work of both queue calls. The duration is measured before edit_shared_file is entered,
// so the shared lock is not held while a slow measurement runs.
Status add_to_queue(const fs::path& path, End end, std::string_view known_duration) {
  const bool head = end == End::Head;
  const std::string rejected =
      head ? "[buscador] audio inválido, no insertado: " : "[buscador] audio inválido, no agregado: ";
  if (!fits_a_line(path.string())) {
    output().error("{}{}", rejected, line_text::debug_quoted(path.string()));
    return refused(path);
  }
  if (!audio_probe::is_playable(path)) {
    output().error("{}{}", rejected, path.string());
    return refused(path);
  }
  const auto tmp = tmp_folder();
  if (!tmp) return Error{tmp.error()};
  const std::string queue_duration =
      queue_duration_text(known_duration.empty() ? get_duration(path) : std::string(known_duration));
  const std::string line = path.string() + "\t" + queue_duration + "\n";
  const fs::path queue = *tmp / "playlist4";

  // Set by the callback, so it tells a failure before the edit (lock or read) from one after it
  // (writing the new text back).
  bool read = false;
  const auto edited = edit_shared_file(queue, [&](std::optional<std::string>& text) -> Result<bool> {
    read = true;
    // No text counts as an empty queue, and the new line then becomes the whole content.
    std::string old = text.value_or("");
    // A last line without its end would swallow the new line.
    if (!old.empty() && old.back() != '\n') old += '\n';
    // With "A" queued and "B" new, Head gives B, A and Tail gives A, B.
    text = head ? line + old : old + line;
    return true;
  });
  if (!edited) {
    // The lock's failures are failures to write; when its path cannot be made, the queue's folder is missing.
    const fs::path lock = shared_lock_path(queue).value_or(queue.parent_path());
    // A read failure is one that came before the callback and does not name the lock; the others
    // are reported as write failures.
    if (!read && !edited.error().starts_with(lock.string() + ": ")) {
      const std::string reason = line_text::error_reason(edited.error(), queue.string());
      output().error("[buscador] Error leyendo playlist4: {}", reason);
      return Error{
          i18n::fill(i18n::tr("buscador.err_leer"), {{"{file}", to_valid_utf8(queue.string())}, {"{err}", reason}})};
    }
    // The error passes through error_reason twice, here with the lock's path and inside
    // write_error with the queue's, since either may be the file it names.
    return write_error(queue, line_text::error_reason(edited.error(), lock.string()), queue);
  }
  output().info("{}{} ({})",
                head ? "[buscador] Insertado al inicio: " : "[buscador] Agregado a playlist: ", title_of(path),
                queue_duration);
  return {};
}

}  // namespace

// Fractions of a second are cut, not rounded: 185.9 gives the text for 185 seconds. A failed
// measurement becomes 0 and joins the zero case.
std::string get_duration(const fs::path& path) {
  const double seconds = medir_duracion(path).value_or(0);
  // Written as a negated "greater than" so that NaN lands here too; a test for "<= 0" would let it
  // through.
  if (!(seconds > 0)) return duration_text(0);
  // Past what a 64-bit count holds is no length at all.
  if (!std::isfinite(seconds) || seconds >= 1.8e19) return duration_text(0);
  return duration_text(static_cast<std::uint64_t>(seconds));
}

// Parts fill from the left as hours, minutes and seconds, so the text should carry all three:
// "01:02:05" gives (1 * 60 + 2) * 60 + 5 = 3725 seconds.
std::string queue_duration_text(std::string_view duration) {
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t colon = duration.find(':');
    const std::string_view part = duration.substr(0, colon);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must reach the end of its part, or "5s" would count as 5 instead of 0.
    if (ec == std::errc{} && end == part.data() + part.size()) parts[i] = value;
    if (colon == std::string_view::npos) break;
    duration.remove_prefix(colon + 1);
  }
  return player_files::queue_duration((parts[0] * 60 + parts[1]) * 60 + parts[2]);
}

// The duration is checked along with the path because both go into the same line, and it is
// written in the form given, without the queue's conversion.
Status write_play_now(const fs::path& path, std::string_view duration) {
  if (!fits_a_line(path.string()) || !fits_a_line(duration)) {
    output().error("[buscador] ruta inválida, no enviada: {}", line_text::debug_quoted(path.string()));
    return refused(path);
  }
  const auto tmp = tmp_folder();
  if (!tmp) return Error{tmp.error()};
  const fs::path file = *tmp / "play_now";
  const std::string content = path.string() + "\t" + std::string(duration);
  // The player takes the file only once it is renamed in whole.
  if (const auto written = write_file_atomic(file, content); !written) return write_error(file, written.error(), file);
  output().info("[buscador] play_now → {}", content);
  return {};
}

Status append_to_playlist(const fs::path& path, std::string_view duration) {
  return add_to_queue(path, End::Tail, duration);
}

Status prepend_to_playlist(const fs::path& path, std::string_view duration) {
  return add_to_queue(path, End::Head, duration);
}

}  // namespace ov
