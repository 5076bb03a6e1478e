/*
 * Turns playlist files and chosen audio files into queue entries and keeps the in-memory queue and
 * the queue file in step. Text goes through `parse_playlist_line` and picked files through
 * `probe_insertable_paths`; both give `Track` vectors, which are put into the queue while a
 * `QueueFileEdit` describing the same change is built. That edit is applied at once by
 * `edit_queue_file` or handed to `post_queue_edit`. It must be built from the queue as it stood
 * before the change. The rest finds entries again after the queue has moved, swaps or counts list
 * lines, and filters folder entries by extension.
 */
#include "estudio/automation/queue_file.hpp"

#include <fmt/format.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/line_text.hpp"
#include "common/log.hpp"
#include "common/shared_file.hpp"
#include "common/text.hpp"
#include "estudio/core/path_helpers.hpp"
#include "ovpautaje/audio_probe.hpp"
#include "ovpautaje/lista_ondivo.hpp"

namespace ov {
namespace fs = std::filesystem;
using line_text::debug_quoted;

namespace {

// The text after the last '.' of the file name; none for "name" or ".name", or when not UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // ".mp3" has its only dot at 0 and so no extension, while "song." passes with an empty one,
  // which matches no table entry.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::string ascii_lower(std::string text) {
  // The byte goes through `unsigned char` because `std::tolower` is undefined for negative values,
  // which UTF-8 bytes become where `char` is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// `allowed` must be lower case and without the dot: with `any_case` only the file's extension is
// lowered, so an upper-case entry would never match.
template <size_t N>
bool extension_in(const fs::path& path, const std::array<std::string_view, N>& allowed, bool any_case) {
  auto ext = extension_of(path);
  if (!ext) return false;
  if (any_case) ext = ascii_lower(*ext);
  return std::find(allowed.begin(), allowed.end(), *ext) != allowed.end();
}

// A link is judged by its target. The `error_code` overload makes a failed lookup answer false
// instead of throwing.
bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

constexpr std::array<std::string_view, 4> kRandomExtensions = {"flac", "mp3", "wav", "ogg"};
constexpr std::array<std::string_view, 5> kFolderExtensions = {"flac", "mp3", "wav", "ogg", "m4a"};
constexpr std::array<std::string_view, 6> kInsertExtensions = {"flac", "mp3", "wav", "ogg", "aac", "m4a"};

// Blocks while GStreamer examines the file. Each failure ends as 0, so a caller cannot tell an
// unreadable file from one with no known duration.
double discover_seconds(const std::string& path) {
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(5 * GST_SECOND, &error);
  if (discoverer == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  // Releases the discoverer on both returns below.
  std::unique_ptr<GstDiscoverer, void (*)(GstDiscoverer*)> holder(discoverer,
                                                                  [](GstDiscoverer* d) { g_object_unref(d); });
  // The URI is percent-encoded, so names with '#', '?' or '%' reach the file they name.
  const std::string uri = path_to_uri(path);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error);
  // The error's text is not used; the result is judged from `info` alone. Clearing a null error
  // does nothing.
  g_clear_error(&error);
  if (info == nullptr) return 0;
  double seconds = 0;
  // A result such as a timeout or a missing plugin still comes with an `info`, but its duration is
  // not used.
  if (gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    const GstClockTime ns = gst_discoverer_info_get_duration(info);
    // Both operands are integers, so the fraction is dropped before the cast: 205.9 s gives 205.
    if (GST_CLOCK_TIME_IS_VALID(ns)) seconds = static_cast<double>(ns / GST_SECOND);
  }
  // The discoverer hands this reference to the caller.
  g_object_unref(info);
  return seconds;
}

}  // namespace

std::optional<Track> parse_playlist_line(std::string_view line) {
  // The same grammar as the playlist editor's, so a saved list plays with the seconds the editor showed.
  auto linea = parsear_linea_lista(line);
  if (!linea) return std::nullopt;
  Track track;
  track.path = std::move(linea->ruta);
  // Taken from `track.path`, since `linea->ruta` was moved from just above.
  track.title = line_text::file_stem(track.path);
  if (track.title.empty()) track.title = "Audio";
  track.duration = segundos_de_duracion(linea->duracion, LectorDuracion::Reproductor);
  return track;
}

// Only an unreadable file is an error. Lines the grammar skips are passed over silently, refused
// paths with a warning, so the result may be an empty list.
Result<std::vector<Track>> read_ondivo_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    log().error("apply_ondivo_file: no se pudo leer {}", debug_quoted(path.string()));
    return make_error(text.error());
  }
  std::vector<Track> tracks;
  for (const auto line : line_text::split_lines(*text)) {
    auto track = parse_playlist_line(line);
    if (!track) continue;
    if (auto ok = check_line_path(track->path); !ok) {
      log().warn("apply_ondivo_file: {} en {}", ok.error(), debug_quoted(path.string()));
      continue;
    }
    tracks.push_back(std::move(*track));
  }
  return tracks;
}

