#pragma once
// The status file the remote server answers from (`tmp/estado.json`): a copy of the air's fields taken under the
// state's lock, the lists counted and the file written off the loop. It speaks the server's record, so it stays out of
// the air's folder, which the server's own code includes.
// thread: as each function says.

#include <cstdint>
#include <filesystem>
#include <string>

#include "estudio/core/app_state.hpp"
#include "estudio/servidor/mensajes.hpp"

namespace ov {

// The status record of the fields the snapshot copies under the lock, and the list counts.
struct StatusFields {
  std::string current_path;
  double volume = 0;
  double duck_volume = 0;
  DeckState deck_a_state = DeckState::Stopped;
  DeckState deck_b_state = DeckState::Stopped;
  bool break_running = false;
  bool events_running = false;
  std::size_t current_index = 0;
};
StatusFields copy_status_fields(const AppState& state);
// volume × 100 rounded half away from zero, limited to 0..255.
std::uint8_t volume_byte(double volume);
servidor::EstadoRemoto build_estado(const StatusFields& f, const std::filesystem::path& tmp);
// Writes `tmp/estado.json` atomically (a reader never sees it half-written); failures are ignored.
void escribir_estado_json(const std::filesystem::path& tmp, const servidor::EstadoRemoto& estado);

// Copies the status fields under the lock, then counts the lists and writes `tmp/estado.json` outside it, on the
// file worker. thread: the air's (the window's loop while there is no air thread).
bool on_status_snapshot_tick(const std::filesystem::path& home, const SharedAppState& state);

}  // namespace ov
