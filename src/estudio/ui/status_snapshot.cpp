/*
 * Turns the live state into the status record in two stages, so that the state's lock is never
 * held during file work. The tick copies a few plain fields under the lock and posts a job that
 * owns that copy. The job then counts the list files, builds the record, encodes it and writes it.
 */
#include "estudio/ui/status_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/file_jobs.hpp"
#include "common/files.hpp"
#include "common/home.hpp"
#include "common/player_files.hpp"
#include "common/text.hpp"
#include "estudio/automation/queue_file.hpp"

namespace ov {

namespace fs = std::filesystem;

StatusFields copy_status_fields(const AppState& state) {
  StatusFields f;
  f.current_path = state.on_air.path;
  f.volume = state.settings.volume;
  f.duck_volume = state.settings.duck_volume;
  f.deck_a_state = state.decks.a.state;
  f.deck_b_state = state.decks.b.state;
  f.break_running = state.sequencer.break_running;
  f.events_running = state.sequencer.events_running;
  f.current_index = state.sequencer.current_index;
  return f;
}

std::uint8_t volume_byte(double volume) {
  const double v = std::round(volume * 100);
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
  // negative volumes.
  if (!(v > 0)) return 0;
  // Limited before the cast, since converting an out-of-range double to a byte is undefined: 0.756
  // gives 76, while 3.0 gives 300 and then 255.
  return static_cast<std::uint8_t>(std::min(v, 255.0));
}

servidor::EstadoRemoto build_estado(const StatusFields& f, const fs::path& tmp) {
  servidor::EstadoRemoto e;
  // Playing and paused are worked out separately over both decks, so both are true when one deck
  // plays while the other is paused.
  e.reproduciendo = f.deck_a_state == DeckState::Playing || f.deck_b_state == DeckState::Playing;
  e.pausado = f.deck_a_state == DeckState::Paused || f.deck_b_state == DeckState::Paused;
  // Invalid bytes are replaced before the stem is taken, so the title comes from the same cleaned
  // text as the path.
  e.track_actual = to_valid_utf8(f.current_path);
  // The path is kept as text; its stem is what a remote shows as the title.
  e.titulo_actual = e.track_actual.empty() ? std::string() : fs::path(e.track_actual).stem().string();
  e.posicion_secs = 0.0;
  e.duracion_secs = 0.0;
  e.upvol = volume_byte(f.volume);
  e.downvol = volume_byte(f.duck_volume);
  e.comerciales_activos = f.break_running;
  e.eventos_activos = f.events_running;
  e.num_comerciales = static_cast<std::int32_t>(contar_lineas_archivo(tmp / player_files::kCommercials));
  e.num_eventos = static_cast<std::int32_t>(contar_lineas_archivo(tmp / player_files::kEvents));
  e.num_eventos_espera = static_cast<std::int32_t>(contar_lineas_archivo(tmp / player_files::kWaitingEvents));
  e.indice_actual = f.current_index;
  return e;
}

void escribir_estado_json(const fs::path& tmp, const servidor::EstadoRemoto& estado) {
  std::error_code ec;
  // The `error_code` form does not throw; a folder that cannot be made is left for the write to
  // run into.
  fs::create_directories(tmp, ec);
  const std::string text = servidor::codificar_estado(estado);
  (void)write_file_atomic(tmp / "estado.json", text);
}

bool on_status_snapshot_tick(const fs::path& home, const SharedAppState& state) {
  StatusFields fields;
  {
    auto st = state->lock();
    // The copy owns its string, so the job needs neither the lock nor the state later.
    fields = copy_status_fields(*st);
  }
  // Counting the lists and the synced write are file work: off the loop, with the fields of now.
  post_file_job("estado.json",
                [tmp = tmp_folder(home), fields] { escribir_estado_json(tmp, build_estado(fields, tmp)); });
  return true;
}

}  // namespace ov