namespace {

// Builds the text for the queue file by joining the formatted tracks. A track that cannot be
// written as a line is left out of the text only; `tracks` itself is not changed.
std::string queue_lines_of(const std::vector<Track>& tracks, std::string_view area) {
  std::string lines;
  for (const Track& t : tracks) {
    auto line = format_queue_line(t);
    if (!line) {
      log().warn("{}: entrada descartada, {}", area, line.error());
      continue;
    }
    lines += *line;
  }
  return lines;
}

}  // namespace

QueueFileEdit apply_ondivo_to_queue(std::vector<Track>& queue, std::uint64_t& queue_version, std::vector<Track> tracks,
                                    const fs::path& playlist, bool insert, std::size_t position) {
  QueueFileEdit edit;
  // Formatted first, because both branches below move the tracks away.
  edit.lines = queue_lines_of(tracks, "apply_ondivo_file");
  if (insert) {
    const std::size_t p = std::min(position, queue.size());
    // Must come before the insertion: the place is described by the queue as it was, which is what
    // the file edit has to find.
    edit.place = queue_place(queue, p);
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(p), std::make_move_iterator(tracks.begin()),
                 std::make_move_iterator(tracks.end()));
    log().info("Insertados temas desde {} en posición {}", debug_quoted(playlist.string()), p);
  } else {
    // The entries the player held go; lines another program added meanwhile stay after the new list.
    edit.remove = queue_entry_refs(queue);
    edit.place = QueuePlace{};
    // Counted before the move, for the log line.
    const std::size_t count = tracks.size();
    queue = std::move(tracks);
    log().info("Playlist reemplazada con {} temas desde {}", count, debug_quoted(playlist.string()));
  }
  // Raised on both branches, even when `tracks` was empty.
  ++queue_version;
  return edit;
}

Status apply_ondivo_file(std::vector<Track>& queue, std::uint64_t& queue_version, const fs::path& playlist, bool insert,
                         std::size_t position, const fs::path& queue_file) {
  auto tracks = read_ondivo_file(playlist);
  if (!tracks) return make_error(tracks.error());
  const QueueFileEdit edit =
      apply_ondivo_to_queue(queue, queue_version, std::move(*tracks), playlist, insert, position);
  // The queue has already changed here, so a failed edit returns an error while `queue` keeps the
  // new entries.
  auto done = edit_queue_file(queue_file, edit);
  if (!done) log().warn("apply_ondivo_file: no se edita {}: {}", debug_quoted(queue_file.string()), done.error());
  return done;
}

Status apply_ondivo_file(const SharedAppState& state, const fs::path& playlist, bool insert, std::size_t position) {
  auto home = home_dir();
  if (!home) {
    log().error("apply_ondivo_file: {}", home.error());
    return make_error(home.error());
  }
  auto tracks = read_ondivo_file(playlist);
  if (!tracks) return make_error(tracks.error());
  // Held until the return, so the queue change and the posting of its edit happen under one lock
  // and nothing can alter the queue between them.
  auto locked = state->lock();
  QueueFileEdit edit = apply_ondivo_to_queue(locked->sequencer.queue, locked->sequencer.queue_version,
                                             std::move(*tracks), playlist, insert, position);
  post_queue_edit(*locked, state, queue_file_path(*home), std::move(edit), "apply_ondivo_file");
  return {};
}

Track make_track_from_path(const std::string& path) {
  Track track;
  track.path = path;
  track.title = line_text::file_stem(path);
  if (track.title.empty()) track.title = "desconocido";
  track.duration = discover_seconds(path);
  return track;
}

// The tests run from cheap to costly: the text of the path, its existence, its extension, then the
// decoding probe. Duration is measured only for files that passed them.
std::vector<Track> probe_insertable_paths(const std::vector<std::string>& paths) {
  std::vector<Track> tracks;
  for (const auto& path : paths) {
    if (line_text::breaks_line(path)) {
      log().warn("Ruta con salto de línea o tabulador descartada al insertar: {}", debug_quoted(path));
      continue;
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      log().warn("Archivo inexistente descartado al insertar: {}", path);
      continue;
    }
    if (!is_insertable_audio_extension(path)) {
      log().warn("Formato no admitido descartado al insertar: {}", path);
      continue;
    }
    if (!audio_probe::is_playable(path)) {
      log().warn("Audio inválido descartado al insertar: {}", path);
      continue;
    }
    tracks.push_back(make_track_from_path(path));
  }
  return tracks;
}

std::size_t queue_place_index(const std::vector<Track>& queue, const QueuePlace& place) {
  // An `id` of 0 means the anchor carries no identity and is looked up by path below.
  if (place.anchor && place.anchor->id != 0) {
    // An entry the window showed: that one, wherever it now stands; gone, the place's index.
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (queue[i].id == place.anchor->id) return place.after ? i + 1 : i;
    }
    return std::min(place.index, queue.size());
  }
  if (place.anchor) {
    // Both sides are sanitized, so a path still matches when the two differ only in what
    // `sanitize_path` changes.
    const std::string path = sanitize_path(place.anchor->path);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (sanitize_path(queue[i].path) != path) continue;
      // `occurrence` counts from 0. With paths A, B, A and an anchor A of occurrence 1, index 0 is
      // passed over and index 2 matches, giving 2, or 3 with `after`.
      if (seen++ == place.anchor->occurrence) return place.after ? i + 1 : i;
    }
  }
  return std::min(place.index, queue.size());
}

std::optional<std::size_t> queue_entry_index(const std::vector<Track>& queue, const QueueEntryRef& ref) {
  if (ref.id != 0) {
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (queue[i].id == ref.id) return i;
    }
    // An identity that is gone does not fall back to the path, so another entry of the same file
    // is not taken for it.
    return std::nullopt;
  }
  QueuePlace place;
  place.anchor = ref;
  // The queue's size stands for "not found": no entry has that index, so the test below can tell
  // it from a match.
  place.index = queue.size();
  const std::size_t found = queue_place_index(queue, place);
  if (found >= queue.size()) return std::nullopt;
  return found;
}

void insert_queue_tracks(AppState& st, const SharedAppState& state, const fs::path& queue_file, std::size_t position,
                         std::vector<Track> tracks, std::string area) {
  // Leaves `queue_version` alone and posts nothing.
  if (tracks.empty()) return;
  auto& queue = st.sequencer.queue;
  const std::size_t at = std::min(position, queue.size());
  QueueFileEdit edit;
  // Place and lines are taken before the insertion shifts the queue and empties `tracks`.
  edit.place = queue_place(queue, at);
  edit.lines = queue_lines_of(tracks, area);
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(tracks.begin()),
               std::make_move_iterator(tracks.end()));
  ++st.sequencer.queue_version;
  // `area` is moved only here, after `queue_lines_of` has read it.
  post_queue_edit(st, state, queue_file, std::move(edit), std::move(area));
}

Status swap_lines_in_file(const fs::path& path, std::size_t a, std::size_t b) {
  auto swapped = edit_shared_file(path, [&](std::optional<std::string>& text) -> Result<bool> {
    if (!text) return make_error(path.string() + ": el archivo no existe");
    auto lines = line_text::split_raw_lines(*text);
    // Index among all lines of each line the panel shows: not blank, and no NUL byte (such a line is no entry;
    // it keeps its place and its bytes).
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view t = lines[i].text;
      if (!trim_unicode(t).empty() && t.find('\0') == std::string_view::npos) shown.push_back(i);
    }
    // Positions out of range, or equal, leave the text as it is and are not an error.
    if (a >= shown.size() || b >= shown.size() || a == b) return false;
    // The two moved lines end in "\n"; every other line keeps its bytes.
    std::swap(lines[shown[a]].text, lines[shown[b]].text);
    // Needed when one of the two was the last line without a line break: "a\nb" becomes "b\na\n"
    // instead of running both together.
    lines[shown[a]].ending = "\n";
    lines[shown[b]].ending = "\n";
    *text = line_text::join_raw_lines(lines);
    return true;
  });
  if (!swapped) log().warn("swap_lines_in_file: {}", swapped.error());
  return swapped;
}

std::size_t contar_lineas_archivo(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return 0;
  const auto lines = line_text::split_lines(*text);
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return !trim_unicode(l).empty(); }));
}

// Case counts here: "song.MP3" is refused.
bool is_random_audio_file(const fs::path& path) {
  return is_regular_file_followed(path) && extension_in(path, kRandomExtensions, false);
}

bool is_dir_audio_file(const fs::path& path) {
  return is_regular_file_followed(path) && extension_in(path, kFolderExtensions, false);
}

// Looks at the name only and never at the disk, so a folder called "x.mp3" passes too.
bool is_sweeper_audio_file(const fs::path& path) { return extension_in(path, kFolderExtensions, true); }

bool is_insertable_audio_extension(const fs::path& path) { return extension_in(path, kInsertExtensions, true); }

std::optional<std::vector<fs::path>> scan_folder(const fs::path& dir, bool (*test)(const fs::path&)) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Nothing is returned only when the folder cannot be opened; an empty folder gives an empty
  // list.
  if (ec) return std::nullopt;
  std::vector<fs::path> found;
  // The `error_code` form of `increment` does not throw on a read error. The walk then ends and
  // what was found so far is returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A writer's unfinished temporary is never a file of the folder.
    if (is_temp_file_name(it->path().filename().string())) continue;
    const fs::path full = dir / it->path().filename();
    if (test(full)) found.push_back(full);
  }
  return found;
}

}  // namespace ov
